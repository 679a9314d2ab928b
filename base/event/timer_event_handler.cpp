// SPDX-License-Identifier: Apache-2.0
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "event/event_reactor.h"
#include "event/internal/event_io.h"
#include "event/internal/event_registration.h"
#include "internal/utils_log.h"

namespace ZELT {
namespace Utils {

namespace {
constexpr uint32_t MS_PER_SECOND = 1000;
constexpr int64_t NS_PER_MS = 1000000;
constexpr int64_t NS_PER_SECOND = 1000000000;
}  // namespace

TimerEventHandler::TimerEventHandler(EventReactor* reactor, uint32_t interval, bool once)
    : once_(once),
      timerFd_(internal::TimerFdCreate()),
      interval_(interval),
      reactor_(reactor),
      // Without memory for it the handler stays null, which Initialize reports; an exception
      // here would leave the timerfd open with no destructor to close it.
      handler_(new (std::nothrow) EventHandler(timerFd_, reactor_)) {}

TimerEventHandler::~TimerEventHandler() {
  internal::TimerFdClose(timerFd_);
  timerFd_ = -1;
}

uint32_t TimerEventHandler::Initialize() {
  if (timerFd_ == -1 || reactor_ == nullptr || handler_ == nullptr) {
    UTILS_LOGE("TimerEventHandler::initialize failed.");
    return EVENT_ERR_INVALID;
  }
  struct timespec now = {};
  if (internal::MonotonicTime(&now) != 0) {
    UTILS_LOGE("Failed clock_gettime.");
    return EVENT_ERR_FAILED;
  }
  // Computed in 64 bits: on 32-bit targets the nanosecond sum nearly reaches 2^31.
  int64_t seconds = static_cast<int64_t>(now.tv_sec) + interval_ / MS_PER_SECOND;
  int64_t nanoseconds = static_cast<int64_t>(now.tv_nsec) +
                        static_cast<int64_t>(interval_ % MS_PER_SECOND) * NS_PER_MS;
  if (nanoseconds >= NS_PER_SECOND) {
    seconds += 1;
    nanoseconds -= NS_PER_SECOND;
  }
  struct itimerspec expiry = {};
  expiry.it_value.tv_sec = static_cast<time_t>(seconds);
  expiry.it_value.tv_nsec = static_cast<long>(nanoseconds);
  if (!once_) {
    expiry.it_interval.tv_sec = static_cast<time_t>(interval_ / MS_PER_SECOND);
    expiry.it_interval.tv_nsec =
        static_cast<long>(static_cast<int64_t>(interval_ % MS_PER_SECOND) * NS_PER_MS);
  }
  if (internal::TimerFdSetTime(timerFd_, TFD_TIMER_ABSTIME, &expiry) != 0) {
    UTILS_LOGE("Failed in timerFd_settime");
    return EVENT_ERR_FAILED;
  }
  try {
    handler_->SetReadCallback([this] { TimeOut(); });
  } catch (const std::bad_alloc&) {
    UTILS_LOGE("TimerEventHandler::initialize failed.");
    return EVENT_ERR_FAILED;
  }
  // A timer epoll refused (no epoll instance, or no watch left for the user) would never fire:
  // that is a failure, already logged by the reactor and the demultiplexer.
  uint32_t result = internal::EnableReadWatched(*handler_);
  if (result != EVENT_OK) {
    return result;
  }
  watched_ = true;
  return EVENT_OK;
}

void TimerEventHandler::Uninitialize() {
  if (!watched_) {
    return;
  }
  watched_ = false;
  handler_->DisableAll();
}

void TimerEventHandler::TimeOut() {
  if (timerFd_ == -1) {
    UTILS_LOGE("timerFd_ is invalid.");
    return;
  }
  uint64_t expirations = 0;
  ssize_t bytes = read(timerFd_, &expirations, sizeof(expirations));
  if (bytes != static_cast<ssize_t>(sizeof(expirations))) {
    UTILS_LOGE("epoll_loop::on_timer() reads %{public}d bytes instead of 8.",
               static_cast<int>(bytes));
  }
  // One call per wake-up: missed expiries are not made up for.
  if (callback_) {
    callback_(timerFd_);
  }
}

}  // namespace Utils
}  // namespace ZELT
