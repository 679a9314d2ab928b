// SPDX-License-Identifier: Apache-2.0
// event_sched.h (internal)
//
// The primitives of the timers' protocol in the test build of the event family that runs it
// under the deterministic scheduler of the tests (ZELT_EVENT_SCHED; event_demultiplexer.h
// includes this then, and names the standard types otherwise). The Timer's mutexes,
// condition variables, loop thread and atomics, and the reactor's and the demultiplexer's
// atomics, are the scheduler's: every lock, wait, join and atomic step is a scheduling point.
// event_io.h holds the other half of the seam: the loop's wait and a timer's descriptor.
#ifndef ZELT_BASE_EVENT_INTERNAL_EVENT_SCHED_H
#define ZELT_BASE_EVENT_INTERNAL_EVENT_SCHED_H

#include <cstddef>

#include "sched/sched.h"
#include "sched/sched_sync.h"

namespace ZELT {
namespace Utils {
namespace internal {
using EventMutex = sched::Mutex;
using EventCondition = sched::CondVar;
using EventThread = sched::Thread;
using EventAtomicBool = sched::Atomic<bool>;
using EventAtomicInt = sched::Atomic<int>;

// When the timer loop last read a timer's removed flag (sched::StepNumber; 0: not since the
// test reset it). The loop reads it just before it calls the timer's callback, which then
// may begin after an Unregister that returned meanwhile: that call was decided before. A
// callback that begins late without such a read is a fault.
inline size_t& LastRemovedRead() {
  static size_t step = 0;
  return step;
}

// A timer's removed flag, whose reads the test build notes in LastRemovedRead.
class TimerRemovedFlag {
 public:
  constexpr TimerRemovedFlag(bool v) : flag_(v) {}  // NOLINT(google-explicit-constructor)
  bool load() const {
    const bool v = flag_.load();
    LastRemovedRead() = sched::StepNumber();
    return v;
  }
  void store(bool v, std::memory_order order = std::memory_order_seq_cst) { flag_.store(v, order); }

 private:
  sched::Atomic<bool> flag_;
};
}  // namespace internal
}  // namespace Utils
}  // namespace ZELT

#endif  // ZELT_BASE_EVENT_INTERNAL_EVENT_SCHED_H
