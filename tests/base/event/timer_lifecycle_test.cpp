// SPDX-License-Identifier: Apache-2.0
// How a Timer starts, stops and ends: Setup that cannot start its reactor, Shutdown and the
// destructor when no expiry will come or no descriptor is free, and a service stopped, started
// or destroyed from one of its own callbacks.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "event/timer.h"
#include "event_test_util.h"
#include "log_capture.h"

namespace ZELT {
namespace {

using namespace Utils;
using test::Gate;
using test::LogCapture;
using test::ReturnsWithin;
using test::WaitUntil;

bool ThreadGone(const std::string& name) {
  return WaitUntil([&name] { return test::CountThreadsNamed(name) == 0; });
}

// Shutdown ends the loop's wait itself: it never waits for an expiry that is far away or never
// comes, whatever the wait limit, and every negative limit means no limit.
TEST(TimerLifecycleTest, ShutdownReturnsWhenNoExpiryWillCome) {
  struct Case {
    const char* name;
    int timeoutMs;
    bool registers;
    uint32_t interval;
    bool once;
    std::vector<std::string> lines;  // logged by Shutdown at info level or above
  };
  const Case cases[] = {
      {"a spent 0 ms repeating timer, no limit", -1, true, 0, false, {}},
      {"no timers, limit -2",
       -2,
       false,
       0,
       false,
       {"no event for epoll wait, use detach to shutdown"}},
      {"a once timer in 60 s, no limit", -1, true, 60000, true, {}},
      {"a once timer in 60 s, limit 30 s", 30000, true, 60000, true, {}},
      {"a repeating timer of 60 s, limit -5", -5, true, 60000, false, {}},
  };
  for (const auto& c : cases) {
    // Left to leak if Shutdown never returns, so that the stuck threads touch live memory.
    auto* timer = new Timer("noexpiry", c.timeoutMs);
    ASSERT_EQ(timer->Setup(), 0u) << c.name;
    auto ran = std::make_shared<std::atomic<int>>(0);
    if (c.registers) {
      ASSERT_NE(timer->Register([ran] { ++*ran; }, c.interval, c.once), EVENT_ERR_FAILED);
    }
    if (c.interval == 0 && c.registers) {
      ASSERT_TRUE(WaitUntil([&] { return ran->load() == 1; })) << c.name;
    }
    LogCapture log(TarnviewDFX::TarnLogLevel::INFO);
    bool returned = ReturnsWithin([timer] { timer->Shutdown(true); });
    EXPECT_TRUE(returned) << c.name;
    if (!returned) {
      continue;
    }
    std::vector<std::string> infoAndAbove;
    for (const auto& line : log.Lines()) {
      if (line.level != TarnviewDFX::TarnLogLevel::DEBUG) {
        infoAndAbove.push_back(line.text);
      }
    }
    EXPECT_EQ(infoAndAbove, c.lines) << c.name;
    EXPECT_TRUE(ThreadGone("noexpiry")) << c.name;
    delete timer;
  }
}

// Services are torn down when descriptors have run out: neither Shutdown nor the destructor
// needs a new one to end the loop's wait.
TEST(TimerLifecycleTest, TornDownWhenNoDescriptorIsFree) {
  SKIP_WITHOUT_FREE_DESCRIPTORS_UNDER_UBSAN();
  for (bool shutdownFirst : {true, false}) {
    // Left to leak if it never returns.
    auto* timer = new Timer("nofree", -1);
    ASSERT_EQ(timer->Setup(), 0u);
    ASSERT_NE(timer->Register([] {}, 60000, true), EVENT_ERR_FAILED);
    LogCapture log;
    bool returned;
    {
      test::NoFreeDescriptors limit;
      returned = ReturnsWithin([timer, shutdownFirst] {
        if (shutdownFirst) {
          timer->Shutdown(true);
        }
        delete timer;
      });
    }
    EXPECT_TRUE(returned) << (shutdownFirst ? "Shutdown, then the destructor" : "destructor");
    for (const auto& line : log.Lines()) {
      EXPECT_EQ(line.level, TarnviewDFX::TarnLogLevel::DEBUG) << line.text;
    }
    if (returned) {
      EXPECT_TRUE(ThreadGone("nofree"));
    }
  }
}

// Without an epoll instance, or without the wake-up descriptor, no timer would ever run:
// Setup says why, Register fails rather than give an id for a timer nothing watches, and a
// later Setup tries again.
TEST(TimerLifecycleTest, SetupReportsAReactorThatCannotStart) {
  SKIP_WITHOUT_FREE_DESCRIPTORS_UNDER_UBSAN();
  struct Case {
    const char* name;
    bool madeWithoutDescriptors;  // the Timer, and with it its epoll instance
    std::vector<std::string> lines;
  };
  const std::string setupLine =
      "Setup: the reactor of timer nostart cannot start, error " + std::to_string(EMFILE);
  const Case cases[] = {
      {"no epoll instance",
       true,
       {"epoll_create1 failed.", "demultiplexer startUp failed.", setupLine}},
      {"no wake-up descriptor", false, {"eventfd failed.", setupLine}},
  };
  for (const auto& c : cases) {
    std::unique_ptr<Timer> timer;
    if (c.madeWithoutDescriptors) {
      test::NoFreeDescriptors limit;
      timer = std::make_unique<Timer>("nostart", 10);
    } else {
      timer = std::make_unique<Timer>("nostart", 10);
    }
    LogCapture log;
    uint32_t result;
    {
      test::NoFreeDescriptors limit;
      result = timer->Setup();
    }
    EXPECT_EQ(result, static_cast<uint32_t>(EMFILE)) << c.name;
    EXPECT_EQ(log.Texts(), c.lines) << c.name;
    EXPECT_TRUE(ThreadGone("nostart")) << c.name;
    if (c.madeWithoutDescriptors) {
      int lowest = dup(0);
      close(lowest);  // the number the timerfd gets
      log.Clear();
      EXPECT_EQ(timer->Register([] {}, 100, false), EVENT_ERR_FAILED);
      EXPECT_EQ(log.Texts(),
                (std::vector<std::string>{
                    "epoll_ctl -1  operation 1 on handle " + std::to_string(lowest) + " failed",
                    "updateEventHandler failed.",
                    "ScheduleTimer 100 initialize failed",
                    "ScheduleTimer failed!ret:65547, timerFd:-1",
                    "do register interval timer 100 failed, return 65547",
                }));
    }
    ASSERT_EQ(timer->Setup(), 0u) << c.name;
    auto ran = std::make_shared<Gate>();
    EXPECT_NE(timer->Register([ran] { ran->Open(); }, 5, true), EVENT_ERR_FAILED);
    EXPECT_TRUE(ran->WaitFor()) << c.name;
    timer->Shutdown(true);
  }
}

// A callback may destroy its own service, once or repeating, with other timers of its group on
// the same timerfd and on timerfds of their own in the same batch: nothing runs after it and
// nothing freed is touched (AddressSanitizer), and the loop thread ends.
TEST(TimerLifecycleTest, DestroyedFromItsOwnCallback) {
  for (bool once : {true, false}) {
    auto* timer = new Timer("selfdelete", -1);
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    auto ranAfter = std::make_shared<std::atomic<int>>(0);
    auto done = std::make_shared<Gate>();
    auto setUp = std::make_shared<Gate>();
    auto other = [destroyed, ranAfter] {
      if (destroyed->load()) {
        ++*ranAfter;
      }
    };
    // Registered before the loop runs and left to expire, so that its first wait returns all.
    timer->Register(
        [timer, destroyed, done, setUp] {
          setUp->Wait();  // the owner no longer uses the object
          delete timer;
          destroyed->store(true);
          done->Open();
        },
        10, once);
    timer->Register(other, 10, false);  // shares the deleter's timerfd when it repeats
    timer->Register(other, 10, true);   // a timerfd of its own
    timer->Register(other, 10, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_EQ(timer->Setup(), 0u);
    setUp->Open();
    ASSERT_TRUE(done->WaitFor()) << (once ? "once" : "repeating");
    EXPECT_TRUE(ThreadGone("selfdelete"));
    EXPECT_EQ(ranAfter->load(), 0) << (once ? "once" : "repeating");
  }
}

// A timer due when Setup starts the loop, whose callback destroys the service: the callback
// runs only once Setup has let go of the object (AddressSanitizer sees Setup use it freed).
TEST(TimerLifecycleTest, DestroyedFromACallbackDueAtSetup) {
  for (int i = 0; i < 100; ++i) {
    auto* timer = new Timer("dueatsetup", -1);
    auto done = std::make_shared<Gate>();
    ASSERT_NE(timer->Register(
                  [timer, done] {
                    delete timer;
                    done->Open();
                  },
                  0, true),
              EVENT_ERR_FAILED);
    ASSERT_EQ(timer->Setup(), 0u) << i;
    ASSERT_TRUE(done->WaitFor()) << i;
  }
  EXPECT_TRUE(ThreadGone("dueatsetup"));
}

// A callback that shuts its own service down with a join cannot join its own thread: the call
// returns, the loop ends after the callback, and the owner's Shutdown finds it stopped.
TEST(TimerLifecycleTest, ShutdownWithJoinFromItsOwnCallback) {
  // Left to leak if the callback never returns.
  auto* timer = new Timer("selfjoin", 10);
  ASSERT_EQ(timer->Setup(), 0u);
  LogCapture log;
  auto returned = std::make_shared<Gate>();
  auto first = std::make_shared<std::atomic<bool>>(true);
  timer->Register(
      [timer, returned, first] {
        if (first->exchange(false)) {
          timer->Shutdown(true);
          returned->Open();
        }
      },
      5, false);
  ASSERT_TRUE(returned->WaitFor());
  EXPECT_TRUE(ThreadGone("selfjoin"));
  for (const auto& line : log.Lines()) {
    EXPECT_NE(line.level, TarnviewDFX::TarnLogLevel::ERROR) << line.text;
  }
  log.Clear();
  timer->Shutdown(true);
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"timer has been stopped already"});
  delete timer;
}

// A callback that shuts its own service down and then goes on: the owner's own Shutdown(true)
// after it still waits for the loop thread, so that what the callback uses may be freed once it
// has returned. (A callback that detached its own thread would leave nothing to join.)
TEST(TimerLifecycleTest, OwnersJoinAfterACallbacksShutdownWaitsForTheCallback) {
  for (bool callbackJoins : {true, false}) {
    const char* name = callbackJoins ? "Shutdown(true)" : "Shutdown(false)";
    // Left to leak if the owner never returns.
    auto* timer = new Timer("selfthenowner", 10);
    ASSERT_EQ(timer->Setup(), 0u);
    auto stopped = std::make_shared<Gate>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto first = std::make_shared<std::atomic<bool>>(true);
    timer->Register(
        [timer, stopped, finished, first, callbackJoins] {
          if (!first->exchange(false)) {
            return;
          }
          timer->Shutdown(callbackJoins);
          stopped->Open();
          // Still using what the owner holds.
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          finished->store(true);
        },
        5, false);
    ASSERT_TRUE(stopped->WaitFor()) << name;
    LogCapture log;
    bool returned = ReturnsWithin([timer] { timer->Shutdown(true); });
    ASSERT_TRUE(returned) << name;
    EXPECT_TRUE(finished->load()) << name << ": the owner's join returned while the callback ran";
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"timer has been stopped already"}) << name;
    delete timer;
  }
}

