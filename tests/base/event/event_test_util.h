// SPDX-License-Identifier: Apache-2.0
// event_test_util.h
//
// Real descriptors that close themselves and a count of the process's timerfds, for the event
// family's tests; the gate and the bounded waits come from test_gate.h.
#ifndef ZELT_TESTS_EVENT_EVENT_TEST_UTIL_H
#define ZELT_TESTS_EVENT_EVENT_TEST_UTIL_H

#include <dirent.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_gate.h"

namespace ZELT {
namespace test {

class Fd {
 public:
  Fd() : fd_(-1) {}
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  int Get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) {
      close(fd_);
    }
    fd_ = -1;
  }

 private:
  int fd_;
};

struct Pipe {
  Fd read;
  Fd write;
  static Pipe Make() {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      return {};
    }
    return {Fd(fds[0]), Fd(fds[1])};
  }
};

struct SocketPair {
  Fd a;
  Fd b;
  static SocketPair Make() {
    int fds[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
      return {};
    }
    return {Fd(fds[0]), Fd(fds[1])};
  }
};

inline Fd MakeEventFd(uint64_t initial) {
  return Fd(eventfd(static_cast<unsigned int>(initial), EFD_CLOEXEC | EFD_NONBLOCK));
}

inline bool WriteByte(int fd) {
  char c = 'x';
  return write(fd, &c, 1) == 1;
}

inline void Drain(int fd) {
  char buf[256];
  while (read(fd, buf, sizeof(buf)) > 0) {
  }
}

inline int64_t MonotonicNs() {
  struct timespec ts = {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// The descriptors of the process whose link reads `kind` ("anon_inode:[eventpoll]", ...).
inline std::vector<int> FdsOfKind(const std::string& kind) {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) {
    return fds;
  }
  int own = dirfd(dir);
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') {
      continue;
    }
    int fd = std::atoi(entry->d_name);
    std::string path = std::string("/proc/self/fd/") + entry->d_name;
    char target[128] = {};
    ssize_t n = readlink(path.c_str(), target, sizeof(target) - 1);
    if (fd != own && n > 0 && std::string(target, static_cast<size_t>(n)) == kind) {
      fds.push_back(fd);
    }
  }
  closedir(dir);
  return fds;
}

inline int CountTimerFds() { return static_cast<int>(FdsOfKind("anon_inode:[timerfd]").size()); }

// The epoll bits `epollFd` watches `fd` with, from the kernel's fdinfo, less the hang-up and
// error bits that the kernel always adds; -1 when not watched (or the kernel does not say).
inline long EpollBits(int epollFd, int fd) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(epollFd));
  std::string line;
  while (std::getline(info, line)) {
    int watched = -1;
    unsigned int bits = 0;
    if (std::sscanf(line.c_str(), "tfd: %d events: %x", &watched, &bits) == 2 && watched == fd) {
      return static_cast<long>(bits & ~static_cast<unsigned int>(EPOLLERR | EPOLLHUP));
    }
  }
  return -1;
}

// Lowers the descriptor limit to the lowest free number for its lifetime, so that no new
// descriptor can be made.
class NoFreeDescriptors {
 public:
  NoFreeDescriptors() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int lowest = dup(0);
    close(lowest);
    struct rlimit tight = saved_;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    setrlimit(RLIMIT_NOFILE, &tight);
  }
  ~NoFreeDescriptors() { setrlimit(RLIMIT_NOFILE, &saved_); }
  NoFreeDescriptors(const NoFreeDescriptors&) = delete;
  NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

 private:
  struct rlimit saved_ = {};
};

// The undefined-behaviour sanitizer checks an object's dynamic type by writing its memory into a
// pipe, which it cannot make while no descriptor is free: it then reports every such object as
// invalid. The asan configuration carries that sanitizer, so tests that use NoFreeDescriptors
// run everywhere else.
#ifdef __SANITIZE_ADDRESS__
#define SKIP_WITHOUT_FREE_DESCRIPTORS_UNDER_UBSAN() \
  GTEST_SKIP() << "the UBSan runtime needs free descriptors for its type checks"
#else
#define SKIP_WITHOUT_FREE_DESCRIPTORS_UNDER_UBSAN() \
  do {                                              \
  } while (0)
#endif

// Calls written down in order, from the loop thread, read by the test.
class CallLog {
 public:
  std::function<void()> Writer(const std::string& name) {
    return [this, name] { Add(name); };
  }
  void Add(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(name);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  size_t Count(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count(calls_.begin(), calls_.end(), name));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Runs `call` on a thread of its own and waits at most `timeout` for it to return. A call that
// does not return is left running, detached, so that the test fails instead of hanging: what
// it uses must then outlive the test (leak it).
inline bool ReturnsWithin(const std::function<void()>& call,
                          std::chrono::milliseconds timeout = LONG_WAIT) {
  auto returned = std::make_shared<Gate>();
  std::thread thread([call, returned] {
    call();
    returned->Open();
  });
  if (!returned->WaitFor(timeout)) {
    thread.detach();
    return false;
  }
  thread.join();
  return true;
}

// How many threads of the process carry this system name.
inline int CountThreadsNamed(const std::string& name) {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) {
    return -1;
  }
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') {
      continue;
    }
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) {
      ++count;
    }
  }
  closedir(dir);
  return count;
}

}  // namespace test
}  // namespace ZELT

#endif  // ZELT_TESTS_EVENT_EVENT_TEST_UTIL_H
