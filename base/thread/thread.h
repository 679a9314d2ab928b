// SPDX-License-Identifier: Apache-2.0
/// \file thread.h
///
/// Threads that name themselves and set their own priority, and an abstract base for an
/// object that owns one such thread.
///
/// CreatePThread starts a detached thread; before the routine runs, the new thread sets its
/// nice value and its system name (at most 15 bytes, as the kernel keeps them).
///
/// Thread calls the subclass's ReadyToWork once and then its Run step again and again, until
/// Run returns false or somebody asks the thread to exit; other threads wait for the end.
///
///     class Poller : public Thread {
///       bool Run() override { PollOnce(); return true; }  // false ends the thread
///     };
///     Poller p;
///     p.Start("poller", 0, 0);   // name, nice value, stack size (0 = system default)
///     ...
///     p.NotifyExitSync();        // the current step completes, then the thread ends
///
/// The owner must end the thread (NotifyExitSync, or Join once Run has returned false) before
/// destroying the object: the destructor neither stops nor waits for it.
#ifndef ZELT_BASE_THREAD_THREAD_H
#define ZELT_BASE_THREAD_THREAD_H

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

#include "zelt_export.h"

namespace ZELT {

/// A thread routine: takes its argument, returns a status nobody reads.
using ThreadFunc = int (*)(void*);

/// What a new thread runs and how it sets itself up.
struct ZELT_EXPORT ThreadParam {
  /// What the new thread runs.
  ThreadFunc startRoutine = nullptr;
  /// The routine's argument.
  void* args = nullptr;
  int priority = 0;  ///< the nice value the new thread gives itself
  std::string name;  ///< the system name the new thread gives itself; empty means none
};

/// Starts a detached thread with the given stack size (0 keeps the system default). On success
/// writes the new thread's identity to *threadId when threadId is not null and returns true;
/// returns false when the system refuses. After a success para.startRoutine and para.args
/// describe what was handed to the system: the module's entry routine and its own copy of the
/// record. After a failure they hold the caller's routine and argument again.
ZELT_EXPORT bool CreatePThread(ThreadParam& para, size_t stackSize, pthread_t* threadId);

/// The result of Thread::Start, Join and NotifyExitSync.
enum class ThreadResult : int {
  OK = 0,
  CALLED_ON_OWN_THREAD = 1,  ///< Join or NotifyExitSync on the owned thread: nothing waited for
  ALREADY_RUNNING = 2,       ///< Start while the thread runs: nothing changed
  START_FAILED = 3,          ///< the system refused to create the thread (or had no memory)
};

/// The base of an object that owns one thread running its Run step; see thread.h.
class ZELT_EXPORT Thread {
 public:
  /// Not started.
  Thread();
  /// Neither stops nor waits for the thread: end it first.
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  /// Starts the owned thread under `name` (first 15 bytes; empty keeps the inherited name) with
  /// nice value `priority` and stack size `stack` (0 = system default).
  ThreadResult Start(const std::string& name, int priority, size_t stack);

  /// Asks the thread to exit and waits until it has ended; returns the result of the last Start.
  /// Leaves IsExitPending false.
  ThreadResult NotifyExitSync();

  /// Asks the thread to exit and returns at once; a running step is not interrupted.
  virtual void NotifyExitAsync();

  /// Called once on the new thread before the first step; false ends the thread at once.
  virtual bool ReadyToWork();

  /// The work step, called on the owned thread again and again; false ends the thread.
  virtual bool Run() = 0;

  /// Whether an exit has been asked for (NotifyExitSync clears it once the thread has ended).
  bool IsExitPending() const;
  /// Whether the owned thread runs.
  bool IsRunning() const;

  /// Waits until the thread has ended; returns the result of the last Start.
  ThreadResult Join();

  /// The body of the owned thread; `args` is the Thread. Not for callers.
  static int ThreadStart(void* args);

 private:
  bool IsOwnThread() const;
  ThreadResult WaitForEnd(std::unique_lock<std::mutex>& lock);

  ///@{
  /// Read without the mutex by Join and NotifyExitSync, hence atomic; written under the mutex.
  std::atomic<pthread_t> threadId_;
  mutable std::mutex mutex_;
  std::condition_variable exitedCond_;
  int status_;  ///< a ThreadResult value
  bool exitPending_;
  bool running_;
  ///@}
};

}  // namespace ZELT

#endif  // ZELT_BASE_THREAD_THREAD_H