// Setup from a callback, while the owner is in Shutdown and waits for the loop thread: the
// callback must not wait for what the owner holds.
TEST(TimerLifecycleTest, SetupFromACallbackWhileTheOwnerWaitsForTheLoop) {
  // Left to leak if the owner never returns, so that the stuck threads touch live memory.
  auto* timer = new Timer("selfsetup", 10);
  ASSERT_EQ(timer->Setup(), 0u);
  auto inCallback = std::make_shared<Gate>();
  auto ownerStarted = std::make_shared<std::atomic<bool>>(false);
  auto result = std::make_shared<std::atomic<uint32_t>>(0);
  auto first = std::make_shared<std::atomic<bool>>(true);
  timer->Register(
      [timer, inCallback, ownerStarted, result, first] {
        if (!first->exchange(false)) {
          return;
        }
        inCallback->Open();
        WaitUntil([&] { return ownerStarted->load(); });
        // The owner now holds the service and waits for this thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        *result = timer->Setup();
      },
      5, false);
  ASSERT_TRUE(inCallback->WaitFor());
  LogCapture log;
  bool returned = ReturnsWithin([timer, ownerStarted] {
    *ownerStarted = true;
    timer->Shutdown(true);
  });
  ASSERT_TRUE(returned) << "the owner and the callback wait for each other";
  EXPECT_EQ(result->load(), static_cast<uint32_t>(EALREADY));
  EXPECT_TRUE(log.Contains("Setup: the loop thread of timer selfsetup still runs"));
  delete timer;
}

}  // namespace
}  // namespace ZELT
