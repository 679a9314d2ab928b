// SPDX-License-Identifier: Apache-2.0
/// \file datetime.h
///
/// Clock questions answered from the system clock (wall time since 1970-01-01 00:00:00
/// UTC, microsecond resolution), from broken-down local times (struct tm, converted with
/// mktime, which normalises out-of-range fields and honours tm_isdst) and from the
/// monotonic clock, which never jumps with changes of the wall clock.
///
///     struct tm start = {};
///     start.tm_year = 121; start.tm_mon = 0; start.tm_mday = 32;  // 2021-01-32 = 2021-02-01
///     int64_t s = GetSecondsSince1970ToPointTime(start);          // local midnight, in seconds
///     int hours = 0;
///     GetLocalTimeZone(hours);                                    // 8 in UTC+08:00, 11 in a
///                                                                 // UTC+10:00 summer
///     int64_t t0 = GetTickCount();                                // milliseconds, monotonic
///
/// Counts are int64_t and divisions truncate toward zero. No state is kept; only the
/// reentrant conversions are used, so any thread may call these at any time (mktime reads
/// the process's time-zone setting, TZ).
#ifndef ZELT_BASE_TIME_DATETIME_H
#define ZELT_BASE_TIME_DATETIME_H

#include <cstdint>
#include <ctime>

#include "zelt_export.h"

namespace ZELT {

/// Whole seconds since the epoch, now.
ZELT_EXPORT int64_t GetSecondsSince1970ToNow();

/// Seconds since the epoch of a local broken-down time (the argument is copied, so the
/// caller's record is not normalised). -1 when mktime fails, logged; the valid instant one
/// second before the epoch is also -1, but as a time, without a log.
ZELT_EXPORT int64_t GetSecondsSince1970ToPointTime(struct tm inputTm);

/// The distance in seconds between two local broken-down times, never negative. A side
/// that fails to convert counts as -1 (and is logged).
ZELT_EXPORT int64_t GetSecondsBetween(struct tm inputTm1, struct tm inputTm2);

/// Whole days since the epoch, now, counted in UTC: the count changes at UTC midnight.
ZELT_EXPORT int64_t GetDaysSince1970ToNow();

/// Fills *curTime with the current local time; false for a null pointer or a failed
/// conversion.
ZELT_EXPORT bool GetSystemCurrentTime(struct tm* curTime);

/// The local offset from UTC in effect now, daylight saving included, in whole hours
/// truncated toward zero (minutes are dropped: UTC+05:30 gives 5, UTC-03:30 gives -3). On
/// failure timezone is unchanged.
ZELT_EXPORT bool GetLocalTimeZone(int& timezone);

///@{
/// Monotonic time in milliseconds / microseconds from an unspecified start (boot).
ZELT_EXPORT int64_t GetTickCount();
ZELT_EXPORT int64_t GetMicroTickCount();
///@}

}  // namespace ZELT

#endif  // ZELT_BASE_TIME_DATETIME_H
