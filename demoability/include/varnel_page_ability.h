// SPDX-License-Identifier: Apache-2.0
/// \file varnel_page_ability.h
///
/// VarnelPageAbility: a Page ability that logs each lifecycle step and, from
/// OnStart to OnStop, keeps a common-event subscriber (CommentDataAbilityTest) on
/// the event "Test_DataAbility". The event's code selects an insert (0) or a
/// delete (1) on VarnelDataAbility, sent through the data-ability helper; both
/// sides log, so a test can follow a request from the event to the Data ability.
/// Registered with the ability loader as "VarnelPageAbility" when the module loads.
#ifndef ZELT_DEMOABILITY_VARNEL_PAGE_ABILITY_H
#define ZELT_DEMOABILITY_VARNEL_PAGE_ABILITY_H

#include <memory>
#include <mutex>
#include <string>

#include "ability/ability.h"
#include "ability/context.h"
#include "common_event/common_event_manager.h"
#include "zelt_export.h"

namespace ZELT {
namespace AppExecFwk {

/// The Page ability's subscriber to "Test_DataAbility": code 0 inserts into, code 1 deletes from
/// VarnelDataAbility, through the data-ability helper, logging each step.
class ZELT_EXPORT CommentDataAbilityTest : public EventFwk::CommonEventSubscriber {
 public:
  /// A subscriber for the events subscribeInfo names, without a context yet.
  explicit CommentDataAbilityTest(const EventFwk::CommonEventSubscribeInfo& subscribeInfo)
      : EventFwk::CommonEventSubscriber(subscribeInfo) {}
  /// Runs on whichever thread drops the last reference (the delivery thread included).
  ~CommentDataAbilityTest() override;
  /// On the delivery thread: logs the event, and for code 0 or 1 sends an insert or a delete to
  /// VarnelDataAbility and logs its result. Without a live context it stops after the first line.
  void OnReceiveEvent(const EventFwk::CommonEventData& data) override;

  /// Keeps a weak reference to the page ability's context; an empty pointer clears it.
  void SetContext(const std::shared_ptr<Context>& context);

 private:
  long ContextUseCount() const;
  std::shared_ptr<Context> LockContext() const;

  ///@{
  /// Written on the ability's thread, read on the event service's delivery thread.
  mutable std::mutex contextMutex_;
  std::weak_ptr<Context> context_;
  ///@}
};

/// The demo Page ability: logs each lifecycle step; subscribes its event driver from OnStart to
/// OnStop.
class ZELT_EXPORT VarnelPageAbility : public Ability {
 public:
  /// Subscribes a new CommentDataAbilityTest to "Test_DataAbility" and gives it this ability's
  /// context.
  void OnStart(const Want& want) override;
  /// Unsubscribes the subscriber (which stays held until the ability goes).
  void OnStop() override;
  ///@{
  /// Log a begin and an end line, then record the new state as the base does.
  void OnActive() override;
  void OnInactive() override;
  void OnForeground(const Want& want) override;
  void OnBackground() override;
  ///@}

  /// The subscriber made by the latest OnStart; empty before the first one.
  std::shared_ptr<CommentDataAbilityTest> GetSubscriber() const { return subscriber_; }

 private:
  std::shared_ptr<CommentDataAbilityTest> subscriber_;
};

/// The URI of the Data ability the subscriber sends its requests to.
ZELT_EXPORT std::string GetDataAbilityTestUri();

/// Registers "VarnelPageAbility" with the ability loader; runs when the module loads.
ZELT_EXPORT void RegisterAAVarnelPageAbility();

}  // namespace AppExecFwk
}  // namespace ZELT

#endif  // ZELT_DEMOABILITY_VARNEL_PAGE_ABILITY_H
