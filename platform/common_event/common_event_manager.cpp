// SPDX-License-Identifier: Apache-2.0
// common_event_manager.cpp
//
// One process-wide service: a queue of published events and the list of subscribers,
// under one mutex, and a delivery thread that takes the events in order. The thread
// never holds the mutex while it calls a subscriber, so a subscriber may call back
// into the service; inFlight_ names the subscriber being called, which is what a
// concurrent UnSubscribeCommonEvent waits on.
#include "common_event/common_event_manager.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "log/tarn_log.h"

namespace ZELT {
namespace EventFwk {
namespace {

constexpr TarnviewDFX::TarnLogLabel EVENT_LOG_LABEL = {3, 0xD001100, "zelt_platform"};

using SubscriberPtr = std::shared_ptr<CommonEventSubscriber>;

class EventService {
 public:
  static EventService& Instance() {
    // Never freed, so a call made while the process exits (from another library's
    // static destructor, say) still finds a live object, which then answers false.
    // The guard's destructor stops and joins the delivery thread at exit.
    static EventService* const service = new EventService();
    static const ShutdownAtExit guard(*service);
    return *service;
  }

  // Stops the delivery thread after the delivery in progress, drops the events still
  // queued and releases every subscriber. Later calls answer false.
  void Shutdown() {
    std::vector<Subscription> subscribers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      subscribers.swap(subscribers_);
    }
    queueCv_.notify_all();
    doneCv_.notify_all();
    if (thread_.joinable()) {
      if (deliveryId_ == std::this_thread::get_id()) {
        // exit() called from inside OnReceiveEvent: that thread never comes back here.
        thread_.detach();
      } else {
        thread_.join();
      }
    }
    // subscribers are released here, with no lock held: their destructors may call
    // the service, which now answers false.
  }

  bool Publish(const CommonEventData& data) {
    if (data.GetWant().GetAction().empty()) {
      TarnviewDFX::TarnLog::Error(EVENT_LOG_LABEL, "PublishCommonEvent: empty event name");
      return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || !StartLocked()) {
      TarnviewDFX::TarnLog::Error(EVENT_LOG_LABEL, "PublishCommonEvent: service not running");
      return false;
    }
    queue_.emplace_back(published_ + 1, data);
    ++published_;
    queueCv_.notify_one();
    return true;
  }

  bool Subscribe(const SubscriberPtr& subscriber) {
    if (subscriber == nullptr) {
      TarnviewDFX::TarnLog::Error(EVENT_LOG_LABEL, "SubscribeCommonEvent: null subscriber");
      return false;
    }
    if (subscriber->GetSubscribeInfo().GetMatchingSkills().CountEvent() == 0) {
      TarnviewDFX::TarnLog::Error(EVENT_LOG_LABEL, "SubscribeCommonEvent: no event to match");
      return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      return false;
    }
    if (IsSubscribedLocked(subscriber.get())) {
      TarnviewDFX::TarnLog::Error(EVENT_LOG_LABEL, "SubscribeCommonEvent: already subscribed");
      return false;
    }
    subscribers_.push_back({++lastSubscriptionId_, subscriber});
    return true;
  }

  bool Unsubscribe(const SubscriberPtr& subscriber) {
    if (subscriber == nullptr) {
      TarnviewDFX::TarnLog::Error(EVENT_LOG_LABEL, "UnSubscribeCommonEvent: null subscriber");
      return false;
    }
    SubscriberPtr removed;  // released after the lock, in case it is the last owner
    std::unique_lock<std::mutex> lock(mutex_);
    for (auto it = subscribers_.begin(); it != subscribers_.end(); ++it) {
      if (it->subscriber == subscriber) {
        removed = std::move(it->subscriber);
        subscribers_.erase(it);
        break;
      }
    }
    if (removed == nullptr) {
      TarnviewDFX::TarnLog::Error(EVENT_LOG_LABEL, "UnSubscribeCommonEvent: not subscribed");
      return false;
    }
    // On the delivery thread the call in progress is this very thread's caller:
    // waiting would never end. Later deliveries skip it because it is no longer listed.
    if (!OnDeliveryThreadLocked()) {
      doneCv_.wait(lock, [&] { return inFlight_ != subscriber.get(); });
    }
    lock.unlock();
    return true;
  }

  void WaitForIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (OnDeliveryThreadLocked()) {
      return;
    }
    const uint64_t target = published_;
    doneCv_.wait(lock, [&] { return delivered_ >= target || stopping_; });
  }

 private:
  EventService() = default;
  ~EventService() = delete;

