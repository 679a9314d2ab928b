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

}  // namespace

RWLock::RWLock(bool writeFirst)
    : writeFirst_(writeFirst), writerThread_(0), lockState_(0), waitingWriters_(0) {}

bool RWLock::IsWriter() const { return pthread_equal(writerThread_.load(), pthread_self()) != 0; }

void RWLock::LockRead() {
  if (IsWriter()) {
    return;  // the write lock covers reading
  }
  for (;;) {
    int32_t state = lockState_.load();
    if (state != WRITE_LOCKED && !(writeFirst_ && waitingWriters_.load() != 0) &&
        lockState_.compare_exchange_weak(state, state + 1)) {
      return;
    }
    CpuRelax();
  }
}

void RWLock::UnLockRead() {
  if (IsWriter()) {
    return;
  }
  lockState_.fetch_sub(1);
}

void RWLock::LockWrite() {
  if (IsWriter()) {
    return;  // nested write locks are not counted
  }
  waitingWriters_.fetch_add(1);
  for (;;) {
    int32_t expected = 0;
    if (lockState_.load() == 0 && lockState_.compare_exchange_weak(expected, WRITE_LOCKED)) {
      break;
    }
    CpuRelax();
  }
  waitingWriters_.fetch_sub(1);
  writerThread_.store(pthread_self());
}

void RWLock::UnLockWrite() {
  if (!IsWriter() || lockState_.load() != WRITE_LOCKED) {
    return;
  }
  writerThread_.store(0);
  lockState_.store(0);
}

}  // namespace Utils
}  // namespace ZELT
