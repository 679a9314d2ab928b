// SPDX-License-Identifier: Apache-2.0
// Wall-clock, calendar and monotonic clock helpers.
#include "time/datetime.h"

#include <ctime>

#include "internal/utils_log.h"

namespace ZELT {
namespace {

constexpr int64_t MICROS_PER_SECOND = 1000000;
constexpr int64_t MICROS_PER_DAY = 86400 * MICROS_PER_SECOND;
constexpr int64_t NANOS_PER_MICRO = 1000;
constexpr int64_t MICROS_PER_MILLI = 1000;
constexpr int64_t SECONDS_PER_HOUR = 3600;
// mktime sets tm_wday on success only: a value it never writes tells a failure from the
// valid time -1 (one second before the epoch).
constexpr int UNSET_WEEKDAY = -1;

// The real-time clock read here, in this build's time_t, rather than through the C++
// library's system clock: on a 32-bit target the C++ library may have been built with a
// 32-bit time_t, and its reading would wrap in January 2038.
int64_t MicrosSince1970ToNow() {
  struct timespec ts = {};
  (void)clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * MICROS_PER_SECOND +
         static_cast<int64_t>(ts.tv_nsec) / NANOS_PER_MICRO;
}

// mktime of a copy; false when it failed, which the result -1 alone cannot say.
bool ConvertLocalTime(struct tm copy, int64_t& seconds) {
  copy.tm_wday = UNSET_WEEKDAY;
  time_t result = mktime(&copy);
  if (result == static_cast<time_t>(-1) && copy.tm_wday == UNSET_WEEKDAY) {
    return false;
  }
  seconds = static_cast<int64_t>(result);
  return true;
}

int64_t SecondsOrFailure(const struct tm& inputTm) {
  int64_t seconds = -1;
  if (!ConvertLocalTime(inputTm, seconds)) {
    UTILS_LOGE("mktime failed.");
    return -1;
  }
  // The whole seconds of the time point are the mktime value; a nanosecond clock's time
  // point would overflow before the year 1678 and after 2262.
  return seconds;
}

}  // namespace

int64_t GetSecondsSince1970ToNow() { return MicrosSince1970ToNow() / MICROS_PER_SECOND; }

int64_t GetSecondsSince1970ToPointTime(struct tm inputTm) { return SecondsOrFailure(inputTm); }

int64_t GetSecondsBetween(struct tm inputTm1, struct tm inputTm2) {
  int64_t first = SecondsOrFailure(inputTm1);
  int64_t second = SecondsOrFailure(inputTm2);
  return first >= second ? first - second : second - first;
}

int64_t GetDaysSince1970ToNow() { return MicrosSince1970ToNow() / MICROS_PER_DAY; }

bool GetSystemCurrentTime(struct tm* curTime) {
  if (curTime == nullptr) {
    return false;
  }
  time_t now = static_cast<time_t>(GetSecondsSince1970ToNow());
  return localtime_r(&now, curTime) != nullptr;
}

bool GetLocalTimeZone(int& timezone) {
  time_t now = static_cast<time_t>(GetSecondsSince1970ToNow());
  struct tm local = {};
  if (localtime_r(&now, &local) == nullptr) {
    return false;
  }
  // The local record's own offset is the one in effect at that instant, daylight saving
  // included. (Converting the UTC record back with mktime would read it as standard time
  // and miss the daylight-saving hour.)
  timezone = static_cast<int>(static_cast<int64_t>(local.tm_gmtoff) / SECONDS_PER_HOUR);
  return true;
}

int64_t GetMicroTickCount() {
  struct timespec ts = {};
  (void)clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * MICROS_PER_SECOND +
         static_cast<int64_t>(ts.tv_nsec) / NANOS_PER_MICRO;
}

int64_t GetTickCount() { return GetMicroTickCount() / MICROS_PER_MILLI; }

}  // namespace ZELT
