// SPDX-License-Identifier: Apache-2.0
// time.cpp: wall-clock, calendar and monotonic time.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "check.h"
#include "time/datetime.h"

int main() {
  // Calendar conversions use the process's time zone: pin it so the result is known.
  setenv("TZ", "UTC0", 1);
  tzset();

  struct tm start = {};
  start.tm_year = 121;  // 2021
  start.tm_mon = 0;
  start.tm_mday = 32;  // January 32nd is normalised to February 1st
  CHECK(ZELT::GetSecondsSince1970ToPointTime(start) == 1612137600);

  struct tm later = start;
  later.tm_hour = 1;
  CHECK(ZELT::GetSecondsBetween(start, later) == 3600);
  CHECK(ZELT::GetSecondsBetween(later, start) == 3600);  // never negative

  int hours = 99;
  CHECK(ZELT::GetLocalTimeZone(hours) && hours == 0);

  const int64_t now = ZELT::GetSecondsSince1970ToNow();
  CHECK(now > 1612137600);
  const int64_t days = ZELT::GetDaysSince1970ToNow();
  CHECK(days == now / 86400 || days == now / 86400 + 1);  // the day may turn between calls

  // The monotonic clock never goes back.
  const int64_t t0 = ZELT::GetTickCount();
  const int64_t u0 = ZELT::GetMicroTickCount();
  CHECK(ZELT::GetTickCount() >= t0);
  CHECK(ZELT::GetMicroTickCount() >= u0);

  std::printf("time: ok\n");
  return example::ExitCode();
}
