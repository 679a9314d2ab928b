// SPDX-License-Identifier: Apache-2.0
// Registering timers when memory runs out: every allocation of the registering thread fails
// from the k-th on, for each k until Register no longer allocates that many times. Whatever
// fails, no exception leaves Register, a failure leaves no timerfd open and nothing recorded,
// and the service still registers and runs timers afterwards.
//
// This program replaces the global operator new, so it is kept apart from the other tests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "event/timer.h"
#include "event_test_util.h"
#include "failing_allocator.h"

namespace ZELT {
namespace {

using namespace Utils;

TEST(TimerOutOfMemoryTest, RegisterFailsCleanly) {
  struct Case {
    const char* name;
    bool once;
    bool shared;  // a repeating timer of the interval is registered already
  };
  for (const Case& c : {Case{"once", true, false}, Case{"repeating", false, false},
                        Case{"repeating, shared", false, true}}) {
    for (long k = 0;; ++k) {
      Timer timer("oom", 10);
      ASSERT_EQ(timer.Setup(), 0u);
      if (c.shared) {
        timer.Register([] {}, 5, false);
      }
      const int timerfds = test::CountTimerFds();
      std::atomic<int> runs{0};
      bool threw = false;
      uint32_t id = 0;
      t_allocationsLeft = k;
      try {
        id = timer.Register([&runs] { ++runs; }, 5, c.once);
      } catch (...) {
        threw = true;
      }
      const bool allocationFailed = t_allocationsLeft == 0;
      t_allocationsLeft = -1;
      ASSERT_FALSE(threw) << c.name << ", allocation " << k;
      if (id == EVENT_ERR_FAILED) {
        // Released at once, or by the loop thread as soon as its current wait ends.
        EXPECT_TRUE(test::WaitUntil([&] { return test::CountTimerFds() == timerfds; }))
            << c.name << ", allocation " << k << ": a timerfd was left open";
      } else {
        EXPECT_TRUE(test::WaitUntil([&] { return runs.load() >= 1; }))
            << c.name << ", allocation " << k << ": registered, but never runs";
      }
      // Nothing half-made stands in the way of the next timer of the interval.
      std::atomic<int> later{0};
      uint32_t next = timer.Register([&later] { ++later; }, 5, c.once);
      EXPECT_NE(next, EVENT_ERR_FAILED) << c.name << ", allocation " << k;
      EXPECT_TRUE(test::WaitUntil([&] { return later.load() >= 1; }))
          << c.name << ", allocation " << k << ": the next timer never runs";
      timer.Shutdown(true);
      if (!allocationFailed) {
        EXPECT_NE(id, EVENT_ERR_FAILED) << c.name << ": with memory to spare";
        EXPECT_GT(k, 1) << c.name << ": Register allocates, so failures were injected";
        break;
      }
    }
  }
}

}  // namespace
}  // namespace ZELT
