// SPDX-License-Identifier: Apache-2.0
#include "thread/thread_pool.h"

#include <cerrno>
#include <new>
#include <stdexcept>
#include <system_error>

namespace ZELT {

ThreadPool::ThreadPool(const std::string& name)
    : name_(name), maxTaskNum_(0), queuedNum_(0), waitingProducers_(0), running_(false) {}

ThreadPool::~ThreadPool() {
  if (running_) {
    Stop();
  }
  // The queued tasks, the joined workers' handles, the conditions and the mutex go with the
  // members.
}

int ThreadPool::Start(int threadsNum) {
  // The handle list changes under the mutex: a producer may ask at the same time whether
  // there are workers (AddTask). The workers wait for it in their first ScheduleTask.
  std::lock_guard<internal::PoolMutex> lock(mutex_);
  if (!workers_.empty()) {
    return ENOSYS;
  }
  if (threadsNum < 1) {
    return EINVAL;
  }
  // A count the handle vector cannot hold (near INT_MAX on 32-bit targets) is refused before
  // anything is allocated: reserve would throw rather than report it.
  if (static_cast<size_t>(threadsNum) > workers_.max_size()) {
    return EINVAL;
  }
  try {
    workers_.reserve(static_cast<size_t>(threadsNum));
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  } catch (const std::length_error&) {
    return EINVAL;
  }
  running_ = true;
  try {
    for (int i = 0; i < threadsNum; ++i) {
      workers_.emplace_back(&ThreadPool::WorkInThread, this);
    }
  } catch (const std::system_error& e) {
    // The workers already started keep running; Stop or the destructor ends them.
    return e.code().value() != 0 ? e.code().value() : EAGAIN;
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return 0;
}

void ThreadPool::Stop() {
  std::unique_lock<internal::PoolMutex> lock(mutex_);
  running_ = false;
  taskAvailable_.notify_all();
  // Nothing will take a task from the queue any more: producers waiting for a slot run
  // their tasks themselves (see AddTask).
  slotAvailable_.notify_all();
  lock.unlock();
  for (internal::PoolThread& worker : workers_) {
    // Joinable only the first time: a second Stop has nothing left to wait for.
    if (worker.joinable()) {
      worker.join();
    }
  }
  // A woken producer still has to take the mutex back to leave its wait; the destructor
  // may follow at once and destroy the mutex and the conditions, so wait until every
  // producer that was waiting is out.
  lock.lock();
  while (waitingProducers_ != 0) {
    producersLeft_.wait(lock);
  }
}

bool ThreadPool::QueueFull() const {
  const size_t bound = maxTaskNum_.load(std::memory_order_relaxed);
  return bound > 0 && queue_.size() >= bound;
}

void ThreadPool::AddTask(const Task& f) {
  std::unique_lock<internal::PoolMutex> lock(mutex_);
  if (workers_.empty()) {
    lock.unlock();
    if (f) {
      f();
    }
    return;
  }
  if (QueueFull()) {
    ++waitingProducers_;
    // The bound is read again after every wake-up: a worker took a task, the bound
    // changed, or the pool stopped.
    while (running_ && QueueFull()) {
      slotAvailable_.wait(lock);
    }
    --waitingProducers_;
    if (!running_) {
      // Stopped with no room: no worker will ever take a task, so waiting (or queuing past
      // the bound) would hold the task for ever. Run it here, as a pool without workers does.
      if (waitingProducers_ == 0) {
        producersLeft_.notify_all();
      }
      lock.unlock();
      if (f) {
        f();
      }
      return;
    }
  }
  bool queued = true;
  try {
    queue_.push_back(f);
  } catch (...) {
    queued = false;
  }
  if (!queued) {
    // The copy could not be queued (out of memory, or the callable's copy failed): the
    // queue is as it was, and the task still runs, here, as on a pool without workers. This
    // producer may have been woken for the free slot: pass that on to the next one waiting.
    slotAvailable_.notify_one();
    lock.unlock();
    if (f) {
      f();
    }
    return;
  }
  queuedNum_.store(queue_.size(), std::memory_order_relaxed);
  taskAvailable_.notify_one();
}

size_t ThreadPool::GetCurTaskNum() {
  std::lock_guard<internal::PoolMutex> lock(mutex_);
  return queue_.size();
}

bool ThreadPool::Overloaded() const {
  size_t bound = maxTaskNum_.load(std::memory_order_relaxed);
  return bound > 0 && queuedNum_.load(std::memory_order_relaxed) >= bound;
}

void ThreadPool::SetMaxTaskNum(size_t maxSize) {
  std::lock_guard<internal::PoolMutex> lock(mutex_);
  maxTaskNum_.store(maxSize, std::memory_order_relaxed);
  // Producers waiting on the old bound look again: a larger bound, or 0 (unbounded), has
  // room for them now, and nothing else would wake them when it is 0.
  slotAvailable_.notify_all();
}

ThreadPool::Task ThreadPool::ScheduleTask() {
  std::unique_lock<internal::PoolMutex> lock(mutex_);
  while (queue_.empty()) {
    if (!running_) {
      return Task();
    }
    taskAvailable_.wait(lock);
  }
  Task task = std::move(queue_.front());
  queue_.pop_front();
  queuedNum_.store(queue_.size(), std::memory_order_relaxed);
  if (maxTaskNum_.load(std::memory_order_relaxed) > 0) {
    slotAvailable_.notify_one();
  }
  return task;
}

void ThreadPool::WorkInThread() {
  while (running_) {
    Task task = ScheduleTask();
    if (task) {
      task();
    }
  }
}

}  // namespace ZELT
