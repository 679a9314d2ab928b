// SPDX-License-Identifier: Apache-2.0
#include "event/event_demultiplexer.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "event/internal/event_io.h"
#include "event/internal/event_test_hooks.h"
#include "internal/utils_log.h"

namespace ZELT {
namespace Utils {

#ifdef VARNEL_EVENT_TEST_HOOKS
namespace internal {
EventTestHooks g_eventTestHooks;
}  // namespace internal
#endif

namespace {
constexpr int INITIAL_MAX_EVENTS = 8;
// A wait needs room for at least one record: epoll_wait refuses a buffer of none, and a loop
// over such a buffer would fail every wait and never dispatch again.
constexpr int MIN_MAX_EVENTS = 1;
constexpr uint32_t EPOLL_READ_BITS = EPOLLIN | EPOLLPRI;
}  // namespace

EventDemultiplexer::EventDemultiplexer()
    : epollFd_(epoll_create1(EPOLL_CLOEXEC)), maxEvents_(INITIAL_MAX_EVENTS) {}

EventDemultiplexer::~EventDemultiplexer() { CleanUp(); }

uint32_t EventDemultiplexer::StartUp() {
  if (epollFd_ >= 0) {
    return EVENT_OK;
  }
  epollFd_ = epoll_create1(EPOLL_CLOEXEC);
  if (epollFd_ < 0) {
    int error = errno;  // kept for the caller, whatever logging does to it
    UTILS_LOGE("epoll_create1 failed.");
    errno = error;
    return EVENT_ERR_BADF;
  }
  return EVENT_OK;
}

void EventDemultiplexer::CleanUp() {
  if (epollFd_ >= 0) {
    close(epollFd_);
  }
  epollFd_ = -1;
}

uint32_t EventDemultiplexer::UpdateEventHandler(EventHandler* handler) {
  if (handler == nullptr) {
    UTILS_LOGE("event handler is null.");
    return EVENT_ERR_INVALID;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  int fd = handler->GetHandle();
  auto it = eventHandlers_.find(fd);
  if (it == eventHandlers_.end()) {
    try {
      eventHandlers_.emplace(fd, handler);
    } catch (const std::bad_alloc&) {
      UTILS_LOGE("UpdateEventHandler: out of memory for handle %{public}d", fd);
      errno = ENOMEM;
      return EVENT_ERR_FAILED;
    }
    uint32_t result = Update(EPOLL_CTL_ADD, handler);
    if (result != EVENT_OK) {
      // A descriptor the kernel did not take must not stay listed: a later handler for the same
      // descriptor number would be refused as a second handler forever.
      eventHandlers_.erase(fd);
    }
    return result;
  }
  if (handler->GetEvents() != EVENT_NONE) {
    if (it->second != handler) {
      UTILS_LOGE("invalid event handler!");
      return EVENT_ERR_FAILED;
    }
    return Update(EPOLL_CTL_MOD, handler);
  }
  eventHandlers_.erase(it);
  return Update(EPOLL_CTL_DEL, handler);
}

uint32_t EventDemultiplexer::RemoveEventHandler(EventHandler* handler) {
  if (handler == nullptr) {
    UTILS_LOGE("event handler is null.");
    return EVENT_ERR_INVALID;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = eventHandlers_.find(handler->GetHandle());
  if (it == eventHandlers_.end()) {
    return EVENT_OK;
  }
  eventHandlers_.erase(it);
  int left = static_cast<int>(eventHandlers_.size());
  if (left < maxEvents_.load()) {
    maxEvents_.store(std::max(left / 2, MIN_MAX_EVENTS));
  }
  return Update(EPOLL_CTL_DEL, handler);
}

uint32_t EventDemultiplexer::Update(int operation, EventHandler* handler) {
  struct epoll_event record = {};
  if (operation != EPOLL_CTL_DEL) {
    uint32_t bits = Reactor2Epoll(handler->GetEvents());
    // A wanted set outside the four valid ones has no epoll meaning: register nothing rather
    // than whatever bits the error code happens to spell.
    if (bits == EVENT_ERR_FAILED) {
      return EVENT_ERR_FAILED;
    }
    record.events = bits;
  }
  record.data.ptr = handler;
  if (epoll_ctl(epollFd_, operation, handler->GetHandle(), &record) != 0) {
    int error = errno;
    UTILS_LOGE("epoll_ctl %{public}d  operation %{public}d on handle %{public}d failed", epollFd_,
               operation, handler->GetHandle());
    errno = error;
    return EVENT_ERR_FAILED;
  }
  return EVENT_OK;
}

void EventDemultiplexer::Polling(int timeout) {
  int size = maxEvents_.load();
  std::vector<struct epoll_event> records;
  try {
    records.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    // Like a failed wait: nothing is dispatched, the next Polling tries again.
    UTILS_LOGE("Polling: out of memory for %{public}d events", size);
    return;
  }
  int count = internal::EpollWait(epollFd_, records.data(), size, timeout);
  if (count == -1) {
    UTILS_LOGE("epoll_wait failed.");
    return;
  }
  EVENT_TEST_HOOK(afterWait, count);
  for (int i = 0; i < count; ++i) {
    auto* handler = static_cast<EventHandler*>(records[static_cast<size_t>(i)].data.ptr);
    if (handler == nullptr) {
      continue;
    }
    int fd = handler->GetHandle();
    try {
      handler->HandleEvents(Epoll2Reactor(records[static_cast<size_t>(i)].events));
    } catch (...) {
      // A callback's exception would leave the loop thread (ending the process when the
      // thread is one of ours) and skip the rest of the batch.
      UTILS_LOGE("callback of handle %{public}d threw", fd);
    }
  }
  if (count > 0 && count == size) {
    maxEvents_.store(size * 2);
  }
}

uint32_t EventDemultiplexer::Reactor2Epoll(uint32_t reactorEvent) {
  switch (reactorEvent) {
    case EVENT_NONE:
      return 0;
    case EVENT_READ:
      return EPOLL_READ_BITS;
    case EVENT_WRITE:
      return EPOLLOUT;
    case EVENT_READ | EVENT_WRITE:
      return EPOLL_READ_BITS | EPOLLOUT;
    default:
      UTILS_LOGE("invalid event %{public}u.", reactorEvent);
      return EVENT_ERR_FAILED;
  }
}

uint32_t EventDemultiplexer::Epoll2Reactor(uint32_t epollEvents) {
  if ((epollEvents & EPOLLHUP) != 0 && (epollEvents & EPOLLIN) == 0) {
    return EVENT_CLOSE;
  }
  if ((epollEvents & EPOLLERR) != 0) {
    return EVENT_ERROR;
  }
  if ((epollEvents & (EPOLLIN | EPOLLPRI | EPOLLRDHUP)) != 0) {
    return EVENT_READ;
  }
  if ((epollEvents & EPOLLOUT) != 0) {
    return EVENT_WRITE;
  }
  return EVENT_NONE;
}

}  // namespace Utils
}  // namespace ZELT
