// SPDX-License-Identifier: Apache-2.0
/// \file common_event_manager.h
///
/// The common event service: publishers send named events, and every subscriber whose
/// MatchingSkills name the event receives it. Including this header gives the whole
/// event interface.
///
///     CommonEventManager::SubscribeCommonEvent(driver);
///     AAFwk::Want want;
///     want.SetAction("Test_DataAbility");
///     CommonEventManager::PublishCommonEvent(CommonEventData(want, 0, ""));
///     CommonEventManager::WaitForIdle();          // delivered
///     CommonEventManager::UnSubscribeCommonEvent(driver);
///
/// Delivery runs on the service's one delivery thread (started on first use, joined
/// at process exit; events still queued then are dropped), event after event in
/// publish order, and for each event to the matching subscribers in the order they
/// subscribed. Who matches is decided when the event is delivered, not when it is
/// published. The service holds a shared_ptr to each subscriber while it is
/// subscribed and while an event is being delivered to it. Every call is safe from
/// any thread, the delivery thread (inside OnReceiveEvent) included.
#ifndef ZELT_PLATFORM_COMMON_EVENT_MANAGER_H
#define ZELT_PLATFORM_COMMON_EVENT_MANAGER_H

#include <memory>

#include "common_event/common_event_data.h"
#include "common_event/common_event_subscribe_info.h"
#include "common_event/common_event_subscriber.h"
#include "common_event/matching_skills.h"
#include "platform_export.h"

namespace ZELT {
namespace EventFwk {

/// The common event service: publish, subscribe, unsubscribe.
class PLATFORM_EXPORT CommonEventManager {
 public:
  /// Queues the event for delivery; false (nothing queued) when its Want's action is
  /// empty or the service is shutting down.
  static bool PublishCommonEvent(const CommonEventData& data);
  /// False for a null subscriber, one whose skills name no event, or one already
  /// subscribed.
  static bool SubscribeCommonEvent(const std::shared_ptr<CommonEventSubscriber>& subscriber);
  /// False for a null or unknown subscriber. Once it returns true, the subscriber
  /// receives nothing more: from any thread but the delivery thread it first waits
  /// for a delivery to that subscriber in progress to end, and on return the service
  /// holds no reference to it. From the delivery thread (inside OnReceiveEvent) it
  /// returns at once; only the call running now, if it is this subscriber's, is
  /// still in progress, and the service lets go of it when that call returns (the
  /// destructor then runs on the delivery thread if that was the last reference).
  static bool UnSubscribeCommonEvent(const std::shared_ptr<CommonEventSubscriber>& subscriber);
  /// Returns once every event published before the call has been delivered (or
  /// dropped at shutdown). From the delivery thread it returns at once.
  static void WaitForIdle();
};

}  // namespace EventFwk
}  // namespace ZELT

#endif  // ZELT_PLATFORM_COMMON_EVENT_MANAGER_H
