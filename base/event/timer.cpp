#include "event/timer.h"

#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <new>
#include <system_error>

#include "event/internal/event_test_hooks.h"
#include "event/internal/timer_internal.h"
#include "internal/utils_log.h"

namespace ZELT {
namespace Utils {

namespace {
constexpr uint32_t REGISTER_FAILED = EVENT_ERR_FAILED;
constexpr uint32_t MAX_ID = 4294967295U;
// How often a destructor that waits for a detached loop thread tries again to wake it.
constexpr std::chrono::milliseconds WAKE_RETRY{10};
// The Timer whose loop runs on this thread, if any.
thread_local const Timer* t_runningTimer = nullptr;
}  // namespace

namespace internal {
std::atomic<uint32_t>& TimerIdCounter() {
  static std::atomic<uint32_t> counter{1};
  return counter;
}
}  // namespace internal

Timer::Timer(const std::string& name, int timeoutMs)
    : name_(name), timeoutMs_(timeoutMs), reactor_(std::make_unique<EventReactor>()) {}

Timer::~Timer() {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
  std::shared_ptr<internal::TimerLoopState> state = loopState_;
  if (state == nullptr || state->OnLoopThread()) {
    // Never set up; or destroyed from one of its own callbacks, where waiting for the loop
    // thread would wait for ourselves.
    if (loopThread_.joinable()) {
      loopThread_.detach();
    }
    return;
  }
  // The owner may have left the loop running, or detached a thread that still ends its last
  // batch: stop it and wake its wait with an immediate timer, so that even a wait without limit
  // and without timers ends, then wait until the thread is done with this object.
  reactor_->StopLoop();
  bool woken = false;
  while (!state->IsDone()) {
    if (!woken) {
      int wakeFd = -1;
      woken =
          reactor_->ScheduleTimer(TimerEventHandler::TimerCallback(), 0, wakeFd, true) == EVENT_OK;
    }
    state->WaitDoneFor(WAKE_RETRY);
  }
  if (loopThread_.joinable()) {
    loopThread_.join();
  }
}

uint32_t Timer::Setup() {
  if (t_runningTimer == this) {
    // From a callback: the loop runs, and the lifecycle may be held by a thread waiting for us.
    UTILS_LOGE("Setup: the loop thread of timer %{public}s still runs", name_.c_str());
    return EALREADY;
  }
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
  if (loopThread_.joinable() || (loopState_ != nullptr && !loopState_->IsDone())) {
    UTILS_LOGE("Setup: the loop thread of timer %{public}s still runs", name_.c_str());
    return EALREADY;
  }
  if (loopState_ != nullptr) {
    // A loop that has ended unregistered every timer from epoll: a new loop would never run
    // the timers registered so far, nor new repeating timers that share their descriptors.
    UTILS_LOGE("Setup: timer %{public}s has been set up already", name_.c_str());
    return EALREADY;
  }
  try {
    loopState_ = std::make_shared<internal::TimerLoopState>();
    std::shared_ptr<internal::TimerLoopState> state = loopState_;
    loopThread_ = std::thread([this, state] {
      MainLoop();
      state->MarkDone();
    });
  } catch (const std::system_error& e) {
    loopState_ = nullptr;
    int error = e.code().value() != 0 ? e.code().value() : EAGAIN;
    UTILS_LOGE("Setup: cannot start the loop thread, error %{public}d", error);
    return static_cast<uint32_t>(error);
  } catch (const std::exception&) {
    loopState_ = nullptr;
    UTILS_LOGE("Setup: cannot start the loop thread, error %{public}d", ENOMEM);
    return ENOMEM;
  }
  // A Shutdown right after Setup must find the loop running (or its start failed), not the
  // stopped state the reactor has before the thread starts it.
  loopState_->WaitStarted();
  return 0;
}

void Timer::Shutdown(bool useJoin) {
  std::unique_lock<std::mutex> lifecycle(lifecycleMutex_, std::defer_lock);
  if (t_runningTimer == this && !lifecycle.try_lock()) {
    // Called from a callback while another thread holds the lifecycle, and may be waiting for
    // this very thread in its Shutdown or destructor: waiting for it here would never end.
    // Stopping the loop is all that is left to do; the owner collects the thread.
    if (reactor_->IsLoopStopped()) {
      UTILS_LOGD("timer has been stopped already");
    }
    reactor_->StopLoop();
    return;
  }
  if (!lifecycle.owns_lock()) {
    lifecycle.lock();
  }
  if (reactor_->IsLoopStopped()) {
    UTILS_LOGD("timer has been stopped already");
    // A loop thread whose reactor failed to start ends by itself; collect it.
    EndLoopThread(useJoin);
    return;
  }
  reactor_->StopLoop();
  if (timeoutMs_ == -1) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (intervalGroups_.empty()) {
      UTILS_LOGI("no event for epoll wait, use detach to shutdown");
      EndLoopThread(false);
      return;
    }
  }
  EndLoopThread(useJoin);
}

void Timer::EndLoopThread(bool useJoin) {
  if (!loopThread_.joinable()) {
    return;
  }
  // A callback that shuts its own service down cannot join its own thread: the loop ends when
  // the callback returns.
  if (useJoin && loopThread_.get_id() != std::this_thread::get_id()) {
    loopThread_.join();
  } else {
    loopThread_.detach();
  }
}

uint32_t Timer::Register(const TimerCallback& callback, uint32_t interval, bool once) {
  std::lock_guard<std::mutex> lock(mutex_);
  int timerFd = once ? -1 : GetTimerFd(interval);
  bool madeTimerFd = false;
  uint32_t timerId = 0;
  try {
    if (timerFd == -1) {
      uint32_t result = DoRegister([this](int fd) { OnTimer(fd); }, interval, once, timerFd);
      if (result != 0) {
        UTILS_LOGE("do register interval timer %{public}d failed, return %{public}u",
                   static_cast<int>(interval), result);
        return REGISTER_FAILED;
      }
      madeTimerFd = true;
    }
    // The entry and its list node are made before it is recorded anywhere, so that running out
    // of memory leaves nothing half recorded.
    TimerEntryList node;
    node.push_back(std::make_shared<TimerEntry>(TimerEntry{0, interval, callback, once, timerFd}));
    TimerEntryList& group = intervalGroups_[interval];
    timerId = TakeTimerId();
    node.back()->timerId = timerId;
    timerEntries_.emplace(timerId, node.back());
    group.splice(group.end(), node);
  } catch (const std::bad_alloc&) {
    auto group = intervalGroups_.find(interval);
    if (group != intervalGroups_.end() && group->second.empty()) {
      intervalGroups_.erase(group);
    }
    if (madeTimerFd) {
      reactor_->CancelTimer(timerFd);
      fdIntervals_.erase(static_cast<uint32_t>(timerFd));
    }
    return REGISTER_FAILED;
  }
  UTILS_LOGD("register timer %{public}u with %{public}u ms interval.", timerId, interval);
  return timerId;
}

uint32_t Timer::TakeTimerId() {
  // One compare-and-exchange both tests and takes the id: another Timer taking ids at the same
  // moment makes the exchange fail and the choice start again from the counter's new value,
  // so the id taken is always the one tested.
  std::atomic<uint32_t>& counter = internal::TimerIdCounter();
  uint32_t current = counter.load();
  for (;;) {
    uint32_t id = GetValidId(current);
    while (timerEntries_.count(id) != 0) {
      id = GetValidId(id + 1);
    }
    if (counter.compare_exchange_weak(current, id + 1)) {
      return id;
    }
  }
}

void Timer::Unregister(uint32_t timerId) {
  // Declared before the lock: the entry, and the caller's callback in it, are let go after the
  // lock, since what the callback holds may use this service from its destructor.
  TimerEntryPtr released;
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = timerEntries_.find(timerId);
  if (found == timerEntries_.end()) {
    UTILS_LOGD("timer %{public}u does not exist", timerId);
    return;
  }
  released = found->second;
  uint32_t interval = released->interval;
  UTILS_LOGD("deregister timer %{public}u with %{public}u ms interval", timerId, interval);
  auto group = intervalGroups_.find(interval);
  if (group != intervalGroups_.end()) {
    TimerEntryList& entries = group->second;
    auto entry = std::find_if(entries.begin(), entries.end(),
                              [timerId](const TimerEntryPtr& e) { return e->timerId == timerId; });
    if (entry != entries.end()) {
      UTILS_LOGD("erase timer %{public}u.", timerId);
      if ((*entry)->once) {
        reactor_->CancelTimer((*entry)->timerFd);
        fdIntervals_.erase(static_cast<uint32_t>((*entry)->timerFd));
      }
      entries.erase(entry);
    }
    if (entries.empty()) {
      UTILS_LOGD("deregister timer interval: %{public}u.", interval);
      intervalGroups_.erase(group);
      DoUnregister(interval);
    }
  }
  timerEntries_.erase(timerId);
}

uint32_t Timer::DoRegister(const TimerListCallback& callback, uint32_t interval, bool once,
                           int& timerFd) {
  uint32_t result = EVENT_ERR_FAILED;
  try {
    TimerListCallback wrapper = [this, callback](int fd) { DoTimerListCallback(callback, fd); };
    result = reactor_->ScheduleTimer(wrapper, interval, timerFd, once);
  } catch (const std::bad_alloc&) {
    result = EVENT_ERR_FAILED;
  }
  if (result != 0) {
    UTILS_LOGE("ScheduleTimer failed!ret:%{public}d, timerFd:%{public}d", static_cast<int>(result),
               timerFd);
    return result;
  }
  try {
    fdIntervals_[static_cast<uint32_t>(timerFd)] = interval;
  } catch (const std::bad_alloc&) {
    reactor_->CancelTimer(timerFd);
    return EVENT_ERR_FAILED;
  }
  return 0;
}

void Timer::DoUnregister(uint32_t interval) {
  for (const auto& fdInterval : fdIntervals_) {
    if (fdInterval.second == interval) {
      reactor_->CancelTimer(static_cast<int>(fdInterval.first));
    }
  }
}

void Timer::DoTimerListCallback(const TimerListCallback& callback, int timerFd) {
  callback(timerFd);
}

void Timer::OnTimer(int timerFd) {
  uint32_t interval = 0;
  // A copy of shared owners: the entries stay alive while their callbacks run unlocked, even
  // if a callback unregisters them.
  std::vector<TimerEntryPtr> entries;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto fdInterval = fdIntervals_.find(static_cast<uint32_t>(timerFd));
    if (fdInterval == fdIntervals_.end()) {
      return;
    }
    interval = fdInterval->second;
    auto group = intervalGroups_.find(interval);
    if (group == intervalGroups_.end()) {
      return;
    }
    entries.assign(group->second.begin(), group->second.end());
  }
  std::vector<uint32_t> unusedIds;
  for (const auto& entry : entries) {
    if (entry->timerFd != timerFd) {
      continue;
    }
    if (!reactor_->IsLoopStopped() && entry->callback) {
      try {
        entry->callback();
      } catch (...) {
        // The rest of the group still runs, and a once timer is still removed.
        UTILS_LOGE("callback of timer %{public}u threw", entry->timerId);
      }
    }
    if (entry->once) {
      unusedIds.push_back(entry->timerId);
    }
  }
  if (!unusedIds.empty()) {
    EraseUnusedTimerId(interval, unusedIds);
  }
}

