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
/// its expiries; each once timer gets a timerfd of its own and is removed after it has run.
/// Register returns EVENT_ERR_FAILED (65547) when no timerfd can be set up; ids never take that
/// value, 0 or 4294967295. Shutdown may wait up to the next expiry or the wait limit. The
/// destructor stops a loop the owner left running and, after a detaching Shutdown, waits until
/// the loop thread has finished with the object.
#ifndef ZELT_BASE_EVENT_TIMER_H
#define ZELT_BASE_EVENT_TIMER_H

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
  /// error number when the thread cannot be created. Called once per object: EALREADY while a
  /// loop thread still runs and after one has run.
  virtual uint32_t Setup();
  /// Stops the loop and joins (`useJoin`) or detaches the loop thread. From a callback it never
  /// waits for its own thread: it detaches it, or only stops the loop while another thread is in
  /// Shutdown or the destructor (which then collects the thread).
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
  struct TimerEntry {
    uint32_t timerId;
    uint32_t interval;
    TimerCallback callback;
    bool once;
    int timerFd;
  };
  using TimerEntryPtr = std::shared_ptr<TimerEntry>;
  using TimerEntryList = std::list<TimerEntryPtr>;

  /// Takes the next id from the process-wide counter that no timer of this object holds.
  uint32_t TakeTimerId();
  void EndLoopThread(bool useJoin);

  std::map<uint32_t, TimerEntryList> intervalGroups_;
  std::map<uint32_t, TimerEntryPtr> timerEntries_;
  std::string name_;
  int timeoutMs_;
  std::thread loopThread_;
  std::unique_ptr<EventReactor> reactor_;
  std::map<uint32_t, uint32_t> fdIntervals_;
  std::mutex mutex_;
  /// Serialises Setup, Shutdown and the destructor; taken before mutex_.
  std::mutex lifecycleMutex_;
  /// Shared with the loop thread, which marks in it that it has started and that it is done
  /// with this object; it outlives the object when the thread was detached.
  std::shared_ptr<internal::TimerLoopState> loopState_;
};

}  // namespace Utils
}  // namespace ZELT

#endif  // ZELT_BASE_EVENT_TIMER_H
