// SPDX-License-Identifier: Apache-2.0
// shifted_wall_clock.h
//
// Puts the real-time clock that this test program reads at a chosen instant, for dates the
// machine's clock cannot be set to by a test (2038 and later, a fixed season). While a
// ShiftedWallClock lives, CLOCK_REALTIME reads as its instant plus the real time passed since;
// every other clock, and the real-time clock before and after, read as they are.
//
//   test::ShiftedWallClock at(INT64_C(2147483648));   // 2038-01-19 03:14:08 UTC
//   EXPECT_GE(GetSecondsSince1970ToNow(), INT64_C(2147483648));
//
// The program defines clock_gettime itself, so the calls that the program's own objects (the
// library's among them) make come here and go on to the C library's. On a 32-bit target
// compiled with 64-bit time the C library's header gives clock_gettime the name of its 64-bit
// entry point, and the definition takes that name: code that reads the clock any other way (a
// 32-bit entry point, as a library built with 32-bit time uses) does not see the shift, and a
// test that expects the shifted time fails on it.
#ifndef ZELT_TESTS_TIME_SHIFTED_WALL_CLOCK_H
#define ZELT_TESTS_TIME_SHIFTED_WALL_CLOCK_H

#include <time.h>

#include <cstdint>

namespace ZELT {
namespace test {

class ShiftedWallClock {
 public:
  explicit ShiftedWallClock(int64_t secondsSinceEpoch);
  ~ShiftedWallClock();
  ShiftedWallClock(const ShiftedWallClock&) = delete;
  ShiftedWallClock& operator=(const ShiftedWallClock&) = delete;
};

// The C library's reading of `clock`, never shifted.
struct timespec RealClock(clockid_t clock);

}  // namespace test
}  // namespace ZELT

#endif  // ZELT_TESTS_TIME_SHIFTED_WALL_CLOCK_H