void Timer::EraseUnusedTimerId(uint32_t interval, const std::vector<uint32_t>& unusedIds) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto group = intervalGroups_.find(interval);
  if (group == intervalGroups_.end()) {
    return;
  }
  TimerEntryList& entries = group->second;
  for (auto it = entries.begin(); it != entries.end();) {
    const TimerEntryPtr& entry = *it;
    if (std::find(unusedIds.begin(), unusedIds.end(), entry->timerId) == unusedIds.end()) {
      ++it;
      continue;
    }
    reactor_->CancelTimer(entry->timerFd);
    fdIntervals_.erase(static_cast<uint32_t>(entry->timerFd));
    timerEntries_.erase(entry->timerId);
    it = entries.erase(it);
  }
  if (entries.empty()) {
    intervalGroups_.erase(group);
    DoUnregister(interval);
  }
}

int Timer::GetTimerFd(uint32_t interval) {
  auto group = intervalGroups_.find(interval);
  if (group == intervalGroups_.end()) {
    return -1;
  }
  for (const auto& entry : group->second) {
    if (!entry->once) {
      return entry->timerFd;
    }
  }
  return -1;
}

uint32_t Timer::GetValidId(uint32_t id) const {
  if (id == EVENT_ERR_FAILED) {
    return EVENT_ERR_FAILED + 1;
  }
  if (id == MAX_ID) {
    return 1;
  }
  return id;
}

void Timer::MainLoop() {
  t_runningTimer = this;
  prctl(PR_SET_NAME, name_.c_str(), 0, 0, 0);
  bool started = reactor_->StartUp() == EVENT_OK;
  loopState_->MarkStarted();
  if (started) {
    reactor_->RunLoop(timeoutMs_);
  }
  EVENT_TEST_HOOK(loopEnded);
  reactor_->CleanUp();
  t_runningTimer = nullptr;
}

}  // namespace Utils
}  // namespace ZELT
