// SPDX-License-Identifier: Apache-2.0
// Running out of memory in the event family is a failure like any other: it is logged where it
// is met, and the object it hit works on. One allocation of the calling thread fails, the k-th,
// for each k until the operation no longer allocates that many times; the allocations after it
// succeed, so that the failure's log line can be written.
//
// This program replaces the global operator new, so it is kept apart from the other tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "event/event_demultiplexer.h"
#include "event/event_reactor.h"
#include "event/timer.h"
#include "event_test_util.h"
#include "log_capture.h"
#include "one_failing_allocation.h"

namespace ZELT {
namespace {

using namespace Utils;
using test::LogCapture;

bool LoggedAnError(const LogCapture& log) {
  for (const auto& line : log.Lines()) {
    if (line.level == TarnviewDFX::TarnLogLevel::ERROR) {
      return true;
    }
  }
  return false;
}

// The first error line of a failed Register, which must say where the failure was met: the
// lines of the callers that only pass a failure on do not.
std::string FirstError(const LogCapture& log) {
  for (const auto& line : log.Lines()) {
    if (line.level == TarnviewDFX::TarnLogLevel::ERROR) {
      return line.text;
    }
  }
  return "";
}

bool OnlyPassesOn(const std::string& line) {
  for (const char* relay : {"ScheduleTimer failed!ret:", "do register interval timer "}) {
    if (line.rfind(relay, 0) == 0) {
      return true;
    }
  }
  return false;
}

TEST(EventOutOfMemoryTest, RegistrationWithoutMemoryForTheTableEntry) {
  EventDemultiplexer demux;
  test::Fd counter = test::MakeEventFd(1);
  EventHandler handler(counter.Get(), nullptr);
  int calls = 0;
  handler.SetReadCallback([&calls] { ++calls; });
  handler.EnableRead();
  LogCapture log;
  t_failingAllocation = 0;
  uint32_t result = demux.UpdateEventHandler(&handler);
  t_failingAllocation = -1;
  EXPECT_EQ(result, EVENT_ERR_FAILED);
  ASSERT_EQ(log.Texts(), std::vector<std::string>{"UpdateEventHandler: out of memory for handle " +
                                                  std::to_string(counter.Get())});
  EXPECT_EQ(log.Lines()[0].level, TarnviewDFX::TarnLogLevel::ERROR);
  demux.Polling(0);
  EXPECT_EQ(calls, 0);  // nothing registered
  EXPECT_EQ(demux.UpdateEventHandler(&handler), EVENT_OK);
  demux.Polling(1000);
  EXPECT_EQ(calls, 1);
}

TEST(EventOutOfMemoryTest, WaitWithoutMemoryForItsRecords) {
  EventDemultiplexer demux;
  test::Fd counter = test::MakeEventFd(1);
  EventHandler handler(counter.Get(), nullptr);
  int calls = 0;
  handler.SetReadCallback([&calls] { ++calls; });
  handler.EnableRead();
  ASSERT_EQ(demux.UpdateEventHandler(&handler), EVENT_OK);
  LogCapture log;
  t_failingAllocation = 0;
  demux.Polling(1000);
  t_failingAllocation = -1;
  ASSERT_EQ(log.Texts(), std::vector<std::string>{"Polling: out of memory for 8 events"});
  EXPECT_EQ(log.Lines()[0].level, TarnviewDFX::TarnLogLevel::ERROR);
  EXPECT_EQ(calls, 0);
  demux.Polling(1000);  // the next wait works
  EXPECT_EQ(calls, 1);
}

TEST(EventOutOfMemoryTest, EveryFailedStartUpLogs) {
  for (long k = 0;; ++k) {
    EventReactor reactor;
    LogCapture log;
    t_failingAllocation = k;
    uint32_t result = reactor.StartUp();
    const bool injected = t_failingAllocation == -1;
    t_failingAllocation = -1;
    if (result != EVENT_OK) {
      EXPECT_TRUE(LoggedAnError(log)) << "allocation " << k;
      EXPECT_TRUE(reactor.IsLoopStopped()) << "allocation " << k;
      EXPECT_EQ(reactor.StartUp(), EVENT_OK) << "allocation " << k;
    }
    if (!injected) {
      EXPECT_GT(k, 0) << "StartUp allocates, so failures were injected";
      break;
    }
  }
}

TEST(EventOutOfMemoryTest, EveryFailedRegisterLogs) {
  struct Case {
    const char* name;
    bool once;
    bool shared;  // a repeating timer of the interval is registered already
  };
  for (const Case& c : {Case{"once", true, false}, Case{"repeating", false, false},
                        Case{"repeating, shared", false, true}}) {
    int failures = 0;
    for (long k = 0;; ++k) {
      Timer timer("oomlog", 10);
      if (c.shared) {
        timer.Register([] {}, 5, false);
      }
      LogCapture log;
      t_failingAllocation = k;
      uint32_t id = timer.Register([] {}, 5, c.once);
      const bool injected = t_failingAllocation == -1;
      t_failingAllocation = -1;
      if (id == EVENT_ERR_FAILED) {
        ++failures;
        const std::string first = FirstError(log);
        EXPECT_FALSE(first.empty()) << c.name << ", allocation " << k;
        EXPECT_FALSE(OnlyPassesOn(first)) << c.name << ", allocation " << k << ": " << first;
      }
      if (!injected) {
        EXPECT_GT(failures, 0) << c.name << ": Register allocates, so failures were injected";
        break;
      }
    }
  }
}

}  // namespace
}  // namespace ZELT
