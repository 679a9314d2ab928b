// SPDX-License-Identifier: Apache-2.0
// Date and time helpers under time zones set through TZ in the process (daylight saving in
// both hemispheres at fixed instants), mktime normalisation, the instant one second before
// the epoch, and monotonic ticks.
#include "time/datetime.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "log_capture.h"
#include "shifted_wall_clock.h"
#include "zone_fixture.h"

namespace ZELT {
namespace {

using test::LogCapture;
using test::ShiftedWallClock;

// Sets TZ for one test and puts back what was there.
using ZoneTest = test::ZoneFixture;
using test::MakeTm;

// POSIX TZ strings name the offset west of UTC: "XXX-8" is UTC+08:00.
struct ZoneCase {
  const char* tz;
  const char* what;
  int hours;
  int64_t epochLocalMidnight;  // 1970-01-01 00:00:00 local, in seconds since the epoch
};
const ZoneCase kZones[] = {
    {"UTC0", "UTC", 0, 0},
    {"XXX-8", "UTC+08:00", 8, -28800},
    {"EST5", "UTC-05:00", -5, 18000},
    {"IST-5:30", "UTC+05:30", 5, -19800},
    {"NST3:30", "UTC-03:30", -3, 12600},
};

TEST_F(ZoneTest, ZonesThroughTz) {
  for (const ZoneCase& z : kZones) {
    SCOPED_TRACE(z.what);
    UseZone(z.tz);
    int hours = 99;
    EXPECT_TRUE(GetLocalTimeZone(hours));
    EXPECT_EQ(hours, z.hours);
    EXPECT_EQ(GetSecondsSince1970ToPointTime(MakeTm(1970, 1, 1)), z.epochLocalMidnight);
    // A local day is 86400 seconds in a zone without daylight saving.
    EXPECT_EQ(GetSecondsSince1970ToPointTime(MakeTm(1970, 1, 2)), z.epochLocalMidnight + 86400);
  }
  EXPECT_TRUE(log_.Texts().empty());
}

// The offset in effect at the instant, daylight saving included, in whole hours truncated
// toward zero. POSIX TZ strings with their rules need no zone database; the instants are one
// in each hemisphere's summer.
constexpr int64_t JANUARY_2027 = INT64_C(1800014400);  // 2027-01-15 12:00:00 UTC
constexpr int64_t JULY_2027 = INT64_C(1815652800);     // 2027-07-15 12:00:00 UTC
struct SeasonCase {
  const char* tz;
  const char* what;
  int january;
  int july;
};
const SeasonCase kSeasons[] = {
    {"AEST-10AEDT,M10.1.0,M4.1.0/3", "Sydney, +10:00 and +11:00 in summer", 11, 10},
    {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", "+10:30 and +11:00 in summer", 11, 10},
    {"CHAST-12:45CHADT,M9.5.0/2:45,M4.1.0/3:45", "Chatham, +12:45 and +13:45 in summer", 13, 12},
    {"<-04>4<-03>,M9.1.6/24,M4.1.6/24", "Santiago, -04:00 and -03:00 in summer", -3, -4},
    {"CET-1CEST,M3.5.0,M10.5.0/3", "Berlin, +01:00 and +02:00 in summer", 1, 2},
    {"EST5EDT,M3.2.0,M11.1.0", "New York, -05:00 and -04:00 in summer", -5, -4},
    {"NST3:30NDT,M3.2.0,M11.1.0", "St. John's, -03:30 and -02:30 in summer", -3, -2},
    {"IST-5:30", "Kolkata, +05:30 all year", 5, 5},
    {"<-0330>3:30", "-03:30 all year", -3, -3},
};

TEST_F(ZoneTest, ZoneOffsetInEffectNow) {
  for (const SeasonCase& z : kSeasons) {
    SCOPED_TRACE(z.what);
    UseZone(z.tz);
    for (const auto& at :
         {std::make_pair(JANUARY_2027, z.january), std::make_pair(JULY_2027, z.july)}) {
      SCOPED_TRACE(at.first == JANUARY_2027 ? "January" : "July");
      ShiftedWallClock clock(at.first);
      int hours = 99;
      EXPECT_TRUE(GetLocalTimeZone(hours));
      EXPECT_EQ(hours, at.second);
    }
  }
  EXPECT_TRUE(log_.Texts().empty());
}

TEST_F(ZoneTest, MktimeNormalisesACopy) {
  UseZone("UTC0");
  struct tm overflowing = MakeTm(2021, 1, 32);
  EXPECT_EQ(GetSecondsSince1970ToPointTime(overflowing),
            GetSecondsSince1970ToPointTime(MakeTm(2021, 2, 1)));
  EXPECT_EQ(GetSecondsSince1970ToPointTime(MakeTm(2021, 2, 1)), 1612137600);
  // The caller's record is not normalised.
  EXPECT_EQ(overflowing.tm_mday, 32);
  EXPECT_EQ(overflowing.tm_mon, 0);
  EXPECT_EQ(GetSecondsSince1970ToPointTime(MakeTm(2020, 12, 31, 24, 0, 60)), 1609459200 + 60);
  EXPECT_EQ(GetSecondsSince1970ToPointTime(MakeTm(2021, 3, 0)),
            GetSecondsSince1970ToPointTime(MakeTm(2021, 2, 28)));
}

TEST_F(ZoneTest, SecondsBetween) {
  UseZone("XXX-8");
  struct tm a = MakeTm(2021, 6, 1, 10);
  struct tm b = MakeTm(2021, 6, 1, 11);
  EXPECT_EQ(GetSecondsBetween(a, b), 3600);
  EXPECT_EQ(GetSecondsBetween(b, a), 3600);
  EXPECT_EQ(GetSecondsBetween(a, a), 0);
  EXPECT_EQ(GetSecondsBetween(MakeTm(2021, 1, 1), MakeTm(2022, 1, 1)), 365 * 86400);
  EXPECT_TRUE(log_.Texts().empty());
}

// One second before the epoch is a valid time whose mktime value is -1: it is returned as
// a time, without the failure line. A real failure still logs.
TEST_F(ZoneTest, OneSecondBeforeTheEpochIsATime) {
  UseZone("UTC0");
  const struct tm beforeEpoch = MakeTm(1969, 12, 31, 23, 59, 59);
  EXPECT_EQ(GetSecondsSince1970ToPointTime(beforeEpoch), -1);
  EXPECT_EQ(GetSecondsBetween(beforeEpoch, MakeTm(1970, 1, 1, 0, 0, 1)), 2);
  EXPECT_TRUE(log_.Texts().empty());

  // A time past the last year a struct tm can hold (tm_year is an int).
  struct tm unreachable = MakeTm(2000, 12, 32);
  unreachable.tm_year = INT_MAX;
  EXPECT_EQ(GetSecondsSince1970ToPointTime(unreachable), -1);
  EXPECT_EQ(log_.Texts(), std::vector<std::string>{"mktime failed."});
  log_.Clear();
  // The failed side counts as -1 and the call goes on.
  EXPECT_EQ(GetSecondsBetween(unreachable, MakeTm(1970, 1, 1, 0, 0, 9)), 10);
  EXPECT_EQ(log_.Texts(), std::vector<std::string>{"mktime failed."});
}

// Times far from the epoch come back as the mktime value itself, past the range of a
// nanosecond clock too (about the years 1678 to 2262).
TEST_F(ZoneTest, FarTimesAreTheMktimeValue) {
  UseZone("UTC0");
  EXPECT_EQ(GetSecondsSince1970ToPointTime(MakeTm(3000, 1, 1)), INT64_C(32503680000));
  EXPECT_EQ(GetSecondsSince1970ToPointTime(MakeTm(1000, 1, 1)), INT64_C(-30610224000));
  EXPECT_EQ(GetSecondsBetween(MakeTm(1000, 1, 1), MakeTm(3000, 1, 1)),
            INT64_C(32503680000) + INT64_C(30610224000));
  EXPECT_TRUE(log_.Texts().empty());
}

// Seconds of the real-time clock as the library reads it. time() is not this clock: it may
// lag it by up to a tick, and a bound taken from it can fall a second short.
time_t FineNow() {
  struct timespec ts = {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec;
}

TEST_F(ZoneTest, CurrentTimeAndDays) {
  UseZone("XXX-8");
  EXPECT_FALSE(GetSystemCurrentTime(nullptr));
  const time_t before = FineNow();
  struct tm now = {};
  ASSERT_TRUE(GetSystemCurrentTime(&now));
  const time_t after = FineNow();
  struct tm copy = now;
  const time_t got = mktime(&copy);
  EXPECT_GE(got, before);
  EXPECT_LE(got, after);
  EXPECT_EQ(now.tm_gmtoff, 8 * 3600);

  // Seconds and days come from the same clock; days are counted in UTC, not in local time
  // (in UTC+08:00 the local day is ahead for eight hours a day).
  const int64_t s0 = GetSecondsSince1970ToNow();
  const int64_t days = GetDaysSince1970ToNow();
  const int64_t s1 = GetSecondsSince1970ToNow();
  EXPECT_GE(days, s0 / 86400);
  EXPECT_LE(days, s1 / 86400);
  EXPECT_GE(s0, static_cast<int64_t>(before));
  EXPECT_LE(s1, static_cast<int64_t>(FineNow()));
}

TEST(TickTest, NeverDecreases) {
  int64_t lastMilli = GetTickCount();
  int64_t lastMicro = GetMicroTickCount();
  for (int i = 0; i < 100000; ++i) {
    const int64_t milli = GetTickCount();
    const int64_t micro = GetMicroTickCount();
    ASSERT_GE(milli, lastMilli);
    ASSERT_GE(micro, lastMicro);
    lastMilli = milli;
    lastMicro = micro;
  }
  // Milliseconds are the microseconds divided down.
  const int64_t micro = GetMicroTickCount();
  const int64_t milli = GetTickCount();
  EXPECT_GE(milli, micro / 1000);
}

// Ticks are the monotonic clock's count, not the wall clock's or any other: each lies between
// two readings of the monotonic clock taken around it, in the same unit.
TEST(TickTest, CountsTheMonotonicClock) {
  const struct {
    const char* what;
    int64_t (*tick)();
    int64_t nanosPerUnit;
  } ticks[] = {{"GetTickCount", GetTickCount, 1000000},
               {"GetMicroTickCount", GetMicroTickCount, 1000}};
  for (const auto& t : ticks) {
    SCOPED_TRACE(t.what);
    const auto units = [&t](const struct timespec& ts) {
      return (static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec) / t.nanosPerUnit;
    };
    const int64_t before = units(test::RealClock(CLOCK_MONOTONIC));
    const int64_t tick = t.tick();
    const int64_t after = units(test::RealClock(CLOCK_MONOTONIC));
    EXPECT_GE(tick, before);
    EXPECT_LE(tick, after);
  }
}

// A wall clock set back, or forward by years, leaves the ticks where they are.
TEST(TickTest, IgnoresTheWallClock) {
  const int64_t micro0 = GetMicroTickCount();
  int64_t micro1 = 0;
  {
    ShiftedWallClock clock(INT64_C(86400));  // 1970-01-02
    micro1 = GetMicroTickCount();
  }
  int64_t micro2 = 0;
  {
    ShiftedWallClock clock(INT64_C(4102444800));  // 2100-01-01
    micro2 = GetMicroTickCount();
  }
  EXPECT_GE(micro1, micro0);
  EXPECT_GE(micro2, micro1);
  // Generous: nothing but the calls between them.
  EXPECT_LT(micro2 - micro0, 10 * 1000000);
}

TEST(TickTest, CountsElapsedTime) {
  const int64_t milli0 = GetTickCount();
  const int64_t micro0 = GetMicroTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int64_t milli1 = GetTickCount();
  const int64_t micro1 = GetMicroTickCount();
  // At least the sleep; the upper bound only says "not some other unit".
  EXPECT_GE(milli1 - milli0, 50);
  EXPECT_LT(milli1 - milli0, 10000);
  EXPECT_GE(micro1 - micro0, 50000);
  EXPECT_LT(micro1 - micro0, 10000000);
}

}  // namespace
}  // namespace ZELT
