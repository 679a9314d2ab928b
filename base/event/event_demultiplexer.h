// SPDX-License-Identifier: Apache-2.0
/// \file event_demultiplexer.h
///
/// EventDemultiplexer owns one epoll instance and a table from descriptor to handler. It turns
/// the handlers' wanted events into level-triggered epoll registrations and, in Polling, waits
/// for readiness and calls each ready handler's HandleEvents on the calling thread.
///
///     Utils::EventDemultiplexer demux;
///     Utils::EventHandler handler(fd, nullptr);
///     demux.UpdateEventHandler(&handler);   // registers fd (wanted set empty: hang-up and errors)
///     demux.Polling(100);                   // one wait of at most 100 ms, then dispatch
///     demux.RemoveEventHandler(&handler);
///
/// One bit is delivered per ready descriptor and wait: hang-up without data, else error, else
/// readable, else writable. A descriptor readable and writable at once is reported readable.
/// Registration may be called from any thread; Polling holds no lock while waiting or
/// dispatching, so callbacks may register and unregister handlers.
#ifndef ZELT_BASE_EVENT_EVENT_DEMULTIPLEXER_H
#define ZELT_BASE_EVENT_EVENT_DEMULTIPLEXER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "event/event_handler.h"
#include "zelt_export.h"

#ifdef ZELT_EVENT_SCHED
// The test build that runs the timers under a deterministic scheduler: every lock, wait, join
// and atomic step of their protocol is a scheduling point.
#include "event/internal/event_sched.h"
#else
namespace ZELT {
namespace Utils {
namespace internal {
///@{
/// The primitives of the timers' protocol, named once so that the test build above can swap
/// them for the scheduler's (an atomic gets one name per type: an alias template would be
/// described as one type for every instance in the library's ABI).
using EventMutex = std::mutex;
using EventCondition = std::condition_variable;
using EventThread = std::thread;
using EventAtomicBool = std::atomic<bool>;
using EventAtomicInt = std::atomic<int>;
using TimerRemovedFlag = std::atomic<bool>;
///@}
}  // namespace internal
}  // namespace Utils
}  // namespace ZELT
#endif

namespace ZELT {
namespace Utils {

/// Waits on one epoll instance and dispatches readiness to the registered handlers.
class ZELT_EXPORT EventDemultiplexer {
 public:
  /// Creates the epoll instance at once; a failure leaves it closed (StartUp retries).
  EventDemultiplexer();
  /// Closes the epoll instance; the handlers and their descriptors stay with their owners.
  virtual ~EventDemultiplexer();
  EventDemultiplexer(const EventDemultiplexer&) = delete;
  EventDemultiplexer& operator=(const EventDemultiplexer&) = delete;

  /// Makes sure the epoll instance exists: EVENT_OK, or EVENT_ERR_BADF when it cannot be made.
  uint32_t StartUp();
  /// Closes the epoll instance; registrations fail until StartUp is called again.
  void CleanUp();

  /// Registers, re-registers or (for an empty wanted set) unregisters the handler. Another
  /// handler registered for the same descriptor gives EVENT_ERR_FAILED; a null handler
  /// EVENT_ERR_INVALID; a refused system call EVENT_ERR_FAILED (and nothing is recorded).
  uint32_t UpdateEventHandler(EventHandler* handler);
  /// Unregisters the handler's descriptor; EVENT_OK when it was not registered.
  uint32_t RemoveEventHandler(EventHandler* handler);

  /// One wait of at most `timeout` ms (-1: no limit, 0: return at once), then dispatch.
  void Polling(int timeout);

  /// One epoll_ctl call (EPOLL_CTL_ADD, EPOLL_CTL_DEL or EPOLL_CTL_MOD) for the handler.
  uint32_t Update(int operation, EventHandler* handler);

  /// Wanted set (0 to 3) to epoll bits; a larger value logs and gives EVENT_ERR_FAILED.
  static uint32_t Reactor2Epoll(uint32_t reactorEvent);
  /// The epoll bits of one ready descriptor to the one event bit delivered (or 0).
  static uint32_t Epoll2Reactor(uint32_t epollEvents);

 private:
  int epollFd_;
  internal::EventAtomicInt maxEvents_;
  std::recursive_mutex mutex_;
  std::map<int, EventHandler*> eventHandlers_;
};

}  // namespace Utils
}  // namespace ZELT

#endif  // ZELT_BASE_EVENT_EVENT_DEMULTIPLEXER_H
