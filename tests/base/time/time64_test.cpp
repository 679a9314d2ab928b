// SPDX-License-Identifier: Apache-2.0
// Dates and times from 2038-01-19 03:14:08 UTC on, the first second a signed 32-bit count of
// seconds cannot hold, on every target: calendar conversions, the current-time helpers with
// the clock read at such an instant, a semaphore deadline and timer expiries read back from
// the kernel.
#include <gtest/gtest.h>
#include <sys/timerfd.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "event/event_reactor.h"
#include "event/timer.h"
#include "log_capture.h"
#include "shifted_wall_clock.h"
#include "test_gate.h"
#include "thread/semaphore.h"
#include "time/datetime.h"
#include "zone_fixture.h"

namespace ZELT {
namespace {

using test::LogCapture;
using test::ShiftedWallClock;

constexpr int64_t FIRST_SECOND_PAST_INT32 = INT64_C(2147483648);   // 2038-01-19 03:14:08 UTC
constexpr int64_t YEAR_2100 = INT64_C(4102444800);                 // 2100-01-01 00:00:00 UTC
constexpr int64_t FIRST_SECOND_PAST_UINT32 = INT64_C(4294967296);  // 2106-02-07 06:28:16 UTC
// Seconds a test may take between setting a clock and reading it back, generously.
constexpr int64_t SLACK_SECONDS = 60;

// Sets TZ for one test and puts back what was there.
using Time64Test = test::ZoneFixture;
using test::MakeTm;

// Local times in UTC and in UTC+08:00 (where local midnight comes eight hours earlier).
struct CalendarCase {
  const char* what;
  struct tm local;
  int64_t utcSeconds;
};
const CalendarCase kCalendar[] = {
    {"last second of int32", MakeTm(2038, 1, 19, 3, 14, 7), INT64_C(2147483647)},
    {"first second past int32", MakeTm(2038, 1, 19, 3, 14, 8), FIRST_SECOND_PAST_INT32},
    {"2100-01-01", MakeTm(2100, 1, 1), YEAR_2100},
    // 2100 is no leap year: February 29th is March 1st.
    {"2100-02-29", MakeTm(2100, 2, 29), YEAR_2100 + (31 + 28) * 86400},
    {"first second past uint32", MakeTm(2106, 2, 7, 6, 28, 16), FIRST_SECOND_PAST_UINT32},
};

TEST_F(Time64Test, CalendarPast2038) {
  const struct {
    const char* tz;
    int64_t offset;
  } zones[] = {{"UTC0", 0}, {"XXX-8", 8 * 3600}};
  for (const auto& zone : zones) {
    UseZone(zone.tz);
    for (const CalendarCase& c : kCalendar) {
      SCOPED_TRACE(std::string(zone.tz) + " " + c.what);
      struct tm local = c.local;
      local.tm_hour += static_cast<int>(zone.offset / 3600);
      EXPECT_EQ(GetSecondsSince1970ToPointTime(local), c.utcSeconds);
    }
    SCOPED_TRACE(zone.tz);
    EXPECT_EQ(GetSecondsBetween(MakeTm(2038, 1, 19, 3, 14, 7), MakeTm(2038, 1, 19, 3, 14, 8)), 1);
    EXPECT_EQ(GetSecondsBetween(MakeTm(2100, 1, 1), MakeTm(1970, 1, 1)), YEAR_2100);
    EXPECT_EQ(GetSecondsBetween(MakeTm(2038, 1, 19, 3, 14, 8), MakeTm(2106, 2, 7, 6, 28, 16)),
              FIRST_SECOND_PAST_UINT32 - FIRST_SECOND_PAST_INT32);
  }
  EXPECT_TRUE(log_.Texts().empty());
}

// The current-time helpers at instants past 2038, with the real-time clock read there. A clock
// read that goes through 32 bits anywhere (or does not go through the 64-bit entry point at
// all) gives today's date or one wrapped to 1901.
TEST_F(Time64Test, CurrentTimePast2038) {
  // A zone with daylight saving in its southern summer: January is summer time.
  UseZone("AEST-10AEDT,M10.1.0,M4.1.0/3");
  const struct {
    const char* what;
    int64_t now;
    int year;  // local, as tm_year counts it
    int month;
    int day;
    int zoneHours;
  } cases[] = {
      {"2038-01-19 03:14:08 UTC", FIRST_SECOND_PAST_INT32, 138, 0, 19, 11},
      {"2100-07-01 12:00:00 UTC", INT64_C(4118126400), 200, 6, 1, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ShiftedWallClock clock(c.now);
    const int64_t seconds = GetSecondsSince1970ToNow();
    EXPECT_GE(seconds, c.now);
    EXPECT_LE(seconds, c.now + SLACK_SECONDS);
    EXPECT_EQ(GetDaysSince1970ToNow(), c.now / 86400);

    struct tm now = {};
    ASSERT_TRUE(GetSystemCurrentTime(&now));
    EXPECT_EQ(now.tm_year, c.year);
    EXPECT_EQ(now.tm_mon, c.month);
    EXPECT_EQ(now.tm_mday, c.day);
    const int64_t back = GetSecondsSince1970ToPointTime(now);
    EXPECT_GE(back, c.now);
    EXPECT_LE(back, c.now + SLACK_SECONDS);

    int hours = 99;
    EXPECT_TRUE(GetLocalTimeZone(hours));
    EXPECT_EQ(hours, c.zoneHours);
  }
  EXPECT_TRUE(log_.Texts().empty());
}

timespec Deadline(int64_t seconds) {
  timespec ts = {};
  ts.tv_sec = static_cast<time_t>(seconds);
  return ts;
}

// A deadline past 2038 is in the future: the wait lasts until the post. Held in fewer bits it
// would lie before 1970, and the wait would fail at once.
TEST(Time64WaitTest, SemaphoreDeadlinePast2038Waits) {
  for (const int64_t deadline : {FIRST_SECOND_PAST_INT32, YEAR_2100, FIRST_SECOND_PAST_UINT32}) {
    SCOPED_TRACE(deadline);
    NamedSemaphore sem(1);
    ASSERT_TRUE(sem.Create());
    ASSERT_TRUE(sem.TryWait());  // count 0: TimedWait must wait
    std::atomic<bool> posted{false};
    test::Gate waiting;
    std::thread poster([&] {
      waiting.Wait();
      // Long enough that a wait that fails at once has failed before the post.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      posted.store(true);
      sem.Post();
    });
    waiting.Open();
    EXPECT_TRUE(sem.TimedWait(Deadline(deadline)));
    EXPECT_TRUE(posted.load());
    poster.join();
    EXPECT_TRUE(sem.Close());
  }
}

// A timer service that keeps the descriptor of every timerfd it creates.
class FdKeepingTimer : public Utils::Timer {
 public:
  FdKeepingTimer() : Utils::Timer("time64", -1) {}
  std::vector<int> fds;

 protected:
  uint32_t DoRegister(const TimerListCallback& callback, uint32_t interval, bool once,
                      int& timerFd) override {
    const uint32_t result = Utils::Timer::DoRegister(callback, interval, once, timerFd);
    if (result == 0) {
      fds.push_back(timerFd);
    }
    return result;
  }
};

int64_t Nanos(const timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + static_cast<int64_t>(ts.tv_nsec);
}

// The kernel's view of armed timers, read back through the 64-bit interface: the remaining
// time within the interval and the repeat period as set, for a 100 ms repeating timer and a
// once timer of the longest interval (4294967295 ms, about 49.7 days).
TEST(Time64TimerTest, ExpiriesReadBackAs64BitValues) {
  static_assert(std::is_same<decltype(itimerspec::it_value.tv_sec), time_t>::value,
                "timer expiries are time_t");
  constexpr int64_t NANOS_PER_MS = 1000000;
  const struct {
    uint32_t interval;
    bool once;
  } cases[] = {{100, false}, {UINT32_MAX, true}};
  FdKeepingTimer timer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interval);
    ASSERT_NE(timer.Register([] {}, c.interval, c.once), Utils::EVENT_ERR_FAILED);
    ASSERT_FALSE(timer.fds.empty());
    itimerspec current = {};
    ASSERT_EQ(timerfd_gettime(timer.fds.back(), &current), 0);
    EXPECT_EQ(sizeof(current.it_value.tv_sec), 8u);
    const int64_t full = static_cast<int64_t>(c.interval) * NANOS_PER_MS;
    EXPECT_GT(Nanos(current.it_value), 0);
    EXPECT_LE(Nanos(current.it_value), full);
    // Generous: the time taken between arming and reading.
    EXPECT_GT(Nanos(current.it_value), full - 10 * 1000 * NANOS_PER_MS);
    EXPECT_EQ(Nanos(current.it_interval), c.once ? 0 : full);
  }
  timer.Shutdown(true);
}

}  // namespace
}  // namespace ZELT
