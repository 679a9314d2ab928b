// sync_helpers.h
//
// Small tools for the thread family's tests: a gate that threads wait at until the test opens
// it, a bounded wait for a condition, and a check that another thread is asleep in the kernel
// (so that "it blocks" is observed rather than guessed from a sleep).
#ifndef ZELT_TESTS_THREAD_SYNC_HELPERS_H
#define ZELT_TESTS_THREAD_SYNC_HELPERS_H

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace ZELT {
namespace test {

// Generous: these bound waits for things that happen in microseconds on an idle machine.
constexpr std::chrono::seconds LONG_WAIT{20};
// How long a thread that should stay blocked is watched before the test moves on.
constexpr std::chrono::milliseconds SETTLE{50};

class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cond_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return open_; });
  }
  bool WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, timeout, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool open_ = false;
};

// Polls `pred` until it holds or `timeout` passes; returns its last value.
inline bool WaitUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds timeout = LONG_WAIT) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline pid_t CurrentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The scheduler state letter of a thread of this process ('R', 'S', ...), or 0.
inline char ThreadState(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "tid (comm) S ...": the name may hold spaces and parentheses, the state follows the last ')'.
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) {
    return 0;
  }
  return stat[close + 2];
}

// Waits until the thread sleeps in the kernel, as it does when blocked on a lock, a condition
// or a join.
inline bool WaitUntilAsleep(pid_t tid) {
  return WaitUntil([tid] { return ThreadState(tid) == 'S'; });
}

// The calling thread's system name, as the kernel keeps it.
inline std::string KernelThreadName(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace test
}  // namespace ZELT

#endif  // ZELT_TESTS_THREAD_SYNC_HELPERS_H
