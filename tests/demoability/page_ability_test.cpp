// SPDX-License-Identifier: Apache-2.0
// The Page ability and its subscriber, through the real event service and the
// real data-ability routing into the module's first Data ability.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ability/ability_loader.h"
#include "ability/ability_runtime.h"
#include "common_event/common_event_manager.h"
#include "log_capture.h"
#include "module_fixture.h"

namespace ZELT {
namespace {

using AppExecFwk::Ability;
using AppExecFwk::AbilityLifecycleState;
using AppExecFwk::AbilityRuntime;
using EventFwk::CommonEventData;
using EventFwk::CommonEventManager;

std::vector<std::string> AbilityTexts(const test::LogCapture& log) {
  std::vector<std::string> texts;
  for (const auto& line : log.Lines()) {
    if (line.tag == "varnelAbility") {
      EXPECT_EQ(line.level, TarnviewDFX::TarnLogLevel::INFO) << line.text;
      texts.push_back(line.text);
    }
  }
  return texts;
}

std::string Page(const char* op, int line, const std::string& msg) {
  return std::string("[varnel_page_ability.cpp(") + op + "):" + std::to_string(line) + "] " + msg;
}

std::string Receive(int line, const std::string& msg) { return Page("OnReceiveEvent", line, msg); }

std::string Data(const char* op, int line, const std::string& msg) {
  return std::string("[varnel_data_ability.cpp(") + op + "):" + std::to_string(line) +
         "] VarnelDataAbility" + msg;
}

void Publish(int code) {
  AAFwk::Want want;
  want.SetAction("Test_DataAbility");
  ASSERT_TRUE(CommonEventManager::PublishCommonEvent(CommonEventData(want, code, "")));
  CommonEventManager::WaitForIdle();
}

class PageAbilityTest : public test::ModuleTest {
 protected:
  void SetUp() override {
    test::ModuleTest::SetUp();
    page_ = AbilityRuntime::GetInstance().CreateAbility("VarnelPageAbility");
    ASSERT_NE(page_, nullptr);
  }
  void TearDown() override {
    if (page_ != nullptr && page_->GetState() != AbilityLifecycleState::STOPPED &&
        page_->GetState() != AbilityLifecycleState::INITIAL) {
      page_->OnStop();
    }
    test::ModuleTest::TearDown();
  }
  std::shared_ptr<Ability> page_;
};

// The event's code picks the request; both sides log, in order. The context is
// seen with one owner (the page ability) before it is locked and two after.
TEST_F(PageAbilityTest, EventCodesDriveTheFirstDataAbility) {
  page_->OnStart(AAFwk::Want());
  struct CodeCase {
    int code;
    std::vector<std::string> want;
  };
  const std::vector<std::string> head = {
      Receive(74, "----------OnReceiveEvent---------DataAbility_1"),
      Receive(79, "----------OnReceiveEvent----------dataAbility2"),
      Receive(83, "-----------OnReceiveEvent helper isn't null-----------"),
  };
  auto with = [&](int code, std::vector<std::string> tail) {
    std::vector<std::string> all = head;
    all.push_back(Receive(
        85, "-----------OnReceiveEvent data.GetCode() ====" + std::to_string(code) + " ---------"));
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  const CodeCase cases[] = {
      // The first request starts the Data ability.
      {0, with(0, {Data("OnStart", 60, " OnStart"), Data("Insert", 66, " <<<<Insert>>>>"),
                   Receive(90, "-----------insertTest::OnReceiveEvent result = 1")})},
      {1, with(1, {Data("Delete", 121, " <<<<Delete>>>>"),
                   Receive(96, "-----------deleteTest::OnReceiveEvent result = 1")})},
      {0, with(0, {Data("Insert", 66, " <<<<Insert>>>>"),
                   Receive(90, "-----------insertTest::OnReceiveEvent result = 1")})},
      {2, with(2, {})},
      {-5, with(-5, {})},
  };
  for (const auto& c : cases) {
    test::LogCapture log;
    Publish(c.code);
    EXPECT_EQ(AbilityTexts(log), c.want) << "code " << c.code;
  }
}

// The state is read from inside the log sink as each line arrives: both lines must
// still see the state from before the call, and the call must end in the new one.
TEST_F(PageAbilityTest, LifecycleLinesComeBeforeTheBaseOperation) {
  struct StepCase {
    const char* op;
    const char* name;
    int begin;
    int end;
    std::function<void(Ability&)> call;
    AbilityLifecycleState after;
  };
  const StepCase steps[] = {
      {"OnStart", "onStart", 27, 36, [](Ability& a) { a.OnStart(AAFwk::Want()); },
       AbilityLifecycleState::INACTIVE},
      {"OnActive", "OnActive", 50, 51, [](Ability& a) { a.OnActive(); },
       AbilityLifecycleState::ACTIVE},
      {"OnInactive", "OnInactive", 56, 57, [](Ability& a) { a.OnInactive(); },
       AbilityLifecycleState::INACTIVE},
      {"OnBackground", "OnBackground", 62, 63, [](Ability& a) { a.OnBackground(); },
       AbilityLifecycleState::BACKGROUND},
      {"OnForeground", "OnForeground", 68, 69, [](Ability& a) { a.OnForeground(AAFwk::Want()); },
       AbilityLifecycleState::INACTIVE},
      {"OnStop", "onStop", 41, 45, [](Ability& a) { a.OnStop(); }, AbilityLifecycleState::STOPPED},
  };
  for (const auto& s : steps) {
    const AbilityLifecycleState before = page_->GetState();
    ASSERT_NE(before, s.after) << s.op << ": each step must change the state to show the order";
    test::LogCapture log;
    std::mutex seenMutex;
    std::vector<AbilityLifecycleState> seen;  // the state at each of the page's lines
    log.OnLine([&](const test::LogLine& line) {
      if (line.tag == "varnelAbility") {
        std::lock_guard<std::mutex> lock(seenMutex);
        seen.push_back(page_->GetState());
      }
    });
    s.call(*page_);
    const std::string prefix = std::string("----------VarnelPageAbility::") + s.name;
    EXPECT_EQ(AbilityTexts(log),
              (std::vector<std::string>{Page(s.op, s.begin, prefix + " begin----------"),
                                        Page(s.op, s.end, prefix + " end----------")}));
    EXPECT_EQ(seen, (std::vector<AbilityLifecycleState>{before, before})) << s.op;
    EXPECT_EQ(page_->GetState(), s.after) << s.op;
  }
}

// A second OnStart replaces the subscriber: each event arrives once, and none after
// OnStop.
TEST_F(PageAbilityTest, OnStartTwiceKeepsOneSubscription) {
  page_->OnStart(AAFwk::Want());
  page_->OnStart(AAFwk::Want());
  test::LogCapture log;
  Publish(2);
  EXPECT_EQ(AbilityTexts(log),
            (std::vector<std::string>{
                Receive(74, "----------OnReceiveEvent---------DataAbility_1"),
                Receive(79, "----------OnReceiveEvent----------dataAbility2"),
                Receive(83, "-----------OnReceiveEvent helper isn't null-----------"),
                Receive(85, "-----------OnReceiveEvent data.GetCode() ====2 ---------")}));
  page_->OnStop();
  log.Clear();
  Publish(0);
  EXPECT_EQ(AbilityTexts(log), std::vector<std::string>{});
}

TEST_F(PageAbilityTest, NothingIsDeliveredAfterOnStop) {
  page_->OnStart(AAFwk::Want());
  page_->OnStop();
  test::LogCapture log;
  Publish(0);
  Publish(1);
  EXPECT_EQ(AbilityTexts(log), std::vector<std::string>{});
  // Started again, it receives again.
  page_->OnStart(AAFwk::Want());
  log.Clear();
  Publish(2);
  EXPECT_EQ(AbilityTexts(log).size(), 4u);
}

TEST_F(PageAbilityTest, ContextGoneEndsAfterTheFirstLine) {
  page_->OnStart(AAFwk::Want());
  page_->AttachBaseContext(nullptr);  // the framework drops the page's context
  test::LogCapture log;
  Publish(0);
  EXPECT_EQ(
      AbilityTexts(log),
      (std::vector<std::string>{Receive(74, "----------OnReceiveEvent---------DataAbility_0")}));
}

// A page ability made without a context: its subscriber's context is set from an
// empty one, as for an event that arrives before OnStart has set it.
TEST_F(PageAbilityTest, EventWithoutContextShowsZeroOwners) {
  std::shared_ptr<Ability> bare(
      AppExecFwk::AbilityLoader::GetInstance().GetAbilityByName("VarnelPageAbility"));
  ASSERT_NE(bare, nullptr);
  bare->OnStart(AAFwk::Want());
  test::LogCapture log;
  Publish(1);
  auto texts = AbilityTexts(log);
  bare->OnStop();
  EXPECT_EQ(
      texts,
      (std::vector<std::string>{Receive(74, "----------OnReceiveEvent---------DataAbility_0")}));
}

// The framework stops its Data abilities while an event is being delivered to the
// subscriber of one of them (a page ability reached as a Data ability subscribes in
// its OnStart) and the subscriber routes a request: the stop must not hold what the
// request needs while OnStop waits for that delivery, or each waits for the other.
TEST_F(PageAbilityTest, StoppingDataAbilitiesDuringADeliveryThatRoutesARequestEnds) {
  auto& runtime = AbilityRuntime::GetInstance();
  ASSERT_NE(runtime.GetDataAbility("VarnelPageAbility"), nullptr);
  std::mutex mutex;
  std::condition_variable cv;
  bool delivering = false;
  bool stopping = false;
  bool done = false;
  test::LogCapture log;
  log.OnLine([&](const test::LogLine& line) {
    std::unique_lock<std::mutex> lock(mutex);
    if (line.text.find("OnReceiveEvent---------DataAbility_") != std::string::npos) {
      // The delivery thread, before its request: held until the stop has begun.
      delivering = true;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return stopping; });
    } else if (line.text.find("VarnelPageAbility::onStop begin") != std::string::npos) {
      stopping = true;  // inside StopDataAbilities, before OnStop unsubscribes
      cv.notify_all();
    }
  });
  // A hang cannot be recovered from inside the process: report it and end the run.
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) {
      std::fprintf(stderr, "StopDataAbilities and a delivery wait for each other\n");
      std::_Exit(1);
    }
  });
  AAFwk::Want want;
  want.SetAction("Test_DataAbility");
  ASSERT_TRUE(CommonEventManager::PublishCommonEvent(CommonEventData(want, 0, "")));
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return delivering; }));
  }
  runtime.StopDataAbilities();
  CommonEventManager::WaitForIdle();
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
  // The request went through, and the stop ended once the delivery had.
  const auto texts = AbilityTexts(log);
  const std::string result = Receive(90, "-----------insertTest::OnReceiveEvent result = 1");
  const std::string stopEnd =
      Page("OnStop", 45, "----------VarnelPageAbility::onStop end----------");
  const auto resultAt = std::find(texts.begin(), texts.end(), result);
  const auto stopEndAt = std::find(texts.begin(), texts.end(), stopEnd);
  EXPECT_NE(resultAt, texts.end());
  EXPECT_NE(stopEndAt, texts.end());
  EXPECT_LT(resultAt, stopEndAt);
}

}  // namespace
}  // namespace ZELT
