// SPDX-License-Identifier: Apache-2.0
#include "thread/semaphore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

namespace ZELT {
namespace {

constexpr mode_t SEMAPHORE_MODE = 0666;
// How many times Create removes a semaphore that another creator made under its name in the
// moment between its removal and its creation.
constexpr int CREATE_ROUNDS = 8;

// Process-wide: every generated name of this process takes its number from here.
std::mutex g_nameMutex;
uint64_t g_nameCounter = 0;

}  // namespace

std::string GenUniqueName() {
  uint64_t sequence;
  {
    std::lock_guard<std::mutex> lock(g_nameMutex);
    sequence = ++g_nameCounter;
    ++g_nameCounter;
  }
  // 14 + 20 (a pid fits easily) + 1 + 20 + 1 + 20 + terminator.
  char name[96];
  int len = snprintf(name, sizeof(name), "_unnamed_sema_%ld_13609541554616987083_%020" PRIu64,
                     static_cast<long>(getpid()), sequence);
  return std::string(name, len > 0 ? static_cast<size_t>(len) : 0);
}

NamedSemaphore::NamedSemaphore(uint32_t size)
    : name_(GenUniqueName()), maxCount_(size), sem_(nullptr), named_(false) {}

NamedSemaphore::NamedSemaphore(const std::string& name, uint32_t size)
    : name_(name), maxCount_(size), sem_(nullptr), named_(true) {}

NamedSemaphore::~NamedSemaphore() {
  if (!named_) {
    (void)sem_unlink(name_.c_str());
  }
}

void NamedSemaphore::ReplaceHandle(sem_t* sem) {
  if (sem_ != nullptr) {
    (void)sem_close(sem_);
  }
  sem_ = sem;
}

bool NamedSemaphore::Create() {
  // The unlink may fail: a semaphore of another user in the shared, sticky directory cannot
  // be removed. Creating exclusively then refuses it (errno EEXIST) instead of opening it
  // with whatever count its creator gave it. A semaphore made under the name between the
  // unlink and the open, by another Create of this name, is one the next unlink can remove,
  // as any Create removes the one before: the round is tried again. A rival that still wins
  // after a few rounds is refused as any semaphore in the way is, rather than looped on.
  for (int round = 0; round < CREATE_ROUNDS; ++round) {
    const bool removed = sem_unlink(name_.c_str()) == 0 || errno == ENOENT;
    sem_t* sem = sem_open(name_.c_str(), O_CREAT | O_EXCL, SEMAPHORE_MODE, maxCount_);
    if (sem != SEM_FAILED) {
      ReplaceHandle(sem);
      return true;
    }
    if (errno != EEXIST || !removed) {
      return false;
    }
  }
  return false;  // errno is EEXIST
}

bool NamedSemaphore::Open() {
  sem_t* sem = sem_open(name_.c_str(), 0);
  if (sem == SEM_FAILED) {
    return false;
  }
  ReplaceHandle(sem);
  return true;
}

bool NamedSemaphore::Close() {
  if (sem_ == nullptr || sem_close(sem_) != 0) {
    return false;
  }
  sem_ = nullptr;
  return true;
}

bool NamedSemaphore::Unlink() { return sem_unlink(name_.c_str()) == 0; }

bool NamedSemaphore::Wait() { return sem_ != nullptr && sem_wait(sem_) == 0; }

bool NamedSemaphore::TryWait() { return sem_ != nullptr && sem_trywait(sem_) == 0; }

bool NamedSemaphore::TimedWait(const timespec& ts) {
  return sem_ != nullptr && sem_timedwait(sem_, &ts) == 0;
}

bool NamedSemaphore::Post() {
  if (sem_ == nullptr) {
    return false;
  }
  // A read and a post, not one step: two concurrent posts may both pass the bound.
  if (static_cast<int64_t>(GetValue()) >= static_cast<int64_t>(maxCount_)) {
    return false;
  }
  return sem_post(sem_) == 0;
}

int NamedSemaphore::GetValue() const {
  int value = 0;
  if (sem_ == nullptr || sem_getvalue(sem_, &value) != 0) {
    return -1;
  }
  return value;
}

Semaphore::Semaphore(int value) : count_(value < 0 ? 0 : value), wakeups_(0) {}

void Semaphore::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (count_-- <= 0) {
    cond_.wait(lock, [this] { return wakeups_ > 0; });
    --wakeups_;
  }
}

void Semaphore::Post() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (count_++ < 0) {
    ++wakeups_;
    cond_.notify_one();
  }
}

}  // namespace ZELT
