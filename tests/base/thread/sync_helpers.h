// SPDX-License-Identifier: Apache-2.0
// sync_helpers.h
//
// Small tools for the thread family's tests (the gate and the bounded waits come from
// test_gate.h): a check that another thread is asleep in the kernel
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

#include "test_gate.h"

namespace ZELT {
namespace test {

// How long a thread that should stay blocked is watched before the test moves on.
constexpr std::chrono::milliseconds SETTLE{50};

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
