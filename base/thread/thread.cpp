// SPDX-License-Identifier: Apache-2.0
#include "thread/thread.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdint>
#include <new>

#include "internal/utils_log.h"

namespace ZELT {
namespace {

// The kernel keeps 15 bytes of a thread's name plus the terminator.
constexpr size_t MAX_THREAD_NAME_LEN = 15;

const pthread_t INVALID_PTHREAD_T = static_cast<pthread_t>(-1);

// Runs on the new thread with the heap copy of the caller's record: sets the nice value and
// the system name, then calls the routine.
int ThreadEntry(void* arg) {
  if (arg == nullptr) {
    UTILS_LOGE("invalid param.");
    return -1;
  }
  ThreadParam* copy = static_cast<ThreadParam*>(arg);
  ThreadFunc routine = copy->startRoutine;
  void* routineArgs = copy->args;
  int priority = copy->priority;
  std::string name;
  name.swap(copy->name);
  delete copy;

  // On Linux this sets the nice value of the calling thread only. A refusal (raising the
  // priority without the right to) leaves the inherited value, which is good enough.
  (void)setpriority(PRIO_PROCESS, 0, priority);
  if (!name.empty()) {
    char shortName[MAX_THREAD_NAME_LEN + 1] = {};
    name.copy(shortName, MAX_THREAD_NAME_LEN);
    (void)prctl(PR_SET_NAME, shortName, 0, 0, 0);
  }
  return routine(routineArgs);
}

// The system's entry point has a different signature from ours; calling through a cast
// function pointer would be undefined, so this forwards.
void* SystemEntry(void* arg) {
  return reinterpret_cast<void*>(static_cast<intptr_t>(ThreadEntry(arg)));
}

}  // namespace

bool CreatePThread(ThreadParam& para, size_t stackSize, pthread_t* threadId) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    return false;
  }
  // Nothing started here is ever joined at the system level.
  (void)pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);

  ThreadParam* copy = nullptr;
  try {
    copy = new ThreadParam(para);
  } catch (const std::bad_alloc&) {
    pthread_attr_destroy(&attr);
    return false;
  }
  const ThreadFunc callerRoutine = para.startRoutine;
  void* const callerArgs = para.args;
  para.startRoutine = ThreadEntry;
  para.args = copy;

  if (stackSize != 0) {
    // A size below the system minimum is refused here and the default stack is used.
    (void)pthread_attr_setstacksize(&attr, stackSize);
  }
  pthread_t tid;
  int result = pthread_create(&tid, &attr, SystemEntry, para.args);
  pthread_attr_destroy(&attr);
  if (result != 0) {
    // The new thread never ran, so the copy is still ours. The caller's record gets its own
    // routine and argument back rather than a pointer to the freed copy.
    delete copy;
    para.startRoutine = callerRoutine;
    para.args = callerArgs;
    return false;
  }
  if (threadId != nullptr) {
    *threadId = tid;
  }
  return true;
}

Thread::Thread()
    : threadId_(INVALID_PTHREAD_T),
      status_(static_cast<int>(ThreadResult::OK)),
      exitPending_(false),
      running_(false) {}

Thread::~Thread() = default;

bool Thread::IsOwnThread() const { return pthread_equal(threadId_.load(), pthread_self()) != 0; }

ThreadResult Thread::Start(const std::string& name, int priority, size_t stack) {
  // Held across the creation, so that the new thread's first exit check and its end wait
  // until the identity is recorded.
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) {
    return ThreadResult::ALREADY_RUNNING;
  }
  exitPending_ = false;
  status_ = static_cast<int>(ThreadResult::OK);
  running_ = true;
  threadId_ = INVALID_PTHREAD_T;

  pthread_t tid = INVALID_PTHREAD_T;
  bool created = false;
  try {
    ThreadParam param;
    param.startRoutine = ThreadStart;
    param.args = this;
    param.priority = priority;
    param.name = name;
    created = CreatePThread(param, stack, &tid);
  } catch (const std::bad_alloc&) {
    // No memory for the copy of the name: no thread was created, as when the system refuses.
  }
  if (!created) {
    running_ = false;
    status_ = static_cast<int>(ThreadResult::START_FAILED);
    threadId_ = INVALID_PTHREAD_T;
    return ThreadResult::START_FAILED;
  }
  threadId_ = tid;
  return ThreadResult::OK;
}

int Thread::ThreadStart(void* args) {
  Thread* self = static_cast<Thread*>(args);
  bool working = self->ReadyToWork();
  if (working) {
    std::lock_guard<std::mutex> lock(self->mutex_);
    working = !self->exitPending_;
  }
  std::unique_lock<std::mutex> lock(self->mutex_, std::defer_lock);
  while (working) {
    bool again = self->Run();
    lock.lock();
    if (!again || self->exitPending_) {
      break;
    }
    lock.unlock();
  }
  if (!lock.owns_lock()) {
    lock.lock();
  }
  self->exitPending_ = true;
  self->threadId_ = INVALID_PTHREAD_T;
  self->running_ = false;
  self->exitedCond_.notify_all();
  // Nothing of the object is touched after this: a joiner may destroy it at once.
  return 0;
}

ThreadResult Thread::WaitForEnd(std::unique_lock<std::mutex>& lock) {
  while (running_) {
    exitedCond_.wait(lock);
  }
  return static_cast<ThreadResult>(status_);
}

ThreadResult Thread::Join() {
  if (IsOwnThread()) {
    return ThreadResult::CALLED_ON_OWN_THREAD;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // Checked again under the mutex: a thread that joins itself from ReadyToWork may have looked
  // at its identity before Start recorded it, and would otherwise wait for itself for ever.
  if (IsOwnThread()) {
    return ThreadResult::CALLED_ON_OWN_THREAD;
  }
  return WaitForEnd(lock);
}

ThreadResult Thread::NotifyExitSync() {
  if (IsOwnThread()) {
    return ThreadResult::CALLED_ON_OWN_THREAD;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (IsOwnThread()) {  // as in Join
    return ThreadResult::CALLED_ON_OWN_THREAD;
  }
  exitPending_ = true;
  ThreadResult result = WaitForEnd(lock);
  exitPending_ = false;
  return result;
}

void Thread::NotifyExitAsync() {
  std::lock_guard<std::mutex> lock(mutex_);
  exitPending_ = true;
}

bool Thread::ReadyToWork() { return true; }

bool Thread::IsExitPending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exitPending_;
}

bool Thread::IsRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

}  // namespace ZELT