  struct ShutdownAtExit {
    explicit ShutdownAtExit(EventService& service) : service_(service) {}
    ~ShutdownAtExit() { service_.Shutdown(); }
    EventService& service_;
  };

  bool OnDeliveryThreadLocked() const { return deliveryId_ == std::this_thread::get_id(); }

  bool IsSubscribedLocked(const CommonEventSubscriber* subscriber) const {
    for (const auto& entry : subscribers_) {
      if (entry.subscriber.get() == subscriber) {
        return true;
      }
    }
    return false;
  }

  SubscriberPtr FindLocked(uint64_t id) const {
    for (const auto& entry : subscribers_) {
      if (entry.id == id) {
        return entry.subscriber;
      }
    }
    return nullptr;
  }

  bool StartLocked() {
    if (thread_.joinable()) {
      return true;
    }
    try {
      thread_ = std::thread([this] { Run(); });
      deliveryId_ = thread_.get_id();
      return true;
    } catch (...) {
      return false;
    }
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      queueCv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) {
        break;
      }
      std::pair<uint64_t, CommonEventData> event = std::move(queue_.front());
      queue_.pop_front();
      const std::string& name = event.second.GetWant().GetAction();
      // Subscription ids, not pointers: an id names one subscription, so a
      // subscriber that leaves (and its address reused) is never mistaken for another.
      std::vector<uint64_t> targets;
      for (const auto& entry : subscribers_) {
        if (entry.subscriber->GetSubscribeInfo().GetMatchingSkills().MatchEvent(name)) {
          targets.push_back(entry.id);
        }
      }
      for (uint64_t id : targets) {
        // An earlier subscriber's OnReceiveEvent may have unsubscribed this one.
        SubscriberPtr current = stopping_ ? nullptr : FindLocked(id);
        if (current == nullptr) {
          continue;
        }
        inFlight_ = current.get();
        lock.unlock();
        Deliver(*current, event.second);
        // Let go before the unsubscriber is released, so that once
        // UnSubscribeCommonEvent returns the service holds no reference. When this is
        // the last one (unsubscribed from inside OnReceiveEvent and dropped), the
        // destructor runs here, with no lock held: it may call the service.
        current.reset();
        lock.lock();
        inFlight_ = nullptr;
        doneCv_.notify_all();
      }
      delivered_ = event.first;
      doneCv_.notify_all();
    }
    // Events still queued at shutdown are dropped; waiters are released.
    queue_.clear();
    delivered_ = published_;
    doneCv_.notify_all();
  }

  static void Deliver(CommonEventSubscriber& subscriber, const CommonEventData& data) {
    try {
      subscriber.OnReceiveEvent(data);
    } catch (...) {
      // An exception must not end the delivery thread (and with it the process).
      TarnviewDFX::TarnLog::Error(EVENT_LOG_LABEL, "OnReceiveEvent: %{public}s threw",
                                  data.GetWant().GetAction().c_str());
    }
  }

  std::mutex mutex_;
  std::condition_variable queueCv_;  // the delivery thread waits here for events
  std::condition_variable doneCv_;   // a delivery or an event has been finished
  std::deque<std::pair<uint64_t, CommonEventData>> queue_;  // sequence number, event
  struct Subscription {
    uint64_t id;
    SubscriberPtr subscriber;
  };
  std::vector<Subscription> subscribers_;  // in subscription order
  uint64_t lastSubscriptionId_ = 0;
  const CommonEventSubscriber* inFlight_ = nullptr;
  uint64_t published_ = 0;  // sequence number of the latest published event
  uint64_t delivered_ = 0;  // sequence number of the latest fully delivered event
  bool stopping_ = false;
  std::thread thread_;
  std::thread::id deliveryId_;  // the delivery thread's id, none before it starts
};

}  // namespace

bool CommonEventManager::PublishCommonEvent(const CommonEventData& data) {
  try {
    return EventService::Instance().Publish(data);
  } catch (...) {
    return false;
  }
}

bool CommonEventManager::SubscribeCommonEvent(
    const std::shared_ptr<CommonEventSubscriber>& subscriber) {
  try {
    return EventService::Instance().Subscribe(subscriber);
  } catch (...) {
    return false;
  }
}

bool CommonEventManager::UnSubscribeCommonEvent(
    const std::shared_ptr<CommonEventSubscriber>& subscriber) {
  try {
    return EventService::Instance().Unsubscribe(subscriber);
  } catch (...) {
    return false;
  }
}

void CommonEventManager::WaitForIdle() {
  try {
    EventService::Instance().WaitForIdle();
  } catch (...) {
  }
}

}  // namespace EventFwk
}  // namespace ZELT
