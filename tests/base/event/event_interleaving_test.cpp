// SPDX-License-Identifier: Apache-2.0
// Interleavings forced through the event family's test hooks: a timer cancelled while the loop
// thread holds it, a Timer stopped or destroyed while its loop thread still uses it, and an id
// taken by another Timer between its choice and its take.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "event/event_reactor.h"
#include "event/internal/event_test_hooks.h"
#include "event/internal/timer_internal.h"
#include "event/timer.h"
#include "event_test_util.h"
#include "log_capture.h"

namespace ZELT {
namespace {

using namespace Utils;
using test::Gate;

// The hooks take plain functions; these forward to what the running test installed.
std::function<void(int)> g_afterWait;
std::function<void()> g_beforeWait;
std::function<void()> g_loopEnded;
std::function<void(uint32_t)> g_idChosen;
void AfterWait(int count) { g_afterWait(count); }
void BeforeWait() { g_beforeWait(); }
void LoopEnded() { g_loopEnded(); }
void IdChosen(uint32_t id) { g_idChosen(id); }

class InterleavingTest : public ::testing::Test {
 protected:
  void TearDown() override {
    internal::g_eventTestHooks.afterWait = nullptr;
    internal::g_eventTestHooks.beforeWait = nullptr;
    internal::g_eventTestHooks.loopEnded = nullptr;
    internal::g_eventTestHooks.idChosen = nullptr;
    g_afterWait = nullptr;
    g_beforeWait = nullptr;
    g_loopEnded = nullptr;
    g_idChosen = nullptr;
    internal::TimerIdCounter().store(1);
  }
  // Installed before the loop thread starts and removed after it has ended.
  void OnAfterWait(std::function<void(int)> f) {
    g_afterWait = std::move(f);
    internal::g_eventTestHooks.afterWait = AfterWait;
  }
  void OnBeforeWait(std::function<void()> f) {
    g_beforeWait = std::move(f);
    internal::g_eventTestHooks.beforeWait = BeforeWait;
  }
  void OnLoopEnded(std::function<void()> f) {
    g_loopEnded = std::move(f);
    internal::g_eventTestHooks.loopEnded = LoopEnded;
  }
  void OnIdChosen(std::function<void(uint32_t)> f) {
    g_idChosen = std::move(f);
    internal::g_eventTestHooks.idChosen = IdChosen;
  }
};

// A callback that uses its own captured state after its timer may have been cancelled: if the
// cancel freed the handler, the capture is freed memory (AddressSanitizer reports it).
std::function<void(int)> UsesItsCaptureAfter(std::function<void(int)> first,
                                             std::atomic<int>& sum) {
  auto state = std::make_shared<int>(1);
  return [first, state, &sum](int fd) {
    first(fd);
    sum += *state;
  };
}

TEST_F(InterleavingTest, CancelFromAnotherThreadInTheSameBatch) {
  EventReactor reactor;
  ASSERT_EQ(reactor.StartUp(), EVENT_OK);
  std::atomic<int> sum{0};
  int a = -1;
  int b = -1;
  ASSERT_EQ(reactor.ScheduleTimer(UsesItsCaptureAfter([](int) {}, sum), 1, a, false), EVENT_OK);
  ASSERT_EQ(reactor.ScheduleTimer(UsesItsCaptureAfter([](int) {}, sum), 1, b, false), EVENT_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // both ready for the first wait

  Gate inBatch;
  Gate cancelled;
  std::atomic<int> waits{0};
  std::atomic<bool> openBeforeNextWait{true};
  OnAfterWait([&](int count) {
    if (count == 2 && !inBatch.IsOpen()) {
      inBatch.Open();
      cancelled.WaitFor();  // the records of a and b are in hand, not yet dispatched
    }
  });
  OnBeforeWait([&] {
    if (++waits == 2) {
      openBeforeNextWait = test::IsOpen(a) || test::IsOpen(b);
      reactor.StopLoop();
    }
  });
  std::thread loop([&] { reactor.RunLoop(50); });
  ASSERT_TRUE(inBatch.WaitFor());
  reactor.CancelTimer(a);
  reactor.CancelTimer(b);
  // The loop thread still holds both: they are not released yet.
  EXPECT_TRUE(test::IsOpen(a));
  EXPECT_TRUE(test::IsOpen(b));
  cancelled.Open();
  loop.join();
  EXPECT_EQ(sum.load(), 2);  // records already returned are still dispatched
  EXPECT_FALSE(openBeforeNextWait.load());
}

TEST_F(InterleavingTest, CancelFromItsOwnCallback) {
  EventReactor reactor;
  ASSERT_EQ(reactor.StartUp(), EVENT_OK);
  std::atomic<int> sum{0};
  int fd = -1;
  std::atomic<bool> openAfterCancel{false};
  std::atomic<bool> openBeforeNextWait{true};
  std::atomic<int> waitsAfterCancel{-1};
  ASSERT_EQ(reactor.ScheduleTimer(UsesItsCaptureAfter(
                                      [&](int own) {
                                        reactor.CancelTimer(own);
                                        openAfterCancel = test::IsOpen(own);
                                        waitsAfterCancel = 0;
                                      },
                                      sum),
                                  5, fd, true),
            EVENT_OK);
  OnBeforeWait([&] {
    if (waitsAfterCancel.load() == 0) {
      waitsAfterCancel = 1;
      openBeforeNextWait = test::IsOpen(fd);
      reactor.StopLoop();
    }
  });
  std::thread loop([&] { reactor.RunLoop(20); });
  loop.join();
  EXPECT_EQ(sum.load(), 1);
  EXPECT_TRUE(openAfterCancel.load());      // kept while its callback runs
  EXPECT_FALSE(openBeforeNextWait.load());  // and released before the loop waits again
}

// A Timer's once timer is cancelled by the loop thread itself, during its own dispatch, and its
// id may be unregistered by another thread in that same batch.
TEST_F(InterleavingTest, TimerOnceTimersCancelledBothWaysInOneBatch) {
  std::atomic<int> runs{0};
  Timer timer("batch", 20);
  Gate inBatch;
  Gate unregistered;
  OnAfterWait([&](int count) {
    if (count >= 2 && !inBatch.IsOpen()) {
      inBatch.Open();
      unregistered.WaitFor();
    }
  });
  // Registered before the loop runs and left to expire, so that its first wait returns both.
  uint32_t first = timer.Register([&] { ++runs; }, 10, true);
  uint32_t second = timer.Register([&] { ++runs; }, 10, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_EQ(timer.Setup(), 0u);
  ASSERT_TRUE(inBatch.WaitFor());
  timer.Unregister(first);
  unregistered.Open();
  ASSERT_TRUE(test::WaitUntil([&] { return runs.load() >= 1; }));
  timer.Unregister(second);  // already gone after its run, or cancelled now
  timer.Shutdown(true);
  EXPECT_LE(runs.load(), 2);
}

// Shutdown from another thread while the loop thread holds a batch of expiries: the batch runs
// no callback, and its once timers are still removed (their timerfds closed, their ids gone).
TEST_F(InterleavingTest, ExpiriesAfterAStopRunNothingAndStillRemoveOnceTimers) {
  auto runs = std::make_shared<std::atomic<int>>(0);
  auto timer = std::make_unique<Timer>("stopped", 20);
  Gate inBatch;
  Gate stopped;
  OnAfterWait([&](int count) {
    if (count >= 2 && !inBatch.IsOpen()) {
      inBatch.Open();
      stopped.WaitFor();
    }
  });
  int before = test::CountTimerFds();
  // Registered before the loop runs and left to expire, so that its first wait returns both.
  uint32_t once = timer->Register([runs] { ++*runs; }, 10, true);
  timer->Register([runs] { ++*runs; }, 10, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(timer->Setup(), 0u);
  ASSERT_TRUE(inBatch.WaitFor());
  timer->Shutdown(false);
  stopped.Open();
  // The once timer's timerfd goes; the repeating one stays registered.
  EXPECT_TRUE(test::WaitUntil([&] { return test::CountTimerFds() == before + 1; }));
  EXPECT_EQ(runs->load(), 0);
  test::LogCapture log;
  timer->Unregister(once);
  EXPECT_EQ(log.Texts(),
            std::vector<std::string>{"timer " + std::to_string(once) + " does not exist"});
  timer.reset();  // waits for the detached loop thread
  EXPECT_EQ(runs->load(), 0);
}

// Another Timer takes the id this one has chosen, before this one takes it: this one must
// choose again from the counter's new value, so that it neither takes an excluded value nor
// an id it already holds.
TEST_F(InterleavingTest, IdTakenByAnotherTimerBetweenChoiceAndTake) {
  struct Case {
    const char* name;
    uint32_t held;     // an id this Timer holds already, or 0
    uint32_t counter;  // the counter when it registers
    uint32_t otherId;  // the id the other Timer takes meanwhile
    uint32_t id;       // the id this Timer gets
  };
  const Case cases[] = {
      {"the next value is the error value", 0, 65546, 65546, 65548},
      {"the next value is held already", 1001, 1000, 1000, 1002},
      {"the next value is the largest", 0, 4294967294U, 4294967294U, 1},
  };
  for (const auto& c : cases) {
    Timer timer("chooser", 1000);
    Timer other("other", 1000);
    if (c.held != 0) {
      internal::TimerIdCounter().store(c.held);
      ASSERT_EQ(timer.Register([] {}, 1000, false), c.held) << c.name;
    }
    internal::TimerIdCounter().store(c.counter);
    uint32_t otherId = 0;
    bool taken = false;
    OnIdChosen([&](uint32_t) {
      if (!taken) {
        taken = true;  // before the call: the other Timer passes this hook too
        otherId = other.Register([] {}, 1000, false);
      }
    });
    uint32_t id = timer.Register([] {}, 1000, false);
    internal::g_eventTestHooks.idChosen = nullptr;
    EXPECT_EQ(otherId, c.otherId) << c.name;
    EXPECT_EQ(id, c.id) << c.name;
  }
}

TEST_F(InterleavingTest, DestructorWaitsForADetachedLoopThread) {
  Gate ended;
  Gate release;
  OnLoopEnded([&] {
    ended.Open();
    release.WaitFor();  // the loop has ended; clean-up of the Timer's reactor comes next
  });
  auto timer = std::make_unique<Timer>("detached", -1);
  ASSERT_EQ(timer->Setup(), 0u);
  std::atomic<int> ticks{0};
  timer->Register([&] { ++ticks; }, 5, false);
  ASSERT_TRUE(test::WaitUntil([&] { return ticks.load() >= 1; }));
  timer->Shutdown(false);
  ASSERT_TRUE(ended.WaitFor());

  std::atomic<bool> destroyed{false};
  std::thread owner([&] {
    timer.reset();
    destroyed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(destroyed.load());  // still waiting for the loop thread
  release.Open();
  owner.join();
  EXPECT_TRUE(destroyed.load());
}

}  // namespace
}  // namespace ZELT
