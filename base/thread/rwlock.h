// SPDX-License-Identifier: Apache-2.0
/// \file rwlock.h
///
/// A read-write lock for short critical sections: many readers or one writer. A thread that
/// cannot enter spins on atomics; it never sleeps and makes no system call.
///
///     Utils::RWLock lock(true);  // writer preference: a waiting writer holds back new readers,
///     lock.LockRead();           // so that a stream of readers cannot starve it
///     ... read ...
///     lock.UnLockRead();
///     lock.LockWrite();
///     ... write ...
///     lock.UnLockWrite();
///
/// The thread that holds the write lock may call any lock operation again: it returns at once,
/// and nothing is counted (one UnLockWrite releases any nesting). A thread that holds a read
/// lock must not call LockWrite: it would spin for ever on its own read lock.
#ifndef ZELT_BASE_THREAD_RWLOCK_H
#define ZELT_BASE_THREAD_RWLOCK_H

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "zelt_export.h"

namespace ZELT {
namespace Utils {

namespace internal {
struct RWLockPeer;  ///< lets the tests look at the counters
}  // namespace internal

/// A spinning read-write lock; see rwlock.h.
class ZELT_EXPORT RWLock {
 public:
  /// With writeFirst, a waiting writer holds back new readers.
  explicit RWLock(bool writeFirst);
  virtual ~RWLock() = default;
  RWLock(const RWLock&) = delete;
  RWLock& operator=(const RWLock&) = delete;

  /// Takes a read lock, spinning while a writer holds (or, with writer preference, waits for) the
  /// lock.
  void LockRead();
  /// Gives a read lock back.
  void UnLockRead();
  /// Takes the write lock, spinning until no reader or writer holds it.
  void LockWrite();
  /// Without effect unless the calling thread holds the write lock.
  void UnLockWrite();

 private:
  friend struct internal::RWLockPeer;

  static constexpr int32_t WRITE_LOCKED = -1;

  bool IsWriter() const;

  bool writeFirst_;
  std::atomic<pthread_t> writerThread_;  ///< 0 = none
  std::atomic<int32_t> lockState_;       ///< 0 free, n > 0 readers, -1 a writer
  std::atomic<int32_t> waitingWriters_;  ///< threads inside LockWrite waiting for the lock
};

}  // namespace Utils
}  // namespace ZELT

#endif  // ZELT_BASE_THREAD_RWLOCK_H
