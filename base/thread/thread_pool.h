// thread_pool.h
//
// A fixed set of worker threads over one first-in, first-out task queue. Producers add tasks;
// each worker takes the oldest one and runs it. The queue may be bounded: a producer that finds
// it full waits until a worker has taken a task.
//
//   ThreadPool pool("decoder");
//   pool.SetMaxTaskNum(64);          // 0, the default, means unbounded
//   if (pool.Start(4) != 0) { ... }  // an error number: EINVAL, ENOSYS, or the system's refusal
//   pool.AddTask([] { Decode(); });
//   ...
//   pool.Stop();                     // running tasks finish; queued ones never run
//
// A pool without workers runs each added task at once on the producer's thread. A pool starts
// once: after Stop it cannot be restarted, and tasks added then are queued but never run
// (on a bounded pool, adding to a full queue after Stop would wait for ever). Stop and the
// destructor must not be called from a worker.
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

namespace ZELT {

class ZELT_EXPORT ThreadPool {
 public:
  using Task = std::function<void()>;

  explicit ThreadPool(const std::string& name = std::string());
  // Stops and joins the workers if the pool is running; queued tasks are destroyed unrun.
  virtual ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Starts `threadsNum` workers. Returns 0, ENOSYS if the pool has had workers before, EINVAL
  // if threadsNum < 1, or the system's error number when it refuses to create a worker; the
  // workers created before that keep running until Stop or the destructor.
  int Start(int threadsNum);

  // Tells the workers to finish the task each is running and waits for all of them.
  void Stop();

  // Queues a copy of `f` (waiting while a bounded queue is full), or runs it at once on the
  // calling thread if the pool has no workers. An empty task is never called.
  void AddTask(const Task& f);

  size_t GetCurTaskNum();
  // True when the queue is bounded and full. A snapshot, taken without the lock.
  bool Overloaded() const;

  std::string GetName() const { return name_; }
  void SetMaxTaskNum(size_t maxSize);
  size_t GetMaxTaskNum() const { return maxTaskNum_.load(std::memory_order_relaxed); }

 private:
  void WorkInThread();
  Task ScheduleTask();

  std::string name_;
  std::mutex mutex_;
  std::condition_variable taskAvailable_;
  std::condition_variable slotAvailable_;
  std::vector<std::thread> workers_;
  std::deque<Task> queue_;
  // Written under the mutex; atomic only so that Overloaded can read them without it.
  std::atomic<size_t> maxTaskNum_;
  std::atomic<size_t> queuedNum_;
  // Written under the mutex, read by the workers at the top of their loop without it.
  std::atomic<bool> running_;
};

}  // namespace ZELT

#endif  // ZELT_BASE_THREAD_THREAD_POOL_H
