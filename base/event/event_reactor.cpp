// SPDX-License-Identifier: Apache-2.0
#include "event/event_reactor.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "event/internal/event_registration.h"
#include "event/internal/event_test_hooks.h"
#include "internal/utils_log.h"

namespace ZELT {
namespace Utils {

namespace {
// What the demultiplexer answered to the last registration this thread made through a
// reactor; read by EnableReadWatched right after the registration it caused.
thread_local uint32_t t_updateResult = EVENT_OK;
}  // namespace

namespace internal {
uint32_t EnableReadWatched(EventHandler& handler) {
  t_updateResult = EVENT_OK;
  handler.EnableRead();
  return t_updateResult;
}
}  // namespace internal

EventReactor::EventReactor()
    : loopStopped_(true), demultiplexer_(std::make_unique<EventDemultiplexer>()) {}

EventReactor::~EventReactor() {
  int wakeFd = wakeFd_.load();
  if (wakeFd >= 0) {
    close(wakeFd);
  }
}

uint32_t EventReactor::StartUp() {
  if (demultiplexer_ == nullptr) {
    UTILS_LOGE("Looper::startUp failed, demultiplexer is null.");
    return EVENT_ERR_INVALID;
  }
  uint32_t result = demultiplexer_->StartUp();
  if (result != EVENT_OK) {
    int error = errno;  // kept for the caller, whatever logging does to it
    UTILS_LOGE("demultiplexer startUp failed.");
    errno = error;
    return result;
  }
  // A loop without its wake-up descriptor could not be stopped while it waits without limit,
  // and that descriptor cannot be made later, when descriptors may have run out: the loop does
  // not run without it.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (wakeHandler_ == nullptr) {
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) {
      int error = errno;
      UTILS_LOGE("eventfd failed.");
      errno = error;
      return EVENT_ERR_FAILED;
    }
    try {
      wakeHandler_ = std::make_unique<EventHandler>(fd, this);
      wakeHandler_->SetReadCallback([fd] {
        eventfd_t count = 0;
        eventfd_read(fd, &count);
      });
    } catch (const std::bad_alloc&) {
      wakeHandler_.reset();
      close(fd);
      UTILS_LOGE("StartUp: out of memory for the wake-up handler");
      errno = ENOMEM;
      return EVENT_ERR_FAILED;
    }
    result = internal::EnableReadWatched(*wakeHandler_);
    if (result != EVENT_OK) {
      // Dropped, so that the next StartUp starts over (the demultiplexer kept no entry).
      int error = errno;
      wakeHandler_.reset();
      close(fd);
      errno = error;
      return result;
    }
    wakeFd_.store(fd);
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
  int wakeFd = wakeFd_.load();
  if (wakeFd >= 0) {
    eventfd_write(wakeFd, 1);
  }
}

void EventReactor::UpdateEventHandler(EventHandler* handler) {
  if (handler == nullptr || handler->GetEventReactor() != this) {
    return;
  }
  t_updateResult = demultiplexer_->UpdateEventHandler(handler);
  if (t_updateResult != EVENT_OK) {
    int error = errno;
    UTILS_LOGE("updateEventHandler failed.");
    errno = error;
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
  // The node's position stays valid when it is spliced into the list.
  auto position = timerPositions_.end();
  try {
    node.push_back(std::make_shared<TimerEventHandler>(this, interval, once));
    node.back()->SetTimerCallback(callback);
    int fd = node.back()->GetHandle();
    if (fd >= 0) {  // else Initialize fails and nothing is listed
      auto indexed = timerPositions_.emplace(fd, node.begin());
      if (indexed.second) {
        position = indexed.first;
      }
    }
  } catch (const std::bad_alloc&) {
    UTILS_LOGE("ScheduleTimer %{public}d initialize failed", static_cast<int>(interval));
    return EVENT_ERR_FAILED;
  }
  uint32_t result = node.back()->Initialize();
  if (result != EVENT_OK) {
    if (position != timerPositions_.end()) {
      timerPositions_.erase(position);
    }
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
  auto position = timerPositions_.find(timerFd);
  if (position != timerPositions_.end()) {
    auto it = position->second;
    timerPositions_.erase(position);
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
  }
}

}  // namespace Utils
}  // namespace ZELT
