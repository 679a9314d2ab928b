// SPDX-License-Identifier: Apache-2.0
// timer_internal.h (internal)
//
// What a Timer shares with its loop thread, and the process-wide id counter, which tests set
// near the values ids must never take.
//
//   internal::TimerIdCounter().store(65546);   // the next ids step over 65547
#ifndef ZELT_BASE_EVENT_INTERNAL_TIMER_INTERNAL_H
#define ZELT_BASE_EVENT_INTERNAL_TIMER_INTERNAL_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "event/event_reactor.h"

namespace ZELT {
namespace Utils {
namespace internal {

// The counter every Timer takes its ids from; initially 1.
std::atomic<uint32_t>& TimerIdCounter();

// Owned jointly by a Timer and its loop thread, so that the thread can say it is done with the
// Timer even after it was detached, and the Timer can wait for it without touching a thread
// handle. A Timer destroyed from one of its own callbacks leaves its reactor here: the loop
// thread is still inside it, and frees it when its loop has ended.
struct TimerLoopState {
  EventMutex mutex;
  EventCondition changed;
  bool started = false;   // the loop thread has tried to start the reactor
  int startError = 0;     // why the reactor did not start (an error number), or 0
  bool released = false;  // Setup has let go of the Timer: the loop may run its callbacks
  bool done = false;      // the loop thread will not touch the Timer again
  std::unique_ptr<EventReactor> orphanedReactor;  // used and freed by the loop thread only

  void MarkStarted(int error) {
    std::lock_guard lock(mutex);
    started = true;
    startError = error;
    changed.notify_all();
  }
  void Release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  void WaitReleased() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return released; });
  }
  void MarkDone() {
    std::lock_guard lock(mutex);
    done = true;
    changed.notify_all();
  }
  // The start's error number once the loop thread has tried to start the reactor.
  int WaitStarted() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return started || done; });
    return startError;
  }
  void WaitDone() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return done; });
  }
  bool IsDone() {
    std::lock_guard lock(mutex);
    return done;
  }
};

}  // namespace internal
}  // namespace Utils
}  // namespace ZELT

#endif  // ZELT_BASE_EVENT_INTERNAL_TIMER_INTERNAL_H
