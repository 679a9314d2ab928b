// SPDX-License-Identifier: Apache-2.0
/// \file semaphore.h
///
/// Counting semaphores.
///
/// NamedSemaphore wraps a POSIX named semaphore, which other processes open by its name. Its
/// size is both the count at creation and the bound that Post never exceeds. Without a name it
/// takes one from GenUniqueName, and removes that name from the system when destroyed.
///
///     NamedSemaphore sem("/camera_ready", 1);  // or NamedSemaphore sem(1) for a generated name
///     if (!sem.Create()) { ... }               // count 1
///     sem.Wait();                              // count 0
///     // another process: NamedSemaphore other("/camera_ready", 1); other.Open(); other.Post();
///     sem.Close();
///
/// Every operation on a NamedSemaphore that is not open returns false (GetValue -1). The object
/// adds no lock of its own: Close must not race with other operations on the same object.
///
/// Semaphore is an in-process semaphore; each Post releases exactly one waiter.
///
///     Semaphore ready(0);
///     // worker: ... ready.Post();
///     ready.Wait();
#ifndef ZELT_BASE_THREAD_SEMAPHORE_H
#define ZELT_BASE_THREAD_SEMAPHORE_H

#include <semaphore.h>

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

#include "zelt_export.h"

namespace ZELT {

/// A name unique in the system: "_unnamed_sema_<pid>_13609541554616987083_<sequence>", the
/// sequence odd, zero-padded to 20 digits and advancing by 2 per call in this process.
ZELT_EXPORT std::string GenUniqueName();

/// A POSIX named semaphore shared between processes.
class ZELT_EXPORT NamedSemaphore {
 public:
  explicit NamedSemaphore(uint32_t size);  ///< generated name
  /// The semaphore called name (such as "/camera_ready"), with count and bound size.
  NamedSemaphore(const std::string& name, uint32_t size);
  /// Removes a generated name from the system; a given name is left in place. The handle is not
  /// closed here.
  virtual ~NamedSemaphore();
  NamedSemaphore(const NamedSemaphore&) = delete;
  NamedSemaphore& operator=(const NamedSemaphore&) = delete;

  /// Removes any semaphore of this name, then creates a fresh one whose count is the size.
  /// Processes that hold the old one keep it; later Opens get the new one. One that another
  /// Create makes under the name meanwhile is removed in turn. False (errno EEXIST) when a
  /// semaphore of this name could not be removed, such as another user's: it is never taken
  /// over.
  bool Create();
  /// Opens the existing semaphore of this name.
  bool Open();
  /// False if there is no handle or closing fails.
  bool Close();
  /// Removes the name from the system; an open handle stays usable.
  bool Unlink();

  /// Takes a unit, waiting while there is none.
  bool Wait();
  /// Takes a unit if there is one; false at once otherwise.
  bool TryWait();
  /// `ts` is an absolute deadline on the real-time clock.
  bool TimedWait(const timespec& ts);
  /// Posts only while the count is below the size; false otherwise, without posting.
  bool Post();

  /// The current count, or -1 without a handle or when it cannot be read.
  int GetValue() const;

  /// The name, given or generated.
  const std::string& GetName() const { return name_; }

 private:
  /// Closes a handle that Create or Open is about to replace, so that it does not leak.
  void ReplaceHandle(sem_t* sem);

  std::string name_;
  uint32_t maxCount_;
  sem_t* sem_;
  bool named_;
};

/// An in-process counting semaphore.
class ZELT_EXPORT Semaphore {
 public:
  /// A negative initial count is taken as 0: nobody waits yet.
  explicit Semaphore(int value = 1);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  /// Takes a unit, waiting until a Post releases this caller if there is none.
  void Wait();
  /// Gives a unit back, releasing one waiter if any waits.
  void Post();

 private:
  int count_;  ///< free units when positive; minus the number of waiters when negative
  std::mutex mutex_;
  std::condition_variable cond_;
  /// Posts made for waiters that have not woken yet. A waiter leaves only by taking one, so a
  /// spurious wake-up sends it back to waiting and one Post never releases two waiters.
  int wakeups_;
};

}  // namespace ZELT

#endif  // ZELT_BASE_THREAD_SEMAPHORE_H
