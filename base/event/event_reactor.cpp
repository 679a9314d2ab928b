#include "event/event_reactor.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include "event/internal/event_test_hooks.h"
#include "internal/utils_log.h"

namespace ZELT {
namespace Utils {

EventReactor::EventReactor()
    : loopStopped_(true), demultiplexer_(std::make_unique<EventDemultiplexer>()) {}

EventReactor::~EventReactor() {
  if (wakeFd_ >= 0) {
    close(wakeFd_);
  }
}

uint32_t EventReactor::StartUp() {
  if (demultiplexer_ == nullptr) {
    UTILS_LOGE("Looper::startUp failed, demultiplexer is null.");
    return EVENT_ERR_INVALID;
  }
  uint32_t result = demultiplexer_->StartUp();
  if (result != EVENT_OK) {
    UTILS_LOGE("demultiplexer startUp failed.");
    return result;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (wakeFd_ < 0) {
      // Without it the loop still works; cancelled timers then wait for the wait's own end.
      int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
      if (fd >= 0) {
        wakeHandler_ = std::make_unique<EventHandler>(fd, this);
        wakeHandler_->SetReadCallback([fd] {
          eventfd_t count = 0;
          eventfd_read(fd, &count);
        });
        wakeHandler_->EnableRead();
        wakeFd_ = fd;
      }
    }
  }
  loopStopped_.store(false);
  return EVENT_OK;
}

void EventReactor::CleanUp() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (const auto& timer : timerEventHandlers_) {
    timer->Uninitialize();
  }
}

void EventReactor::RunLoop(int timeout) const {
  if (demultiplexer_ == nullptr) {
    UTILS_LOGE("demultiplexer_ is nullptr.");
    return;
  }
  if (loopStopped_.load()) {
    return;
  }
  do {
    EVENT_TEST_HOOK(beforeWait);
    EnterDispatch();
    demultiplexer_->Polling(timeout);
    LeaveDispatch();
  } while (!loopStopped_.load());
}

void EventReactor::EnterDispatch() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  dispatching_ = true;
  loopThreadId_ = std::this_thread::get_id();
}

void EventReactor::LeaveDispatch() const {
  // Released after the lock is let go: a timer callback's captures may call back into us.
  std::list<std::shared_ptr<TimerEventHandler>> released;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  dispatching_ = false;
  released.swap(retiredTimers_);
}

void EventReactor::StopLoop() { loopStopped_.store(true); }

void EventReactor::WakeLoop() {
  if (wakeFd_ >= 0) {
    eventfd_write(wakeFd_, 1);
  }
}

void EventReactor::UpdateEventHandler(EventHandler* handler) {
  if (handler == nullptr || handler->GetEventReactor() != this) {
    return;
  }
  if (demultiplexer_->UpdateEventHandler(handler) != EVENT_OK) {
    UTILS_LOGE("updateEventHandler failed.");
  }
}

void EventReactor::RemoveEventHandler(EventHandler* handler) {
  if (handler == nullptr || handler->GetEventReactor() != this) {
    return;
  }
  demultiplexer_->RemoveEventHandler(handler);
}

uint32_t EventReactor::ScheduleTimer(const std::function<void(int)>& callback, uint32_t interval,
                                     int& timerFd, bool once) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Everything that takes memory comes before the timer is armed and watched, the list node
  // included, so that a watched timer is always listed.
  std::list<std::shared_ptr<TimerEventHandler>> node;
  try {
    node.push_back(std::make_shared<TimerEventHandler>(this, interval, once));
    node.back()->SetTimerCallback(callback);
  } catch (const std::bad_alloc&) {
    UTILS_LOGE("ScheduleTimer %{public}d initialize failed", static_cast<int>(interval));
    return EVENT_ERR_FAILED;
  }
  uint32_t result = node.back()->Initialize();
  if (result != EVENT_OK) {
    UTILS_LOGE("ScheduleTimer %{public}d initialize failed", static_cast<int>(interval));
    return result;
  }
  timerFd = node.back()->GetHandle();
  timerEventHandlers_.splice(timerEventHandlers_.end(), node);
  return EVENT_OK;
}

void EventReactor::CancelTimer(int timerFd) {
  UTILS_LOGD("Cancel timer, timerFd: %{public}d.", timerFd);
  // Declared before the lock so that an immediate release happens after the lock is let go.
  std::list<std::shared_ptr<TimerEventHandler>> released;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto it = timerEventHandlers_.begin(); it != timerEventHandlers_.end(); ++it) {
    if ((*it)->GetHandle() != timerFd) {
      continue;
    }
    (*it)->Uninitialize();
    // While the loop thread is between a wait and the end of its dispatch it may hold this
    // timer's event handler (returned by the wait, or on its own stack when the timer's callback
    // cancels itself): the loop thread releases it once it has left the dispatch. Until then the
    // timerfd also stays open, so its number cannot be reused within the batch.
    // Moved, not copied: cancelling takes no memory.
    if (dispatching_) {
      retiredTimers_.splice(retiredTimers_.end(), timerEventHandlers_, it);
      if (std::this_thread::get_id() != loopThreadId_) {
        WakeLoop();
      }
    } else {
      released.splice(released.end(), timerEventHandlers_, it);
    }
    return;
  }
}

}  // namespace Utils
}  // namespace ZELT
