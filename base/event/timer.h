// SPDX-License-Identifier: Apache-2.0
/// \file timer.h
///
/// Timer is a timer service with a loop thread of its own. Callers register callbacks that run
/// once or every given number of milliseconds and get an id back; they unregister by id. Every
/// callback runs on the loop thread, named after the service, with no lock held, so a callback
/// may register and unregister timers, its own included.
///
///     Utils::Timer timer("heartbeat", 1000);   // loop thread name, wait limit in ms (-1: none)
///     timer.Setup();                           // 0, or an error number when no thread can start
///     uint32_t id = timer.Register([] { Beat(); }, 100, false);   // every 100 ms
///     timer.Register([] { Once(); }, 500, true);                  // once, in 500 ms
///     ...
///     timer.Unregister(id);
///     timer.Shutdown(true);                    // stop the loop and join its thread
///
/// Repeating timers of one interval share one timerfd and run in registration order on each of
/// its expiries, each from the first expiry at or after its own first due time; each once timer,
/// and each repeating timer of 0 ms (which runs once), gets a timerfd of its own, and a once timer
/// is removed after it has run. Register returns EVENT_ERR_FAILED (65547) when no timerfd can be
/// set up and watched; ids never take that value, 0 or 4294967295. A negative wait limit means no
/// limit. Shutdown ends the loop's wait at once: it waits only for a callback still running. The
/// destructor stops a loop the owner left running and, after a detaching Shutdown, waits until
/// the loop thread has finished with the object; a callback may destroy its own service.
#ifndef ZELT_BASE_EVENT_TIMER_H
#define ZELT_BASE_EVENT_TIMER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "event/event_reactor.h"
#include "zelt_export.h"

namespace ZELT {
namespace Utils {

namespace internal {
struct TimerLoopState;
}  // namespace internal

/// A timer service with its own loop thread; see timer.h.
class ZELT_EXPORT Timer {
 public:
  /// A registered callback: run on the loop thread on each expiry.
  using TimerCallback = std::function<void()>;
  /// The callback of a timerfd: called with its descriptor.
  using TimerListCallback = std::function<void(int)>;

  /// Stores the loop thread's name and the reactor's wait limit; starts no thread.
  Timer(const std::string& name, int timeoutMs);
  /// Stops a loop still running and waits until its thread has finished with the object.
  virtual ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  /// Starts the loop thread and returns once it has started its reactor: 0, or the system's
  /// error number when the thread cannot be created or the reactor cannot start (no epoll
  /// instance; the loop thread has then ended). Called once per object: EALREADY while a loop
  /// thread still runs and after one has run.
  virtual uint32_t Setup();
  /// Stops the loop and joins (`useJoin`) or detaches the loop thread. From a callback it only
  /// stops the loop, which ends when the callback returns: the thread is left for the owner's
  /// Shutdown or the destructor to collect, which wait for the callback.
  virtual void Shutdown(bool useJoin);

  /// Returns the new timer's id, or EVENT_ERR_FAILED when no timerfd could be set up.
  uint32_t Register(const TimerCallback& callback, uint32_t interval, bool once);
  /// Removes the timer; an unknown id does nothing. Its callback may still be running.
  void Unregister(uint32_t timerId);

 protected:
  /// Creates and registers a timerfd for `interval`; 0 or the reactor's result code.
  virtual uint32_t DoRegister(const TimerListCallback& callback, uint32_t interval, bool once,
                              int& timerFd);
  /// Cancels every timerfd created for `interval`.
  virtual void DoUnregister(uint32_t interval);
  /// Runs, on the loop thread, the entries triggered by an expiry of `timerFd`.
  void OnTimer(int timerFd);
  /// Calls callback with timerFd (on the loop thread).
  void DoTimerListCallback(const TimerListCallback& callback, int timerFd);
  /// The timerfd of the group's first repeating entry, or -1.
  int GetTimerFd(uint32_t interval);
  /// Removes the entries listed in unusedIds (once timers that have run) from the group of
  /// interval, cancelling their timerfds.
  void EraseUnusedTimerId(uint32_t interval, const std::vector<uint32_t>& unusedIds);
  /// Keeps ids away from the error value and from the largest value.
  uint32_t GetValidId(uint32_t id) const;
  /// The loop thread's body: names the thread, starts the reactor and runs its loop until stopped.
  void MainLoop();

