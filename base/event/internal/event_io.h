// SPDX-License-Identifier: Apache-2.0
// event_io.h (internal)
//
// The system calls through which the timers meet time: making, arming and closing a timer's
// descriptor, reading the monotonic clock, and the loop's wait. The shipped library calls the
// system directly through these.
//
// The test build that runs the timers under the deterministic scheduler (ZELT_EVENT_SCHED)
// cannot let either block or follow wall time: a thread blocked in the kernel would stop the
// whole run, and an expiry that depends on how fast a schedule runs cannot be replayed. There
// the loop's wait blocks in the scheduler until the epoll descriptor is readable (a wait with a
// limit may also return nothing once no other thread can go on), and a timer's descriptor is
// an eventfd whose expiries a test clock makes, following the arming it records:
//
//   internal::TestClock::Get().Advance(10);   // a test's clock thread: 10 ms pass
//
// Epoll, the reactor's wake-up descriptor and everything else stay real.
#ifndef ZELT_BASE_EVENT_INTERNAL_EVENT_IO_H
#define ZELT_BASE_EVENT_INTERNAL_EVENT_IO_H

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#ifdef ZELT_EVENT_SCHED
#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>

#include "sched/sched.h"
#endif

namespace ZELT {
namespace Utils {
namespace internal {

#ifndef ZELT_EVENT_SCHED

inline int TimerFdCreate() { return timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC); }
inline int TimerFdSetTime(int fd, int flags, const struct itimerspec* expiry) {
  return timerfd_settime(fd, flags, expiry, nullptr);
}
inline void TimerFdClose(int fd) { close(fd); }
inline int MonotonicTime(struct timespec* now) { return clock_gettime(CLOCK_MONOTONIC, now); }
inline int EpollWait(int epollFd, struct epoll_event* records, int size, int timeout) {
  return epoll_wait(epollFd, records, size, timeout);
}

#else

// The monotonic clock of the test build and the timers armed on it. Its time moves only when
// a test advances it; each armed stand-in then gets its expiries written to its eventfd, as
// a timerfd would count them. Its own lock is held only inside its calls, which make no
// scheduling step.
class TestClock {
 public:
  static TestClock& Get() {
    static TestClock* clock = new TestClock();  // never destroyed: threads may outlive main
    return *clock;
  }

  int Create() {
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd >= 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      timers_[fd] = Armed{};
    }
    return fd;
  }
  // Records the arming, as timerfd_settime with TFD_TIMER_ABSTIME (the only form used); an
  // expiry already reached counts at once.
  int SetTime(int fd, const struct itimerspec* expiry) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = timers_.find(fd);
    if (found == timers_.end()) {
      errno = EINVAL;
      return -1;
    }
    Armed& armed = found->second;
    armed.nextNs = ToNs(expiry->it_value);
    armed.periodNs = ToNs(expiry->it_interval);
    armed.armed = armed.nextNs != 0;
    Expire(fd, armed);
    return 0;
  }
  void Close(int fd) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      timers_.erase(fd);
    }
    close(fd);
  }
  int Now(struct timespec* now) {
    std::lock_guard<std::mutex> lock(mutex_);
    now->tv_sec = static_cast<time_t>(nowNs_ / kNsPerSecond);
    now->tv_nsec = static_cast<long>(nowNs_ % kNsPerSecond);
    return 0;
  }
  // Lets `ms` pass: every armed timer reached counts its expiries on its descriptor.
  void Advance(uint32_t ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    nowNs_ += static_cast<int64_t>(ms) * kNsPerMs;
    for (auto& timer : timers_) {
      Expire(timer.first, timer.second);
    }
  }

 private:
  struct Armed {
    bool armed = false;
    int64_t nextNs = 0;
    int64_t periodNs = 0;
  };
  static constexpr int64_t kNsPerMs = 1000000;
  static constexpr int64_t kNsPerSecond = 1000000000;

  TestClock() = default;
  static int64_t ToNs(const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * kNsPerSecond + t.tv_nsec;
  }
  void Expire(int fd, Armed& armed) {
    uint64_t count = 0;
    while (armed.armed && armed.nextNs <= nowNs_) {
      ++count;
      if (armed.periodNs == 0) {
        armed.armed = false;
      } else {
        armed.nextNs += armed.periodNs;
      }
    }
    if (count != 0) {
      eventfd_write(fd, count);
    }
  }

  std::mutex mutex_;
  // Far from 0, so that no expiry computed from it is mistaken for a disarming.
  int64_t nowNs_ = 1000 * kNsPerSecond;
  std::map<int, Armed> timers_;
};

inline int TimerFdCreate() { return TestClock::Get().Create(); }
inline int TimerFdSetTime(int fd, int /* flags: always TFD_TIMER_ABSTIME */,
                          const struct itimerspec* expiry) {
  return TestClock::Get().SetTime(fd, expiry);
}
inline void TimerFdClose(int fd) { TestClock::Get().Close(fd); }
inline int MonotonicTime(struct timespec* now) { return TestClock::Get().Now(now); }
inline int EpollWait(int epollFd, struct epoll_event* records, int size, int timeout) {
  if (sched::InRun()) {
    auto readable = [epollFd] {
      struct pollfd p = {epollFd, POLLIN, 0};
      return poll(&p, 1, 0) > 0;
    };
    if (timeout < 0) {
      sched::Block("epoll readable", readable);
    } else {
      sched::Block("epoll readable or the limit",
                   [readable] { return readable() || !sched::OthersCanRun(); });
    }
    timeout = 0;
  }
  return epoll_wait(epollFd, records, size, timeout);
}

#endif  // ZELT_EVENT_SCHED

}  // namespace internal
}  // namespace Utils
}  // namespace ZELT

#endif  // ZELT_BASE_EVENT_INTERNAL_EVENT_IO_H
