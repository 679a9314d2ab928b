// SPDX-License-Identifier: Apache-2.0
#include "thread/rwlock.h"

#include "thread/internal/rwlock_test_hooks.h"

namespace ZELT {
namespace Utils {

#ifdef ZELT_RWLOCK_TEST_HOOKS
namespace internal {
std::atomic<void (*)()> g_betweenReleaseStores{nullptr};
}  // namespace internal
#endif

namespace {

// Tells the core that this is a spin loop (no system call, no yield to the scheduler): it
// saves power and lets a sibling hardware thread run.
inline void CpuRelax() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || (defined(__arm__) && (defined(__ARM_ARCH) && __ARM_ARCH >= 7))
  __asm__ __volatile__("yield" ::: "memory");
#endif
}

// The calling thread's identity, read from the thread library once per thread. Every write pair
// asks for it twice (to record the writer, and to check that the thread unlocking is the
// writer); through pthread_self that is a call out of the module each time, which costs more
// than the lock's own atomic operation. A thread's cached identity is its pthread_self value,
// so the comparisons are unchanged (a forked child keeps its parent thread's value, which is
// also what pthread_self gives it). The initial-exec model makes the read one load from the
// thread pointer instead of a call to the dynamic TLS resolver; the module needs only these
// few bytes of the static TLS space that the loader keeps for libraries opened later.
__attribute__((tls_model("initial-exec"))) thread_local pthread_t tCallerIdentity = 0;

// Out of line and cold: a thread reads its identity from the thread library once.
__attribute__((noinline, cold)) pthread_t ReadCallerIdentity() {
  pthread_t self = pthread_self();
  tCallerIdentity = self;
  return self;
}

inline pthread_t CallerIdentity() {
  pthread_t self = tCallerIdentity;
  return __builtin_expect(self != 0, 1) ? self : ReadCallerIdentity();
}

// The state of a write-locked lock (the class's own constant is private to it).
constexpr int32_t kWriteLocked = -1;

// The write-lock release once the caller's identity is known: nothing unless the caller is the
// writer and the lock is write-locked, else the writer is cleared before the lock is freed.
inline void ReleaseWriteLock(std::atomic<pthread_t>& writerThread, std::atomic<int32_t>& lockState,
                             pthread_t self) {
  if (pthread_equal(writerThread.load(std::memory_order_relaxed), self) == 0 ||
      lockState.load(std::memory_order_relaxed) != kWriteLocked) {
    return;
  }
  writerThread.store(0, std::memory_order_relaxed);
  RWLOCK_TEST_HOOK(g_betweenReleaseStores);
  lockState.store(0, std::memory_order_release);
}

// The parts of the write pair that are not taken on every call live in these out-of-line
// functions, reached by a jump from the end of the common path: the common path then calls
// nothing and needs no stack frame (no saved register, no stack adjustment).

// A thread's first write lock: the identity is read, then recorded.
__attribute__((noinline, cold)) void RecordFirstWriter(std::atomic<pthread_t>& writerThread) {
  writerThread.store(ReadCallerIdentity(), std::memory_order_relaxed);
}

// A thread's first release, before it has read its identity.
__attribute__((noinline, cold)) void ReleaseWriteLockFirst(std::atomic<pthread_t>& writerThread,
                                                           std::atomic<int32_t>& lockState) {
  ReleaseWriteLock(writerThread, lockState, ReadCallerIdentity());
}

// The lock was not free: the caller may hold it already, else it waits as a counted writer.
__attribute__((noinline)) void LockWriteContended(std::atomic<int32_t>& lockState,
                                                  std::atomic<int32_t>& waitingWriters,
                                                  std::atomic<pthread_t>& writerThread) {
  // Only the writer itself can release the lock, so a writer still finds it write-locked.
  if (lockState.load(std::memory_order_relaxed) == kWriteLocked &&
      pthread_equal(writerThread.load(std::memory_order_relaxed), CallerIdentity()) != 0) {
    return;  // nested write locks are not counted
  }
  waitingWriters.fetch_add(1);
  for (;;) {
    int32_t expected = 0;
    if (lockState.load(std::memory_order_relaxed) == 0 &&
        lockState.compare_exchange_weak(expected, kWriteLocked, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
      break;
    }
    CpuRelax();
  }
  waitingWriters.fetch_sub(1);
  writerThread.store(CallerIdentity(), std::memory_order_relaxed);
}

}  // namespace

RWLock::RWLock(bool writeFirst)
    : writeFirst_(writeFirst), writerThread_(0), lockState_(0), waitingWriters_(0) {}

// Only the thread that holds the write lock ever stores its own identity here, and it is the
// only one that can then find it, so the identity carries no ordering: relaxed is enough.
bool RWLock::IsWriter() const {
  return pthread_equal(writerThread_.load(std::memory_order_relaxed), CallerIdentity()) != 0;
}

// Entering takes the lock with acquire and leaving releases it with release, which is all that
// makes one holder's writes visible to the next; the waiting-writer count only steers who goes
// first. The writer test is made only where it can matter: while the state is not -1 no thread
// holds the write lock, so the calling thread cannot be the writer.
void RWLock::LockRead() {
  int32_t state = lockState_.load(std::memory_order_relaxed);
  for (;;) {
    if (state == WRITE_LOCKED) {
      if (IsWriter()) {
        return;  // the write lock covers reading; nothing is counted
      }
    } else if (!(writeFirst_ && waitingWriters_.load(std::memory_order_relaxed) != 0)) {
      // A failed exchange is another reader coming or going: try again at once with the
      // value it found, without pausing.
      if (lockState_.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
        return;
      }
      continue;
    }
    CpuRelax();
    state = lockState_.load(std::memory_order_relaxed);
  }
}

void RWLock::UnLockRead() {
  if (lockState_.load(std::memory_order_relaxed) == WRITE_LOCKED && IsWriter()) {
    return;
  }
  lockState_.fetch_sub(1, std::memory_order_release);
}

void RWLock::LockWrite() {
  // A free lock is taken at once; such a writer never waited, so it is not counted. The exchange
  // succeeded exactly when the value it found is 0: testing that value lets the compiler branch
  // on the register the exchange leaves it in.
  int32_t found = 0;
  lockState_.compare_exchange_strong(found, WRITE_LOCKED, std::memory_order_acquire,
                                     std::memory_order_relaxed);
  if (__builtin_expect(found != 0, 0)) {
    LockWriteContended(lockState_, waitingWriters_, writerThread_);
    return;
  }
  const pthread_t self = tCallerIdentity;
  if (__builtin_expect(self == 0, 0)) {
    RecordFirstWriter(writerThread_);
    return;
  }
  writerThread_.store(self, std::memory_order_relaxed);
}

void RWLock::UnLockWrite() {
  const pthread_t self = tCallerIdentity;
  if (__builtin_expect(self == 0, 0)) {
    ReleaseWriteLockFirst(writerThread_, lockState_);
    return;
  }
  ReleaseWriteLock(writerThread_, lockState_, self);
}

}  // namespace Utils
}  // namespace ZELT