 private:
  struct TimerEntry;
  using TimerEntryPtr = std::shared_ptr<TimerEntry>;
  using TimerEntryList = std::list<TimerEntryPtr>;
  struct TimerEntry {
    TimerEntry(uint32_t intervalMs, const TimerCallback& call, bool runsOnce, int fd, int64_t dueNs)
        : timerId(0),
          interval(intervalMs),
          callback(call),
          once(runsOnce),
          timerFd(fd),
          firstDue(dueNs) {}

    uint32_t timerId;
    uint32_t interval;
    TimerCallback callback;
    bool once;
    int timerFd;
    /// CLOCK_MONOTONIC, ns: registration time plus the interval. An expiry of a timerfd shared
    /// since before then does not run the entry yet.
    int64_t firstDue;
    /// Where the entry stands in its interval's group while it is registered, so that removing
    /// it costs the same however many timers the group holds.
    TimerEntryList::iterator position{};
    /// Set under mutex_ when the entry is unregistered or erased. An expiry walks a copy of the
    /// group taken before, and reads this before each call: a timer unregistered meanwhile,
    /// from an earlier callback or another thread, is not called again.
    internal::TimerRemovedFlag removed{false};
  };

  /// Takes the next id from the process-wide counter that no timer of this object holds.
  uint32_t TakeTimerId();
  void EndLoopThread(bool useJoin);
  /// Change fdIntervals_ and intervalFds_ together. SetFdInterval may throw std::bad_alloc,
  /// which leaves both unchanged.
  void SetFdInterval(uint32_t timerFd, uint32_t interval);
  void EraseFdInterval(uint32_t timerFd);
  /// Counts a repeating entry of `interval` out of sharedTimerFds_.
  void ForgetSharedTimer(uint32_t interval);

  std::map<uint32_t, TimerEntryList> intervalGroups_;
  std::map<uint32_t, TimerEntryPtr> timerEntries_;
  std::string name_;
  int timeoutMs_;
  internal::EventThread loopThread_;
  std::unique_ptr<EventReactor> reactor_;
  std::map<uint32_t, uint32_t> fdIntervals_;
  /// The same descriptors by interval, in descriptor order, so that cancelling an interval's
  /// timerfds does not walk those of every other interval (guarded by mutex_).
  std::unordered_map<uint32_t, std::set<uint32_t>> intervalFds_;
  /// The entry of each timerfd that triggers one entry only (a once timer's, a 0 ms timer's),
  /// so that its expiry does not walk its whole group (guarded by mutex_).
  std::unordered_map<int, TimerEntryPtr> ownTimerFds_;
  ///@{
  /// The repeating timers of each interval other than 0 share one timerfd: how many are
  /// registered and which timerfd it is, so that a new one finds it without walking the group
  /// past its once timers (guarded by mutex_; an interval with none has no entry).
  struct SharedTimerFd {
    size_t timers;
    int timerFd;
  };
  std::unordered_map<uint32_t, SharedTimerFd> sharedTimerFds_;
  ///@}
  ///@{
  /// A copy of each group that an expiry of its shared timerfd walks, made by the first expiry
  /// after the group changed and shared by the expiries after it, so that an expiry does not
  /// copy the group each time (guarded by mutex_; dropped whenever the group changes).
  std::unordered_map<uint32_t, std::shared_ptr<const std::vector<TimerEntryPtr>>> groupSnapshots_;
  internal::EventMutex mutex_;
  ///@}
  /// Serialises Setup, Shutdown and the destructor; taken before mutex_.
  internal::EventMutex lifecycleMutex_;
  /// Shared with the loop thread, which marks in it that it has started and that it is done
  /// with this object; it outlives the object when the thread was detached.
  std::shared_ptr<internal::TimerLoopState> loopState_;
  /// Set when the Timer is destroyed from one of its callbacks; held by every callback given to
  /// the reactor, which the loop thread may still call in the same batch, after the Timer is gone.
  std::shared_ptr<internal::EventAtomicBool> destroyed_;
};

}  // namespace Utils
}  // namespace ZELT

#endif  // ZELT_BASE_EVENT_TIMER_H
