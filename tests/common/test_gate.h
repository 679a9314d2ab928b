// SPDX-License-Identifier: Apache-2.0
// test_gate.h
//
// Waiting in tests without guessing with sleeps: a gate that threads wait at until the test
// opens it, and a bounded wait for a condition. Every wait a test needs to end is bounded by
// LONG_WAIT, so that a fault fails the test instead of hanging it.
//
//   test::Gate entered;
//   std::thread worker([&] { entered.Open(); ... });
//   ASSERT_TRUE(entered.WaitFor());
#ifndef ZELT_TESTS_TEST_GATE_H
#define ZELT_TESTS_TEST_GATE_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace ZELT {
namespace test {

// Generous: these bound waits for things that happen in microseconds on an idle machine.
constexpr std::chrono::seconds LONG_WAIT{20};

class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cond_.notify_all();
  }
  // Waits for as long as it takes: for threads the test itself releases.
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return open_; });
  }
  // False when the gate stayed shut for `timeout`.
  bool WaitFor(std::chrono::milliseconds timeout = LONG_WAIT) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, timeout, [this] { return open_; });
  }
  bool IsOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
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

}  // namespace test
}  // namespace ZELT

#endif  // ZELT_TESTS_TEST_GATE_H
