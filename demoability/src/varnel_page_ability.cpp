// SPDX-License-Identifier: Apache-2.0
// clang-format off
// varnel_page_ability.cpp
// VarnelPageAbility and its event-driven test driver. The log calls stand on
// fixed source lines, which the verification tests read from the log prefix.
#include "varnel_page_ability.h"

#include <new>

#include "ability/ability_loader.h"
#include "ability/data_ability_helper.h"
#include "log/app_log_wrapper.h"
#include "rdb/data_ability_predicates.h"
#include "rdb/values_bucket.h"

namespace ZELT {
namespace AppExecFwk {
using namespace EventFwk;
// Ties a page ability's lifecycle to a subscriber that turns common events into data-ability
// requests. Loading the module initializes g_registered, which hands the loader a factory for the
// ability. OnStart subscribes a new subscriber and then gives it the context; OnStop unsubscribes
// it. On the delivery thread, OnReceiveEvent promotes the weak context, builds a helper for the
// fixed URI and sends the request the event code selects. The context pointer crosses threads, so
// its accessors take contextMutex_.
void RegisterAAVarnelPageAbility()
{
    AbilityLoader::GetInstance().RegisterAbility("VarnelPageAbility",
        []() -> Ability* { return new (std::nothrow) VarnelPageAbility(); });
}
namespace { [[maybe_unused]] const bool g_registered = (RegisterAAVarnelPageAbility(), true); }
void VarnelPageAbility::OnStart(const Want& want)
{
    APP_LOGI("----------VarnelPageAbility::onStart begin----------");
    MatchingSkills matchingSkills;
    matchingSkills.AddEvent("Test_DataAbility");
    CommonEventSubscribeInfo subscribeInfo(matchingSkills);
    // Must come before the assignment below, which drops the pointer needed to unsubscribe; a
    // repeated start would otherwise leave two subscribers answering one event.
    if (subscriber_ != nullptr) { CommonEventManager::UnSubscribeCommonEvent(subscriber_); }  // releasing any earlier one
    subscriber_ = std::make_shared<CommentDataAbilityTest>(subscribeInfo);
    CommonEventManager::SubscribeCommonEvent(subscriber_);
    // An event delivered before this line finds no context and ends early.
    subscriber_->SetContext(GetContext());
    APP_LOGI("----------VarnelPageAbility::onStart end----------");
    Ability::OnStart(want);
}
// Neither subscriber_ nor its context is cleared, so a delivery already under way can still lock a
// live context.
void VarnelPageAbility::OnStop()
{
    APP_LOGI("----------VarnelPageAbility::onStop begin----------");
    if (subscriber_ != nullptr) {
        CommonEventManager::UnSubscribeCommonEvent(subscriber_);
    }
    APP_LOGI("----------VarnelPageAbility::onStop end----------");
    Ability::OnStop();
}
// Both lines are logged before the base call, so "end" does not yet mean the new state is
// recorded; the three methods below do the same.
void VarnelPageAbility::OnActive()
{
    APP_LOGI("----------VarnelPageAbility::OnActive begin----------");
    APP_LOGI("----------VarnelPageAbility::OnActive end----------");
    Ability::OnActive();
}
void VarnelPageAbility::OnInactive()
{
    APP_LOGI("----------VarnelPageAbility::OnInactive begin----------");
    APP_LOGI("----------VarnelPageAbility::OnInactive end----------");
    Ability::OnInactive();
}
void VarnelPageAbility::OnBackground()
{
    APP_LOGI("----------VarnelPageAbility::OnBackground begin----------");
    APP_LOGI("----------VarnelPageAbility::OnBackground end----------");
    Ability::OnBackground();
}
void VarnelPageAbility::OnForeground(const Want& want)
{
    APP_LOGI("----------VarnelPageAbility::OnForeground begin----------");
    APP_LOGI("----------VarnelPageAbility::OnForeground end----------");
    Ability::OnForeground(want);
}
void CommentDataAbilityTest::OnReceiveEvent(const CommonEventData& data)
{
    // Prints 0 when the context is unset or gone. The count is only a snapshot; the lock below
    // decides whether to go on.
    APP_LOGI("----------OnReceiveEvent---------DataAbility_%{public}ld", ContextUseCount());
    std::shared_ptr<Context> context = LockContext();
    if (context == nullptr) {
        return;
    }
    // This count includes the local reference: with one owner elsewhere and no other change, the
    // first line prints 1 and this one 2. That reference keeps the context alive until the request
    // ends.
    APP_LOGI("----------OnReceiveEvent----------dataAbility%{public}ld", context.use_count());
    std::shared_ptr<Uri> uri = std::make_shared<Uri>(GetDataAbilityTestUri());
    std::shared_ptr<DataAbilityHelper> helper = DataAbilityHelper::Creator(context, uri, false);
    if (helper == nullptr) return;
    APP_LOGI("-----------OnReceiveEvent helper isn't null-----------");
    Uri uri2(GetDataAbilityTestUri());
    APP_LOGI("-----------OnReceiveEvent data.GetCode() ====%{public}d ---------", data.GetCode());
    switch (data.GetCode()) {
        case 0: {
            // VarnelDataAbility answers 1 whatever the bucket holds, so a logged result of 1 shows
            // the request made the round trip.
            int result = helper->Insert(uri2, NativeRdb::ValuesBucket());

            APP_LOGI("-----------insertTest::OnReceiveEvent result = %{public}d", result);
            break;
        }
        case 1: {
            int result = helper->Delete(uri2, NativeRdb::DataAbilityPredicates("dumy Predicates"));

            APP_LOGI("-----------deleteTest::OnReceiveEvent result = %{public}d", result);
            break;
        }
        // Another code, such as 2, is logged above but sends no request.
        default:
            break;
    }
}

CommentDataAbilityTest::~CommentDataAbilityTest() = default;

void CommentDataAbilityTest::SetContext(const std::shared_ptr<Context>& context)
{
    // Assigning a weak_ptr while another thread copies or locks it is a data race, hence the mutex
    // here and in both readers.
    std::lock_guard<std::mutex> lock(contextMutex_);
    context_ = context;
}

long CommentDataAbilityTest::ContextUseCount() const
{
    std::lock_guard<std::mutex> lock(contextMutex_);
    return context_.use_count();
}

// The mutex is held only for the promotion; the caller then works on its own strong reference, or
// gets an empty pointer if the context is unset or expired.
std::shared_ptr<Context> CommentDataAbilityTest::LockContext() const
{
    std::lock_guard<std::mutex> lock(contextMutex_);
    return context_.lock();
}

std::string GetDataAbilityTestUri()
{
    return std::string("dataability:///") + VARNEL_BUNDLE_NAME + "." + "VarnelDataAbility";
}
}  // namespace AppExecFwk
}  // namespace ZELT
