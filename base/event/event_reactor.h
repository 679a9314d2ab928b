// SPDX-License-Identifier: Apache-2.0
/// \file event_reactor.h
///
/// EventReactor runs an event loop over one EventDemultiplexer on the thread that calls RunLoop,
/// and creates and cancels timers. Each timer is a TimerEventHandler: a timerfd on the
/// monotonic clock, armed for an absolute first expiry `interval` ms after scheduling and, unless
/// it is a once timer, repeating every `interval` ms. Each wake-up calls the timer's callback
/// once with the timer's descriptor, however many expiries it missed.
///
///     Utils::EventReactor reactor;
///     reactor.StartUp();
///     int fd = -1;
///     reactor.ScheduleTimer([](int) { Tick(); }, 100, fd, false);  // every 100 ms
///     std::thread loop([&] { reactor.RunLoop(-1); });
///     ...
///     reactor.CancelTimer(fd);   // from any thread, a callback included
///     reactor.StopLoop();        // the loop ends when its current wait returns
///     reactor.WakeLoop();        // ... which this ends at once
///
/// Every callback runs on the loop thread with no reactor lock held. A timer cancelled while the
/// loop thread may still dispatch to it is released once the loop has finished that dispatch,
/// before its next wait, so a callback may cancel its own timer.
#ifndef ZELT_BASE_EVENT_EVENT_REACTOR_H
#define ZELT_BASE_EVENT_EVENT_REACTOR_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "event/event_demultiplexer.h"
#include "event/event_handler.h"
#include "zelt_export.h"

namespace ZELT {
namespace Utils {

class TimerEventHandler;

/// An event loop with timers over one EventDemultiplexer.
class ZELT_EXPORT EventReactor {
 public:
  /// The loop is stopped until StartUp succeeds.
  EventReactor();
  /// Releases every timer (closing its timerfd) and the demultiplexer.
  virtual ~EventReactor();
  EventReactor(const EventReactor&) = delete;
  EventReactor& operator=(const EventReactor&) = delete;

  /// Prepares the demultiplexer and the wake-up descriptor and lets the loop run: EVENT_OK or
  /// the failure's code (the loop stays stopped).
  uint32_t StartUp();
  /// Stops watching every listed timer (the list itself is kept).
  void CleanUp();

  /// Waits (at most `timeout` ms each, -1: no limit) and dispatches until stopped. Returns at
  /// once when the loop is stopped; a StopLoop ends it when the current wait returns.
  void RunLoop(int timeout) const;
  /// Ends RunLoop once its current wait returns; from any thread.
  void StopLoop();
  /// Whether the loop is stopped (before StartUp, after StopLoop).
  bool IsLoopStopped() const { return loopStopped_.load(); }
  /// Ends the loop thread's current wait at once, or its next one if it is not waiting: it
  /// takes no descriptor and no memory, so it works when neither is left. No-op before the
  /// first successful StartUp.
  void WakeLoop();

  ///@{
  /// Forward to the demultiplexer; a null handler or one of another reactor is ignored.
  void UpdateEventHandler(EventHandler* handler);
  void RemoveEventHandler(EventHandler* handler);
  ///@}

  /// Creates, arms and registers a timer; on success writes its descriptor to `timerFd` and
  /// returns EVENT_OK, else returns the failure's code and leaves `timerFd` unchanged.
  uint32_t ScheduleTimer(const std::function<void(int)>& callback, uint32_t interval, int& timerFd,
                         bool once);
  /// Stops watching the timer with this descriptor and releases it (not listed: nothing).
  void CancelTimer(int timerFd);

 private:
  ///@{
  /// Marks the loop thread as possibly holding handlers that a wait returned, or not.
  void EnterDispatch() const;
  void LeaveDispatch() const;
  ///@}

  internal::EventAtomicBool loopStopped_;
  std::unique_ptr<EventDemultiplexer> demultiplexer_;
  mutable std::recursive_mutex mutex_;
  std::list<std::shared_ptr<TimerEventHandler>> timerEventHandlers_;
  /// Where each listed timer stands in timerEventHandlers_, by descriptor, so that a cancel
  /// costs the same however many timers are listed (guarded by mutex_). A listed timer's
  /// descriptor stays open while it is listed, so no two listed timers share one.
  std::unordered_map<int, std::list<std::shared_ptr<TimerEventHandler>>::iterator> timerPositions_;
  ///@{
  /// Timers cancelled while the loop thread was between a wait and the end of its dispatch:
  /// the loop thread releases them once it has left the dispatch (guarded by mutex_).
  mutable bool dispatching_ = false;
  mutable std::list<std::shared_ptr<TimerEventHandler>> retiredTimers_;
  mutable std::thread::id loopThreadId_;
  ///@}
  ///@{
  /// An eventfd watched by the loop: a timer cancelled from another thread while the loop waits
  /// is released when that wait ends, and a stopped loop ends when it ends, so the wait is ended
  /// at once rather than at the next expiry (which, without a wait limit, may never come). -1
  /// until StartUp has made it; written once, before the loop runs, read by any thread.
  internal::EventAtomicInt wakeFd_{-1};
  std::unique_ptr<EventHandler> wakeHandler_;
  ///@}
};

/// One timerfd of a reactor and the callback its expiries run.
class ZELT_EXPORT TimerEventHandler {
 public:
  /// Called with the timer's descriptor on each wake-up.
  using TimerCallback = std::function<void(int)>;

  /// Creates the timerfd (a failure leaves -1, which Initialize reports) and its event handler.
  TimerEventHandler(EventReactor* reactor, uint32_t interval, bool once);
  /// Closes the timerfd.
  ~TimerEventHandler();
  TimerEventHandler(const TimerEventHandler&) = delete;
  TimerEventHandler& operator=(const TimerEventHandler&) = delete;

  /// Arms the timer and starts watching it: EVENT_OK, EVENT_ERR_INVALID or EVENT_ERR_FAILED.
  uint32_t Initialize();
  /// Stops watching it; nothing when it is not watched (never armed, or unwatched already).
  void Uninitialize();
  /// The read callback: takes the expiration count and calls the timer callback once.
  void TimeOut();

  /// Sets the callback the expiries run.
  void SetTimerCallback(const TimerCallback& callback) { callback_ = callback; }
  /// The timerfd, or -1 when it could not be created.
  int GetHandle() const { return timerFd_; }

 private:
  bool once_;
  int timerFd_;
  uint32_t interval_;
  EventReactor* reactor_;
  std::unique_ptr<EventHandler> handler_;
  TimerCallback callback_;
  /// Whether epoll watches timerFd_ through handler_. Unwatching a descriptor that is not
  /// watched would register it again, with no events, and leave it in the table after release.
  bool watched_ = false;
};

}  // namespace Utils
}  // namespace ZELT

#endif  // ZELT_BASE_EVENT_EVENT_REACTOR_H
