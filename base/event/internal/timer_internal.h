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
#include <mutex>
#include <thread>

namespace ZELT {
namespace Utils {
namespace internal {

// The counter every Timer takes its ids from; initially 1.
std::atomic<uint32_t>& TimerIdCounter();

// Owned jointly by a Timer and its loop thread, so that the thread can say it is done with the
// Timer even after it was detached, and the Timer can wait for it without touching a thread
// handle.
struct TimerLoopState {
  std::mutex mutex;
  std::condition_variable changed;
  std::thread::id loopThreadId;
  bool started = false;  // the loop thread has tried to start the reactor
  bool done = false;     // the loop thread will not touch the Timer again

  void MarkStarted() {
    std::lock_guard<std::mutex> lock(mutex);
    loopThreadId = std::this_thread::get_id();
    started = true;
    changed.notify_all();
  }
  void MarkDone() {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    changed.notify_all();
  }
  void WaitStarted() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return started || done; });
  }
  bool WaitDoneFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [this] { return done; });
  }
  bool IsDone() {
    std::lock_guard<std::mutex> lock(mutex);
    return done;
  }
  bool OnLoopThread() {
    std::lock_guard<std::mutex> lock(mutex);
    return started && loopThreadId == std::this_thread::get_id();
  }
};

}  // namespace internal
}  // namespace Utils
}  // namespace ZELT

#endif  // ZELT_BASE_EVENT_INTERNAL_TIMER_INTERNAL_H
