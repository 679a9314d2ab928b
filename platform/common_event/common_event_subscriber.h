// SPDX-License-Identifier: Apache-2.0
/// \file common_event_subscriber.h
///
/// A CommonEventSubscriber receives the common events its subscribe info names.
/// Derive from it, implement OnReceiveEvent, and subscribe a shared_ptr to it:
///
///     class Driver : public CommonEventSubscriber {
///      public:
///       using CommonEventSubscriber::CommonEventSubscriber;
///       void OnReceiveEvent(const CommonEventData& data) override { ... data.GetCode() ... }
///     };
///     auto driver = std::make_shared<Driver>(CommonEventSubscribeInfo(skills));
///     CommonEventManager::SubscribeCommonEvent(driver);
///
/// OnReceiveEvent runs on the event service's delivery thread, one event at a time.
/// It may subscribe and unsubscribe (itself included) and publish; it must not wait
/// for another thread that is itself unsubscribing this subscriber.
#ifndef ZELT_PLATFORM_COMMON_EVENT_SUBSCRIBER_H
#define ZELT_PLATFORM_COMMON_EVENT_SUBSCRIBER_H

#include "common_event/common_event_data.h"
#include "common_event/common_event_subscribe_info.h"
#include "platform_export.h"

namespace ZELT {
namespace EventFwk {

/// The base of a receiver of common events.
class PLATFORM_EXPORT CommonEventSubscriber {
 public:
  /// A subscriber for the events subscribeInfo names (copied).
  explicit CommonEventSubscriber(const CommonEventSubscribeInfo& subscribeInfo)
      : subscribeInfo_(subscribeInfo) {}
  virtual ~CommonEventSubscriber() = default;
  CommonEventSubscriber(const CommonEventSubscriber&) = delete;
  CommonEventSubscriber& operator=(const CommonEventSubscriber&) = delete;

  /// Called on the delivery thread once for each matching event published while subscribed.
  virtual void OnReceiveEvent(const CommonEventData& data) = 0;

  /// The info the subscriber was built from.
  const CommonEventSubscribeInfo& GetSubscribeInfo() const { return subscribeInfo_; }

 private:
  const CommonEventSubscribeInfo subscribeInfo_;
};

}  // namespace EventFwk
}  // namespace ZELT

#endif  // ZELT_PLATFORM_COMMON_EVENT_SUBSCRIBER_H
