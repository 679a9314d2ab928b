// SPDX-License-Identifier: Apache-2.0
// rwlock_test_hooks.h (internal)
//
// A point inside the write lock's release, for the test that must stop a releasing writer
// between clearing its identity and freeing the lock: a window of two stores, which no stress
// run hits. It exists only in the build of the lock that this test links
// (ZELT_RWLOCK_TEST_HOOKS defined); in the module the point expands to nothing.
//
//   internal::g_betweenReleaseStores.store(&Pause);  // Pause() runs on the releasing thread
//   lock.UnLockWrite();
//   internal::g_betweenReleaseStores.store(nullptr);
#ifndef ZELT_BASE_THREAD_INTERNAL_RWLOCK_TEST_HOOKS_H
#define ZELT_BASE_THREAD_INTERNAL_RWLOCK_TEST_HOOKS_H

#ifdef ZELT_RWLOCK_TEST_HOOKS

#include <atomic>

namespace ZELT {
namespace Utils {
namespace internal {

// Called on the thread releasing its write lock, between its two stores. Null: no call.
extern std::atomic<void (*)()> g_betweenReleaseStores;

}  // namespace internal
}  // namespace Utils
}  // namespace ZELT

#define RWLOCK_TEST_HOOK(name)                          \
  do {                                                  \
    auto* hook_ = ::ZELT::Utils::internal::name.load(); \
    if (hook_ != nullptr) {                             \
      hook_();                                          \
    }                                                   \
  } while (0)

#else

#define RWLOCK_TEST_HOOK(name) \
  do {                         \
  } while (0)

#endif  // ZELT_RWLOCK_TEST_HOOKS

#endif  // ZELT_BASE_THREAD_INTERNAL_RWLOCK_TEST_HOOKS_H
