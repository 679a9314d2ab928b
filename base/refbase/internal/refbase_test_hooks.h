// SPDX-License-Identifier: Apache-2.0
// refbase_test_hooks.h (internal)
//
// Scheduling points inside the counting, for tests that must force an interleaving whose
// window is a few instructions wide (random stress does not find such races). They exist only
// in the build of the counting that the tests link (ZELT_REFBASE_TEST_HOOKS defined): in the
// module the points expand to nothing, so the shipped hot paths carry no load or branch.
//
//   internal::g_beforeWeakDecrement.store(&Pause);  // Pause(counter) runs on the dropping
//   handle = nullptr;                               // thread, just before its decrement
//   internal::g_beforeWeakDecrement.store(nullptr);
//
// g_atomicStep is called before every atomic step of the counting, with a short name of the
// step, so that a test scheduler can run the threads one step at a time in an order it picks;
// g_counterFreed is called when a counter is destroyed, so that it can tell a step on a freed
// counter before the step is made.
#ifndef ZELT_BASE_REFBASE_INTERNAL_REFBASE_TEST_HOOKS_H
#define ZELT_BASE_REFBASE_INTERNAL_REFBASE_TEST_HOOKS_H

#ifdef ZELT_REFBASE_TEST_HOOKS

#include <atomic>

namespace ZELT {

class RefCounter;

namespace internal {

using RefCounterHook = void (*)(RefCounter* counter);
using RefCounterStepHook = void (*)(RefCounter* counter, const char* step);

// Called on the dropping thread just before a reference drop's weak decrement (of a weak
// handle's last reference, or of a strong reference's weak part). Null: no call.
extern std::atomic<RefCounterHook> g_beforeWeakDecrement;
// Called on the dropping thread just before a strong drop's strong decrement. A strong drop
// reaches both points; the second it reaches opens the window between its two decrements.
extern std::atomic<RefCounterHook> g_beforeStrongDecrement;
// Called before every atomic load, store or read-modify-write of a counter's fields.
extern std::atomic<RefCounterStepHook> g_atomicStep;
// Called by the counter's destructor.
extern std::atomic<RefCounterHook> g_counterFreed;

}  // namespace internal
}  // namespace ZELT

#define ZELT_REFBASE_SCHEDULING_POINT(hook, counter)            \
  do {                                                          \
    ::ZELT::internal::RefCounterHook zeltHook_ = (hook).load(); \
    if (zeltHook_ != nullptr) {                                 \
      zeltHook_(counter);                                       \
    }                                                           \
  } while (0)

#define ZELT_REFBASE_STEP(counter, step)                                                    \
  do {                                                                                      \
    ::ZELT::internal::RefCounterStepHook zeltStep_ = ::ZELT::internal::g_atomicStep.load(); \
    if (zeltStep_ != nullptr) {                                                             \
      zeltStep_(counter, step);                                                             \
    }                                                                                       \
  } while (0)

#else

#define ZELT_REFBASE_SCHEDULING_POINT(hook, counter) ((void)0)
#define ZELT_REFBASE_STEP(counter, step) ((void)0)

#endif  // ZELT_REFBASE_TEST_HOOKS

#endif  // ZELT_BASE_REFBASE_INTERNAL_REFBASE_TEST_HOOKS_H
