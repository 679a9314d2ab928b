#include "thread/thread_pool.h"

#include <cerrno>
#include <new>
#include <system_error>

namespace ZELT {

ThreadPool::ThreadPool(const std::string& name)
    : name_(name), maxTaskNum_(0), queuedNum_(0), running_(false) {}

ThreadPool::~ThreadPool() {
  if (running_) {
    Stop();
  }
  // The queued tasks, the joined workers' handles, the conditions and the mutex go with the
  // members.
}

int ThreadPool::Start(int threadsNum) {
  if (!workers_.empty()) {
    return ENOSYS;
  }
  if (threadsNum < 1) {
    return EINVAL;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = true;
  }
  try {
    workers_.reserve(static_cast<size_t>(threadsNum));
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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    taskAvailable_.notify_all();
  }
  for (std::thread& worker : workers_) {
    // Joinable only the first time: a second Stop has nothing left to wait for.
    if (worker.joinable()) {
      worker.join();
    }
  }
}

void ThreadPool::AddTask(const Task& f) {
  if (workers_.empty()) {
    if (f) {
      f();
    }
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    size_t bound = maxTaskNum_.load(std::memory_order_relaxed);
    if (bound == 0 || queue_.size() < bound) {
      break;
    }
    slotAvailable_.wait(lock);
  }
  queue_.push_back(f);
  queuedNum_.store(queue_.size(), std::memory_order_relaxed);
  taskAvailable_.notify_one();
}

size_t ThreadPool::GetCurTaskNum() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

bool ThreadPool::Overloaded() const {
  size_t bound = maxTaskNum_.load(std::memory_order_relaxed);
  return bound > 0 && queuedNum_.load(std::memory_order_relaxed) >= bound;
}

void ThreadPool::SetMaxTaskNum(size_t maxSize) {
  std::lock_guard<std::mutex> lock(mutex_);
  maxTaskNum_.store(maxSize, std::memory_order_relaxed);
}

ThreadPool::Task ThreadPool::ScheduleTask() {
  std::unique_lock<std::mutex> lock(mutex_);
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
