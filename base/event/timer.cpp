// SPDX-License-Identifier: Apache-2.0
#include "event/timer.h"

#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <new>
#include <system_error>

#include "event/internal/event_io.h"
#include "event/internal/event_test_hooks.h"
#include "event/internal/timer_internal.h"
#include "internal/utils_log.h"

// Two faults a timer service can have, brought back in the scheduler's test build only, so
// that its tests can show that their checks find them: an expiry that runs a timer without
// looking whether it was unregistered since the group was copied (a callback that runs after
// its Unregister returned), and a Shutdown that stops the loop without ending its wait (a loop
// that waits without limit never sees the stop).
#if defined(ZELT_EVENT_SCHED) && defined(ZELT_TIMER_FAULT_NO_REMOVED_CHECK)
#define ZELT_TIMER_NO_REMOVED_CHECK 1
#else
#define ZELT_TIMER_NO_REMOVED_CHECK 0
#endif
#if defined(ZELT_EVENT_SCHED) && defined(ZELT_TIMER_FAULT_SHUTDOWN_WITHOUT_WAKE)
#define ZELT_TIMER_SHUTDOWN_WITHOUT_WAKE 1
#else
#define ZELT_TIMER_SHUTDOWN_WITHOUT_WAKE 0
#endif

namespace ZELT {
namespace Utils {

namespace {
constexpr uint32_t REGISTER_FAILED = EVENT_ERR_FAILED;
constexpr uint32_t MAX_ID = 4294967295U;
constexpr int64_t NS_PER_MS = 1000000;
// An event-system error code is this plus a POSIX error number.
constexpr uint32_t EVENT_ERR_BASE = 65536;
// The Timer whose loop runs on this thread, if any.
thread_local const Timer* t_runningTimer = nullptr;

int64_t MonotonicNs() {
  struct timespec now = {};
  internal::MonotonicTime(&now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
}  // namespace

namespace internal {
std::atomic<uint32_t>& TimerIdCounter() {
  static std::atomic<uint32_t> counter{1};
  return counter;
}
}  // namespace internal

Timer::Timer(const std::string& name, int timeoutMs)
    : name_(name),
      timeoutMs_(timeoutMs),
      reactor_(std::make_unique<EventReactor>()),
      destroyed_(std::make_shared<internal::EventAtomicBool>(false)) {}

Timer::~Timer() {
  if (t_runningTimer == this) {
    // Destroyed from one of its own callbacks: the loop thread is inside this Timer's reactor
    // and may have more of its expiries to dispatch in the same batch. The thread gets the
    // reactor, ends its loop and frees it; the callbacks it still calls find the Timer gone
    // and return at once. Waiting for the loop thread here would wait for ourselves.
    destroyed_->store(true);
    reactor_->StopLoop();
    loopState_->orphanedReactor = std::move(reactor_);
    if (loopThread_.joinable()) {
      loopThread_.detach();
    }
    t_runningTimer = nullptr;
    return;
  }
  std::lock_guard lifecycle(lifecycleMutex_);
  std::shared_ptr<internal::TimerLoopState> state = loopState_;
  if (state == nullptr) {
    return;  // never set up: no loop thread
  }
  // The owner may have left the loop running, or detached a thread that still ends its last
  // batch: stop it and end its wait through the reactor's wake-up descriptor, which needs no
  // new descriptor (descriptors running out is when services get torn down), then wait until
  // the thread is done with this object.
  reactor_->StopLoop();
  reactor_->WakeLoop();
  state->WaitDone();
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
  std::shared_ptr<internal::TimerLoopState> state;
  {
    std::lock_guard lifecycle(lifecycleMutex_);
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
      state = loopState_;
      loopThread_ = internal::EventThread([this, state] {
        MainLoop();
        // The reactor of a Timer destroyed from a callback, freed once its loop has ended.
        state->orphanedReactor.reset();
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
    int error = state->WaitStarted();
    if (error != 0) {
      // No epoll instance or no wake-up descriptor: no timer would ever run. The loop thread
      // ends by itself; a later Setup may try again.
      loopThread_.join();
      loopState_ = nullptr;
      UTILS_LOGE("Setup: the reactor of timer %{public}s cannot start, error %{public}d",
                 name_.c_str(), error);
      return static_cast<uint32_t>(error);
    }
  }
  // Only now may the loop run callbacks: one of them may destroy this object, of which nothing
  // is touched after this line (the state is shared with the loop thread).
  state->Release();
  return 0;
}

void Timer::Shutdown(bool useJoin) {
  std::unique_lock lifecycle(lifecycleMutex_, std::defer_lock);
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
  // The loop may wait without limit, or for an expiry far away or that never comes (a spent
  // 0 ms timer): end its wait now rather than at the next expiry.
#if !ZELT_TIMER_SHUTDOWN_WITHOUT_WAKE
  reactor_->WakeLoop();
#endif
  if (timeoutMs_ < 0) {
    std::lock_guard lock(mutex_);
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
  // the callback returns. Nor does it detach it, since the callback may go on using what its
  // owner holds: the owner's own Shutdown, or the destructor, still collects the thread.
  if (loopThread_.get_id() == std::this_thread::get_id()) {
    return;
  }
  if (useJoin) {
    loopThread_.join();
  } else {
    loopThread_.detach();
  }
}

uint32_t Timer::Register(const TimerCallback& callback, uint32_t interval, bool once) {
  std::lock_guard lock(mutex_);
  // Read before any timerfd is armed, so that a timer's first due time is never later than
  // the first expiry of a timerfd made for it.
  const int64_t firstDue = MonotonicNs() + static_cast<int64_t>(interval) * NS_PER_MS;
  // A 0 ms timerfd expires once and is then disarmed: a later 0 ms timer that joined it would
  // never run, so each gets its own.
  const bool shares = !once && interval != 0;
  int timerFd = shares ? GetTimerFd(interval) : -1;
  bool madeTimerFd = false;
  uint32_t timerId = 0;
  try {
    if (timerFd == -1) {
      std::shared_ptr<internal::EventAtomicBool> destroyed = destroyed_;
      uint32_t result = DoRegister(
          [this, destroyed](int fd) {
            if (!destroyed->load()) {
              OnTimer(fd);
            }
          },
          interval, once, timerFd);
      if (result != 0) {
        UTILS_LOGE("do register interval timer %{public}d failed, return %{public}u",
                   static_cast<int>(interval), result);
        return REGISTER_FAILED;
      }
      madeTimerFd = true;
    }
    // The entry and its list node are made before it is recorded anywhere, so that running out
    // of memory leaves nothing half recorded.
    // Elements of an unordered map stay where they are when it grows.
    SharedTimerFd* shared = nullptr;
    if (shares) {
      shared = &sharedTimerFds_.try_emplace(interval, SharedTimerFd{0, -1}).first->second;
    }
    TimerEntryPtr entry = std::make_shared<TimerEntry>(interval, callback, once, timerFd, firstDue);
    TimerEntryList node;
    node.push_back(std::move(entry));
    TimerEntryList& group = intervalGroups_[interval];
    timerId = TakeTimerId();
    node.back()->timerId = timerId;
    node.back()->position = node.begin();  // still valid once spliced into the group
    if (once || interval == 0) {
      ownTimerFds_.emplace(timerFd, node.back());
    }
    // Ids mostly grow, so the end is the usual place of a new one: found without a search.
    timerEntries_.emplace_hint(timerEntries_.end(), timerId, node.back());
    group.splice(group.end(), node);
    if (!groupSnapshots_.empty()) {
      groupSnapshots_.erase(interval);
    }
    if (shares) {
      ++shared->timers;
      shared->timerFd = timerFd;
    }
  } catch (const std::bad_alloc&) {
    UTILS_LOGE("Register: out of memory for a timer of %{public}u ms", interval);
    auto shared = sharedTimerFds_.find(interval);
    if (shared != sharedTimerFds_.end() && shared->second.timers == 0) {
      sharedTimerFds_.erase(shared);
    }
    auto group = intervalGroups_.find(interval);
    if (group != intervalGroups_.end() && group->second.empty()) {
      intervalGroups_.erase(group);
    }
    if (madeTimerFd) {
      ownTimerFds_.erase(timerFd);  // a new descriptor: any entry for it is this one's
      reactor_->CancelTimer(timerFd);
      EraseFdInterval(static_cast<uint32_t>(timerFd));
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
    // An id above every one held is free without a search; ids mostly grow.
    while (!timerEntries_.empty() && id <= timerEntries_.rbegin()->first &&
           timerEntries_.count(id) != 0) {
      id = GetValidId(id + 1);
    }
    EVENT_TEST_HOOK(idChosen, id);
    if (counter.compare_exchange_weak(current, id + 1)) {
      return id;
    }
  }
}

void Timer::Unregister(uint32_t timerId) {
  // Declared before the lock: the entry, and the caller's callback in it, are let go after the
  // lock, since what the callback holds may use this service from its destructor.
  TimerEntryPtr released;
  std::lock_guard lock(mutex_);
  auto found = timerEntries_.find(timerId);
  if (found == timerEntries_.end()) {
    UTILS_LOGD("timer %{public}u does not exist", timerId);
    return;
  }
  // Out of the id map at once, its owner moved rather than copied: nothing below looks the id
  // up.
  released = std::move(timerEntries_.extract(found).mapped());
  released->removed.store(true, std::memory_order_release);
  uint32_t interval = released->interval;
  UTILS_LOGD("deregister timer %{public}u with %{public}u ms interval", timerId, interval);
  auto group = intervalGroups_.find(interval);
  if (group != intervalGroups_.end()) {
    TimerEntryList& entries = group->second;
    // A registered entry is always in its interval's group, where its position says.
    UTILS_LOGD("erase timer %{public}u.", timerId);
    // A once timer's timerfd, and a 0 ms timer's, is its own.
    if (released->once || released->interval == 0) {
      ownTimerFds_.erase(released->timerFd);
      reactor_->CancelTimer(released->timerFd);
      EraseFdInterval(static_cast<uint32_t>(released->timerFd));
    }
    if (!released->once && released->interval != 0) {
      ForgetSharedTimer(interval);
    }
    entries.erase(released->position);  // `released` keeps the entry until after the lock
    if (!groupSnapshots_.empty()) {
      groupSnapshots_.erase(interval);
    }
    if (entries.empty()) {
      UTILS_LOGD("deregister timer interval: %{public}u.", interval);
      intervalGroups_.erase(group);
      DoUnregister(interval);
    }
  }
}

uint32_t Timer::DoRegister(const TimerListCallback& callback, uint32_t interval, bool once,
                           int& timerFd) {
  uint32_t result = EVENT_ERR_FAILED;
  try {
    std::shared_ptr<internal::EventAtomicBool> destroyed = destroyed_;
    TimerListCallback wrapper = [this, callback, destroyed](int fd) {
      if (!destroyed->load()) {
        DoTimerListCallback(callback, fd);
      }
    };
    result = reactor_->ScheduleTimer(wrapper, interval, timerFd, once);
  } catch (const std::bad_alloc&) {
    UTILS_LOGE("DoRegister: out of memory for a timer of %{public}u ms", interval);
    result = EVENT_ERR_FAILED;
  }
  if (result != 0) {
    UTILS_LOGE("ScheduleTimer failed!ret:%{public}d, timerFd:%{public}d", static_cast<int>(result),
               timerFd);
    return result;
  }
  try {
    SetFdInterval(static_cast<uint32_t>(timerFd), interval);
  } catch (const std::bad_alloc&) {
    UTILS_LOGE("DoRegister: out of memory for timerfd %{public}d", timerFd);
    reactor_->CancelTimer(timerFd);
    return EVENT_ERR_FAILED;
  }
  return 0;
}

void Timer::DoUnregister(uint32_t interval) {
  // Every descriptor fdIntervals_ gives this interval, in descriptor order.
  auto fds = intervalFds_.find(interval);
  if (fds == intervalFds_.end()) {
    return;
  }
  for (uint32_t fd : fds->second) {
    reactor_->CancelTimer(static_cast<int>(fd));
  }
}

void Timer::SetFdInterval(uint32_t timerFd, uint32_t interval) {
  std::set<uint32_t>& fds = intervalFds_[interval];
  bool added = false;
  try {
    added = fds.insert(timerFd).second;
    auto recorded = fdIntervals_.emplace(timerFd, interval);
    if (!recorded.second && recorded.first->second != interval) {
      // The descriptor number was another interval's timerfd before.
      auto previous = intervalFds_.find(recorded.first->second);
      if (previous != intervalFds_.end()) {
        previous->second.erase(timerFd);
        if (previous->second.empty()) {
          intervalFds_.erase(previous);
        }
      }
      recorded.first->second = interval;
    }
  } catch (const std::bad_alloc&) {
    if (added) {
      fds.erase(timerFd);
    }
    if (fds.empty()) {
      intervalFds_.erase(interval);
    }
    throw;
  }
}

void Timer::ForgetSharedTimer(uint32_t interval) {
  auto shared = sharedTimerFds_.find(interval);
  if (shared != sharedTimerFds_.end() && --shared->second.timers == 0) {
    sharedTimerFds_.erase(shared);
  }
}

void Timer::EraseFdInterval(uint32_t timerFd) {
  auto recorded = fdIntervals_.find(timerFd);
  if (recorded == fdIntervals_.end()) {
    return;
  }
  auto fds = intervalFds_.find(recorded->second);
  if (fds != intervalFds_.end()) {
    fds->second.erase(timerFd);
    if (fds->second.empty()) {
      intervalFds_.erase(fds);
    }
  }
  fdIntervals_.erase(recorded);
}

void Timer::DoTimerListCallback(const TimerListCallback& callback, int timerFd) {
  callback(timerFd);
}

void Timer::OnTimer(int timerFd) {
  uint32_t interval = 0;
  // Shared owners, taken under the lock: the entries stay alive while their callbacks run
  // unlocked, even if a callback unregisters them. A timerfd that triggers one entry only gets
  // it alone; a shared one gets the group's copy, which changes to the group do not touch.
  std::vector<TimerEntryPtr> own;
  std::shared_ptr<const std::vector<TimerEntryPtr>> snapshot;
  // A callback may destroy this Timer; what is read after each callback tells.
  std::shared_ptr<internal::EventAtomicBool> destroyed = destroyed_;
  {
    std::lock_guard lock(mutex_);
    auto fdInterval = fdIntervals_.find(static_cast<uint32_t>(timerFd));
    if (fdInterval == fdIntervals_.end()) {
      return;
    }
    interval = fdInterval->second;
    auto group = intervalGroups_.find(interval);
    if (group == intervalGroups_.end()) {
      return;
    }
    auto single = ownTimerFds_.find(timerFd);
    if (single != ownTimerFds_.end()) {
      own.push_back(single->second);
    } else {
      std::shared_ptr<const std::vector<TimerEntryPtr>>& copy = groupSnapshots_[interval];
      if (copy == nullptr) {
        copy = std::make_shared<const std::vector<TimerEntryPtr>>(group->second.begin(),
                                                                  group->second.end());
      }
      snapshot = copy;
    }
  }
  const std::vector<TimerEntryPtr>& entries = snapshot != nullptr ? *snapshot : own;
  const int64_t now = MonotonicNs();
  std::vector<uint32_t> unusedIds;
  // A large group's entries lie apart on the heap: ask for those a few calls ahead while the
  // callbacks before them run, rather than waiting on each in turn.
  constexpr size_t PREFETCH_AHEAD = 16;
  const size_t count = entries.size();
  for (size_t i = 0; i < count; ++i) {
    if (i + PREFETCH_AHEAD < count) {
      const char* ahead = reinterpret_cast<const char*>(entries[i + PREFETCH_AHEAD].get());
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + sizeof(TimerEntry) - 1);
    }
    const TimerEntryPtr& entry = entries[i];
    if (entry->timerFd != timerFd) {
      continue;
    }
    // A repeating timer that joined the group's timerfd within a period is not due at this
    // expiry yet. (A once timer's timerfd is its own and expires only when it is due.)
    if (!entry->once && now < entry->firstDue) {
      continue;
    }
    // Unregistered since the copy was taken: neither run nor erased again.
#if !ZELT_TIMER_NO_REMOVED_CHECK
    if (entry->removed.load()) {
      continue;
    }
#endif
    if (!reactor_->IsLoopStopped() && entry->callback) {
      try {
        entry->callback();
      } catch (...) {
        // The rest of the group still runs, and a once timer is still removed.
        UTILS_LOGE("callback of timer %{public}u threw", entry->timerId);
      }
      if (destroyed->load()) {
        return;  // nothing of the Timer is left to touch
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
  std::lock_guard lock(mutex_);
  auto group = intervalGroups_.find(interval);
  if (group == intervalGroups_.end()) {
    return;
  }
  TimerEntryList& entries = group->second;
  auto erase = [this, &entries](TimerEntryList::iterator position) {
    const TimerEntryPtr& entry = *position;
    entry->removed.store(true);
    if (entry->once || entry->interval == 0) {
      ownTimerFds_.erase(entry->timerFd);
    }
    reactor_->CancelTimer(entry->timerFd);
    EraseFdInterval(static_cast<uint32_t>(entry->timerFd));
    if (!entry->once && entry->interval != 0) {
      ForgetSharedTimer(entry->interval);
    }
    timerEntries_.erase(entry->timerId);
    groupSnapshots_.erase(entry->interval);
    return entries.erase(position);
  };
  if (unusedIds.size() == 1) {
    // An expiry's once timer: found by its id rather than by walking the group.
    auto found = timerEntries_.find(unusedIds.front());
    if (found != timerEntries_.end() && found->second->interval == interval) {
      erase(found->second->position);
    }
  } else {
    for (auto it = entries.begin(); it != entries.end();) {
      if (std::find(unusedIds.begin(), unusedIds.end(), (*it)->timerId) == unusedIds.end()) {
        ++it;
      } else {
        it = erase(it);
      }
    }
  }
  if (entries.empty()) {
    intervalGroups_.erase(group);
    DoUnregister(interval);
  }
}

int Timer::GetTimerFd(uint32_t interval) {
  if (interval != 0) {
    // Every repeating timer of the group is on the timerfd of its first one.
    auto shared = sharedTimerFds_.find(interval);
    return shared != sharedTimerFds_.end() ? shared->second.timerFd : -1;
  }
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
  // Read now: a callback may destroy this Timer while the loop runs, handing the reactor to
  // the loop state, and after RunLoop nothing of the Timer itself may be touched.
  std::shared_ptr<internal::TimerLoopState> state = loopState_;
  EventReactor* reactor = reactor_.get();
  const int timeoutMs = timeoutMs_;
  t_runningTimer = this;
  prctl(PR_SET_NAME, name_.c_str(), 0, 0, 0);
  errno = 0;
  uint32_t result = reactor->StartUp();
  int error = 0;
  if (result != EVENT_OK) {
    // The system's error number; else the one the reactor's result code carries.
    error = errno > 0 ? errno : static_cast<int>(result - EVENT_ERR_BASE);
  }
  state->MarkStarted(error);
  if (result == EVENT_OK) {
    // Timers already due would otherwise run while Setup still uses the object.
    state->WaitReleased();
    reactor->RunLoop(timeoutMs);
  }
  EVENT_TEST_HOOK(loopEnded);
  reactor->CleanUp();
  t_runningTimer = nullptr;
}

}  // namespace Utils
}  // namespace ZELT
