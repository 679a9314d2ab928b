// SPDX-License-Identifier: Apache-2.0
// zone_fixture.h
//
// A fixture for the time tests that set TZ: each test may pick a zone with UseZone, and the
// zone the process had is put back afterwards, so that no test sees another's. MakeTm builds a
// broken-down time of a calendar date.
#ifndef ZELT_TESTS_BASE_TIME_ZONE_FIXTURE_H
#define ZELT_TESTS_BASE_TIME_ZONE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "log_capture.h"

namespace ZELT {
namespace test {

class ZoneFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    hadTz_ = tz != nullptr;
    if (hadTz_) {
      savedTz_ = tz;
    }
  }
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", savedTz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

  bool hadTz_ = false;
  std::string savedTz_;
  LogCapture log_;
};

// The local date and time given, with no daylight-saving flag set.
inline struct tm MakeTm(int year, int month, int day, int hour = 0, int minute = 0,
                        int second = 0) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = 0;
  return t;
}

}  // namespace test
}  // namespace ZELT

#endif  // ZELT_TESTS_BASE_TIME_ZONE_FIXTURE_H
