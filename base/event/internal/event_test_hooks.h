// SPDX-License-Identifier: Apache-2.0
// event_test_hooks.h (internal)
//
// Points where the event family's tests stop a thread to force an interleaving that stress
// would only hit by luck: the moment between a wait and its dispatch, the moment before a
// wait, the moment a timer's loop thread has left its loop but still uses the timer, and the
// moment a Timer has chosen an id and not yet taken it from the shared counter.
//
// The hooks exist only in the build made for those tests (VARNEL_EVENT_TEST_HOOKS); in the
// shipped library every EVENT_TEST_HOOK expands to nothing.
//
//   internal::g_eventTestHooks.afterWait = [](int count) { ... };   // test code
//   EVENT_TEST_HOOK(afterWait, n);                                   // library code
#ifndef ZELT_BASE_EVENT_INTERNAL_EVENT_TEST_HOOKS_H
#define ZELT_BASE_EVENT_INTERNAL_EVENT_TEST_HOOKS_H

#ifdef VARNEL_EVENT_TEST_HOOKS

#include <atomic>
#include <cstdint>

namespace ZELT {
namespace Utils {
namespace internal {

struct EventTestHooks {
  // On the polling thread, after a wait returned `count` records and before any is dispatched.
  std::atomic<void (*)(int count)> afterWait{nullptr};
  // On the reactor's loop thread, before each wait.
  std::atomic<void (*)()> beforeWait{nullptr};
  // On a timer's loop thread, after its loop has ended and before it cleans up.
  std::atomic<void (*)()> loopEnded{nullptr};
  // In Timer::Register, on the registering thread, after `id` was chosen and before it is taken.
  std::atomic<void (*)(uint32_t id)> idChosen{nullptr};
};

extern EventTestHooks g_eventTestHooks;

}  // namespace internal
}  // namespace Utils
}  // namespace ZELT

#define EVENT_TEST_HOOK(name, ...)                                       \
  do {                                                                   \
    auto* hook_ = ::ZELT::Utils::internal::g_eventTestHooks.name.load(); \
    if (hook_ != nullptr) {                                              \
      hook_(__VA_ARGS__);                                                \
    }                                                                    \
  } while (0)

#else

#define EVENT_TEST_HOOK(name, ...) \
  do {                             \
  } while (0)

#endif  // VARNEL_EVENT_TEST_HOOKS

#endif  // ZELT_BASE_EVENT_INTERNAL_EVENT_TEST_HOOKS_H
