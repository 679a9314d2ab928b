// SPDX-License-Identifier: Apache-2.0
#include "thread/rwlock.h"

namespace ZELT {
namespace Utils {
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

// Out of line, so that the lock operations that may call it need no stack frame of their own.
__attribute__((noinline, cold)) pthread_t ReadCallerIdentity() {
  pthread_t self = pthread_self();
  tCallerIdentity = self;
  return self;
}

inline pthread_t CallerIdentity() {
  pthread_t self = tCallerIdentity;
  return __builtin_expect(self != 0, 1) ? self : ReadCallerIdentity();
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
  // A free lock is taken at once; such a writer never waited, so it is not counted.
  int32_t expected = 0;
  if (lockState_.compare_exchange_strong(expected, WRITE_LOCKED, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
    writerThread_.store(CallerIdentity(), std::memory_order_relaxed);
    return;
  }
  if (expected == WRITE_LOCKED && IsWriter()) {
    return;  // nested write locks are not counted
  }
  waitingWriters_.fetch_add(1);
  for (;;) {
    expected = 0;
    if (lockState_.load(std::memory_order_relaxed) == 0 &&
        lockState_.compare_exchange_weak(expected, WRITE_LOCKED, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
      break;
    }
    CpuRelax();
  }
  waitingWriters_.fetch_sub(1);
  writerThread_.store(CallerIdentity(), std::memory_order_relaxed);
}

void RWLock::UnLockWrite() {
  if (!IsWriter() || lockState_.load(std::memory_order_relaxed) != WRITE_LOCKED) {
    return;
  }
  writerThread_.store(0, std::memory_order_relaxed);
  lockState_.store(0, std::memory_order_release);
}

}  // namespace Utils
}  // namespace ZELT
