// SPDX-License-Identifier: Apache-2.0
// sched_sync.h
//
// Stand-ins for std::mutex, std::condition_variable, std::thread and std::atomic that yield
// to the test scheduler (sched.h) at every lock, unlock, wait, notification, join and atomic
// step, for the test builds of code that names its primitives through a seam. On a thread
// that is not in a run they behave as the standard types do.
//
// Under the scheduler a notification wakes the waiters in the order they began to wait
// (notify_one the oldest), and waits never wake spuriously. While a thread holds one of these
// mutexes its atomic steps and notifications are not scheduling points: code that writes its
// atomics and notifies only under its mutex (as the pool does) makes no step there that
// another thread could see before the unlock, other than through its own scheduling points,
// so stopping there would only repeat schedules.
#ifndef ZELT_TESTS_SCHED_SCHED_SYNC_H
#define ZELT_TESTS_SCHED_SCHED_SYNC_H

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "sched.h"

namespace ZELT {
namespace sched {

// The scheduler's mutexes the calling thread holds.
inline int& HeldMutexes() {
  static thread_local int held = 0;
  return held;
}

// A scheduling point, unless the thread holds a mutex (see above).
inline void UnlockedPoint(const char* what) {
  if (HeldMutexes() == 0) {
    Point(what);
  }
}

class Mutex {
 public:
  Mutex() = default;
  ~Mutex() {
    // Fatal: the thread that still needs the mutex would go on into freed memory.
    if (InRun() && (owner_ != kNone || waiters_ != 0)) {
      FailFatal("a mutex destroyed while held or waited for");
    }
  }
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() {
    if (!InRun()) {
      plain_.lock();
      return;
    }
    Point("lock");
    if (owner_ != kNone) {
      ++waiters_;
      Block("lock (held)", [this] { return owner_ == kNone; });
      --waiters_;
    }
    owner_ = 1;
    ++HeldMutexes();
  }
  bool try_lock() {
    if (!InRun()) {
      return plain_.try_lock();
    }
    Point("try_lock");
    if (owner_ != kNone) {
      return false;
    }
    owner_ = 1;
    ++HeldMutexes();
    return true;
  }
  void unlock() {
    if (!InRun()) {
      plain_.unlock();
      return;
    }
    Release();
    Point("unlock");
  }
  // Gives the mutex up without a scheduling point: for a wait, which releases and begins to
  // wait in one step.
  void Release() {
    owner_ = kNone;
    --HeldMutexes();
  }

 private:
  static constexpr int kNone = 0;
  int owner_ = kNone;
  int waiters_ = 0;
  std::mutex plain_;
};

class CondVar {
 public:
  CondVar() = default;
  ~CondVar() {
    // A woken waiter that has not taken its mutex back yet still needs both.
    if (InRun() && inWait_ != 0) {
      FailFatal("a condition variable destroyed while a thread is still in its wait");
    }
  }
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void wait(std::unique_lock<Mutex>& lock) {
    if (!InRun()) {
      plain_.wait(lock);
      return;
    }
    auto woken = std::make_shared<bool>(false);
    waiters_.push_back(woken);
    ++inWait_;
    // The lock still owns the mutex when the wait returns, as with the standard types.
    lock.mutex()->Release();
    Block("wait", [woken] { return *woken; });
    lock.mutex()->lock();
    --inWait_;
  }
  template <typename Predicate>
  void wait(std::unique_lock<Mutex>& lock, Predicate pred) {
    while (!pred()) {
      wait(lock);
    }
  }
  void notify_one() {
    if (!InRun()) {
      plain_.notify_one();
      return;
    }
    UnlockedPoint("notify_one");
    if (!waiters_.empty()) {
      *waiters_.front() = true;
      waiters_.pop_front();
    }
  }
  void notify_all() {
    if (!InRun()) {
      plain_.notify_all();
      return;
    }
    UnlockedPoint("notify_all");
    for (auto& w : waiters_) {
      *w = true;
    }
    waiters_.clear();
  }

 private:
  std::deque<std::shared_ptr<bool>> waiters_;
  int inWait_ = 0;  // threads between the start of a wait and taking the mutex back
  std::condition_variable_any plain_;
};

class Thread {
 public:
  Thread() = default;
  template <typename F, typename... Args>
  explicit Thread(F&& f, Args&&... args) {
    std::function<void()> body = std::bind(std::forward<F>(f), std::forward<Args>(args)...);
    if (InRun()) {
      id_ = Spawn("worker", std::move(body));
    } else {
      plain_ = std::thread(std::move(body));
    }
  }
  Thread(Thread&& other) noexcept : id_(other.id_), plain_(std::move(other.plain_)) {
    other.id_ = -1;
  }
  Thread& operator=(Thread&& other) noexcept {
    id_ = other.id_;
    plain_ = std::move(other.plain_);
    other.id_ = -1;
    return *this;
  }
  ~Thread() {
    if (id_ >= 0) {
      Fail("a thread handle destroyed without a join");
    }
  }
  bool joinable() const { return id_ >= 0 || plain_.joinable(); }
  std::thread::id get_id() const { return id_ >= 0 ? OsThreadId(id_) : plain_.get_id(); }
  // The thread goes on on its own; the run still ends only when it has ended.
  void detach() {
    if (id_ >= 0) {
      id_ = -1;
      return;
    }
    plain_.detach();
  }
  void join() {
    if (id_ >= 0) {
      JoinThread(id_);
      id_ = -1;
      return;
    }
    plain_.join();
  }

 private:
  int id_ = -1;  // the thread's number in the run, while it has not been joined
  std::thread plain_;
};

// An atomic whose every operation is a scheduling point. Only what the seam's users need.
template <typename T>
class Atomic {
 public:
  Atomic() = default;
  constexpr Atomic(T v) : value_(v) {}  // NOLINT(google-explicit-constructor): like std::atomic
  Atomic(const Atomic&) = delete;
  Atomic& operator=(const Atomic&) = delete;

  T load(std::memory_order order = std::memory_order_seq_cst) const {
    UnlockedPoint("atomic load");
    return value_.load(order);
  }
  void store(T v, std::memory_order order = std::memory_order_seq_cst) {
    UnlockedPoint("atomic store");
    value_.store(v, order);
  }
  operator T() const { return load(); }  // NOLINT(google-explicit-constructor)
  Atomic& operator=(T v) {
    store(v);
    return *this;
  }

 private:
  std::atomic<T> value_{};
};

}  // namespace sched
}  // namespace ZELT

#endif  // ZELT_TESTS_SCHED_SCHED_SYNC_H
