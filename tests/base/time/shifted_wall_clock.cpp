// SPDX-License-Identifier: Apache-2.0
// The program's own clock_gettime: the C library's, with the real-time clock shifted while a
// ShiftedWallClock lives.
#include "shifted_wall_clock.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// Readings come from the C library through Real(), and clock_gettime then adds an offset held in
// two process-wide atomics. The constructor computes that offset once and the destructor clears
// it. Objects share this state, so the first one destroyed ends the shift for all.
constexpr int64_t NANOS_PER_SECOND = 1000000000;

using ClockGettime = int (*)(clockid_t, struct timespec*);

// The name under which the C library's header declares clock_gettime for this build.
#if defined(__USE_TIME_BITS64)
constexpr const char* CLOCK_GETTIME_SYMBOL = "__clock_gettime64";
#else
constexpr const char* CLOCK_GETTIME_SYMBOL = "clock_gettime";
#endif

// RTLD_NEXT searches past the program's own definition; calling clock_gettime here by name would
// recurse.
ClockGettime Real() {
  static const ClockGettime real =
      reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, CLOCK_GETTIME_SYMBOL));
  if (real == nullptr) {
    std::fprintf(stderr, "shifted_wall_clock: no %s in the C library\n", CLOCK_GETTIME_SYMBOL);
    std::abort();
  }
  return real;
}

std::atomic<bool> g_shifted{false};
std::atomic<int64_t> g_shiftNanos{0};

int64_t Nanos(const struct timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * NANOS_PER_SECOND + static_cast<int64_t>(ts.tv_nsec);
}

}  // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec* ts) noexcept {
  const int result = Real()(clock, ts);
  if (result != 0 || clock != CLOCK_REALTIME || !g_shifted.load()) {
    return result;
  }
  const int64_t nanos = Nanos(*ts) + g_shiftNanos.load();
  // With 10.7 s read and a 5.5 s shift, 16200000000 ns splits into 16 s and 200000000 ns.
  ts->tv_sec = static_cast<time_t>(nanos / NANOS_PER_SECOND);
  ts->tv_nsec = static_cast<long>(nanos % NANOS_PER_SECOND);
  return 0;
}

namespace ZELT {
namespace test {

struct timespec RealClock(clockid_t clock) {
  struct timespec ts = {};
  (void)Real()(clock, &ts);
  return ts;
}

ShiftedWallClock::ShiftedWallClock(int64_t secondsSinceEpoch) {
  g_shiftNanos.store(secondsSinceEpoch * NANOS_PER_SECOND - Nanos(RealClock(CLOCK_REALTIME)));
  // Set after the offset, so a reader that sees the flag does not miss it.
  g_shifted.store(true);
}

ShiftedWallClock::~ShiftedWallClock() {
  // A reader already past the flag check may add zero, which gives the real time.
  g_shifted.store(false);
  g_shiftNanos.store(0);
}

}  // namespace test
}  // namespace ZELT
