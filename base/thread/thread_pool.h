// SPDX-License-Identifier: Apache-2.0
/// \file thread_pool.h
///
/// A fixed set of worker threads over one first-in, first-out task queue. Producers add tasks;
/// each worker takes the oldest one and runs it. The queue may be bounded: a producer that finds
/// it full waits until a worker has taken a task.
///
///     ThreadPool pool("decoder");
///     pool.SetMaxTaskNum(64);          // 0, the default, means unbounded
///     if (pool.Start(4) != 0) { ... }  // an error number: EINVAL, ENOSYS, ENOMEM or the system's
///     pool.AddTask([] { Decode(); });
///     ...
///     pool.Stop();                     // running tasks finish; queued ones never run
///
/// A pool without workers runs each added task at once on the producer's thread. A pool starts
/// once: after Stop it cannot be restarted, and tasks added then are queued but never run,
/// except where a bounded queue is full: a producer waiting for room when Stop comes, or
/// finding a stopped pool's queue full, runs its task at once on its own thread instead, as
/// a pool without workers does. Stop and the destructor must not be called from a worker.
#ifndef ZELT_BASE_THREAD_THREAD_POOL_H
#define ZELT_BASE_THREAD_THREAD_POOL_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zelt_export.h"

#ifdef ZELT_THREAD_POOL_SCHED
// The test build of the pool, run under a deterministic scheduler: every lock, wait,
// notification, join and atomic step of the pool is a scheduling point.
#include "sched/sched_sync.h"
#endif

namespace ZELT {

namespace internal {
#ifdef ZELT_THREAD_POOL_SCHED
using PoolMutex = sched::Mutex;
using PoolCondition = sched::CondVar;
using PoolThread = sched::Thread;
template <typename T>
using PoolAtomic = sched::Atomic<T>;
#else
using PoolMutex = std::mutex;
using PoolCondition = std::condition_variable;
using PoolThread = std::thread;
template <typename T>
using PoolAtomic = std::atomic<T>;
#endif
}  // namespace internal

/// A fixed set of worker threads over one FIFO task queue; see thread_pool.h.
class ZELT_EXPORT ThreadPool {
 public:
  /// A unit of work.
  using Task = std::function<void()>;

  /// A pool without workers, named name, with an unbounded queue.
  explicit ThreadPool(const std::string& name = std::string());
  /// Stops and joins the workers if the pool is running; queued tasks are destroyed unrun.
  virtual ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  /// Starts `threadsNum` workers. Returns 0; ENOSYS if the pool has had workers before; EINVAL
  /// if threadsNum < 1 or more than the pool can hold handles for (on a 32-bit target, counts
  /// near INT_MAX); ENOMEM if there is no memory for the handles (nothing has started then);
  /// or the system's error number when it refuses to create a worker, in which case the
  /// workers created before keep running until Stop or the destructor stops and joins them.
  /// Never throws.
  int Start(int threadsNum);

  /// Tells the workers to finish the task each is running and waits for all of them, and for
  /// every producer it released from a full queue to leave the pool.
  void Stop();

  /// Queues a copy of `f` (waiting while a bounded queue is full), or runs it at once on the
  /// calling thread if the pool has no workers, if the pool was stopped while the queue is
  /// full, or if the copy cannot be queued (out of memory). An empty task is never called;
  /// nothing is thrown but what the task itself throws.
  void AddTask(const Task& f);

  /// The tasks queued and not yet taken by a worker.
  size_t GetCurTaskNum();
  /// True when the queue is bounded and full. A snapshot, taken without the lock.
  bool Overloaded() const;

  /// The name given at construction.
  std::string GetName() const { return name_; }
  /// Sets the bound (0: unbounded) and wakes the producers waiting on the old one.
  void SetMaxTaskNum(size_t maxSize);
  /// The bound of the queue; 0 when unbounded.
  size_t GetMaxTaskNum() const { return maxTaskNum_.load(std::memory_order_relaxed); }

 private:
  void WorkInThread();
  Task ScheduleTask();
  /// The queue is bounded and holds as many tasks as the bound. Called with the mutex held.
  bool QueueFull() const;

  std::string name_;
  internal::PoolMutex mutex_;
  internal::PoolCondition taskAvailable_;
  internal::PoolCondition slotAvailable_;
  /// Broadcast when the last producer that was waiting for a slot leaves a stopped pool.
  internal::PoolCondition producersLeft_;
  ///@{
  /// Appended by Start under the mutex, which AddTask holds when it asks whether there are any.
  std::vector<internal::PoolThread> workers_;
  std::deque<Task> queue_;
  ///@}
  ///@{
  /// Written under the mutex; atomic only so that Overloaded can read them without it.
  internal::PoolAtomic<size_t> maxTaskNum_;
  internal::PoolAtomic<size_t> queuedNum_;
  ///@}
  /// Producers inside AddTask's wait for a slot; guarded by the mutex.
  size_t waitingProducers_;
  /// Written under the mutex, read by the workers at the top of their loop without it.
  internal::PoolAtomic<bool> running_;
};

}  // namespace ZELT

#endif  // ZELT_BASE_THREAD_THREAD_POOL_H
