// SPDX-License-Identifier: Apache-2.0
#include "event/event_reactor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "event_test_util.h"
#include "log_capture.h"

namespace ZELT {
namespace {

using namespace Utils;
using test::LogCapture;

constexpr int64_t MS = 1000000;

// A started reactor whose loop runs on its own thread while the test lives.
class RunningReactor : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(reactor_.StartUp(), EVENT_OK); }
  void StartLoop(int timeout = 50) {
    loop_ = std::thread([this, timeout] { reactor_.RunLoop(timeout); });
  }
  void TearDown() override {
    reactor_.StopLoop();
    if (loop_.joinable()) {
      loop_.join();
    }
  }
  // Times of the callback's calls, measured on the monotonic clock.
  std::function<void(int)> Recorder() {
    return [this](int fd) {
      std::lock_guard<std::mutex> lock(mutex_);
      times_.push_back(test::MonotonicNs());
      fds_.push_back(fd);
    };
  }
  size_t Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_.size();
  }

  EventReactor reactor_;
  std::thread loop_;
  std::mutex mutex_;
  std::vector<int64_t> times_;
  std::vector<int> fds_;
};

TEST_F(RunningReactor, OnceTimerExpiresOnceNeverEarly) {
  StartLoop();
  int fd = -1;
  int64_t start = test::MonotonicNs();
  ASSERT_EQ(reactor_.ScheduleTimer(Recorder(), 250, fd, true), EVENT_OK);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(test::WaitUntil([this] { return Calls() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  std::lock_guard<std::mutex> lock(mutex_);
  ASSERT_EQ(times_.size(), 1u);
  EXPECT_GE(times_[0] - start, 250 * MS);
  EXPECT_LT(times_[0] - start, 5000 * MS);
  EXPECT_EQ(fds_[0], fd);
}

TEST_F(RunningReactor, RepeatingTimerKeepsItsPeriod) {
  StartLoop();
  int fd = -1;
  int64_t start = test::MonotonicNs();
  ASSERT_EQ(reactor_.ScheduleTimer(Recorder(), 100, fd, false), EVENT_OK);
  ASSERT_TRUE(test::WaitUntil([this] { return Calls() >= 4; }));
  reactor_.CancelTimer(fd);
  std::lock_guard<std::mutex> lock(mutex_);
  // The k-th call comes no earlier than k periods after scheduling (expiries are absolute).
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_GE(times_[k] - start, static_cast<int64_t>(k + 1) * 100 * MS) << k;
    EXPECT_EQ(fds_[k], fd);
  }
  EXPECT_LT(times_[3] - start, 10000 * MS);
}

// Whole seconds of the interval count in the first expiry and in the repeat.
TEST_F(RunningReactor, IntervalsOfMoreThanASecond) {
  StartLoop();
  std::mutex mutex;
  std::vector<int64_t> once;
  std::vector<int64_t> repeating;
  auto into = [&mutex](std::vector<int64_t>& times) {
    return [&mutex, &times](int) {
      std::lock_guard<std::mutex> lock(mutex);
      times.push_back(test::MonotonicNs());
    };
  };
  int onceFd = -1;
  int repeatingFd = -1;
  int64_t start = test::MonotonicNs();
  ASSERT_EQ(reactor_.ScheduleTimer(into(once), 1100, onceFd, true), EVENT_OK);
  ASSERT_EQ(reactor_.ScheduleTimer(into(repeating), 1100, repeatingFd, false), EVENT_OK);
  ASSERT_TRUE(test::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return repeating.size() >= 2;
  }));
  reactor_.CancelTimer(repeatingFd);
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(once.size(), 1u);
  EXPECT_GE(once[0] - start, 1100 * MS);
  EXPECT_GE(repeating[0] - start, 1100 * MS);
  EXPECT_GE(repeating[1] - start, 2200 * MS);
  EXPECT_LT(repeating[1] - start, 20000 * MS);
}

TEST_F(RunningReactor, RepeatingTimerOfZeroExpiresOnceAtOnce) {
  StartLoop();
  int fd = -1;
  ASSERT_EQ(reactor_.ScheduleTimer(Recorder(), 0, fd, false), EVENT_OK);
  ASSERT_TRUE(test::WaitUntil([this] { return Calls() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Calls(), 1u);
}

TEST_F(RunningReactor, BlockedLoopCallsOnceForManyExpiries) {
  int fd = -1;
  auto record = Recorder();
  // The callback stops the loop, so that RunLoop makes exactly one wait and its dispatch.
  ASSERT_EQ(reactor_.ScheduleTimer(
                [&](int timerFd) {
                  record(timerFd);
                  reactor_.StopLoop();
                },
                20, fd, false),
            EVENT_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(75));  // three expiries pass unseen
  reactor_.RunLoop(1000);
  std::lock_guard<std::mutex> lock(mutex_);
  ASSERT_EQ(times_.size(), 1u);
  EXPECT_EQ(fds_[0], fd);
}

// A callback that throws costs its own call only: the loop thread lives on (an exception leaving
// it would end the process) and the rest of the batch and later expiries are dispatched.
TEST_F(RunningReactor, ThrowingCallbackLeavesTheLoopRunning) {
  LogCapture log;
  StartLoop();
  int thrower = -1;
  int counter = -1;
  ASSERT_EQ(
      reactor_.ScheduleTimer([](int) { throw std::runtime_error("callback"); }, 5, thrower, false),
      EVENT_OK);
  ASSERT_EQ(reactor_.ScheduleTimer(Recorder(), 5, counter, false), EVENT_OK);
  EXPECT_TRUE(test::WaitUntil([this] { return Calls() >= 3; }));
  EXPECT_TRUE(log.Contains("callback of handle " + std::to_string(thrower) + " threw"));
}

TEST(EventReactorTest, RunLoopBeforeStartUpReturnsAtOnce) {
  EventReactor reactor;
  EXPECT_TRUE(reactor.IsLoopStopped());
  reactor.RunLoop(-1);  // would block forever if it waited
  EXPECT_EQ(reactor.StartUp(), EVENT_OK);
  EXPECT_FALSE(reactor.IsLoopStopped());
}

TEST_F(RunningReactor, StopLoopEndsAfterTheCurrentWait) {
  std::atomic<bool> returned{false};
  loop_ = std::thread([this, &returned] {
    reactor_.RunLoop(-1);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  reactor_.StopLoop();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());  // the wait has no limit and nothing happened yet
  int fd = -1;
  ASSERT_EQ(reactor_.ScheduleTimer(Recorder(), 10, fd, true), EVENT_OK);
  loop_.join();
  EXPECT_TRUE(returned.load());
}

// StopLoop lets the current wait run on; WakeLoop ends it at once.
TEST_F(RunningReactor, WakeLoopEndsAWaitWithoutLimit) {
  auto returned = std::make_shared<test::Gate>();
  loop_ = std::thread([this, returned] {
    reactor_.RunLoop(-1);
    returned->Open();
  });
  reactor_.StopLoop();
  reactor_.WakeLoop();
  EXPECT_TRUE(returned->WaitFor());
  if (!returned->IsOpen()) {
    int fd = -1;  // ends the wait, so that the test can end
    reactor_.ScheduleTimer([](int) {}, 0, fd, true);
  }
}

// A timer unwatched by CleanUp and then cancelled is neither registered again nor left in the
// table: the next timer that gets its descriptor number is watched and fires.
TEST_F(RunningReactor, TimerCancelledAfterCleanUpLeavesNothingBehind) {
  int first = -1;
  ASSERT_EQ(reactor_.ScheduleTimer([](int) {}, 60000, first, false), EVENT_OK);
  reactor_.CleanUp();
  LogCapture log;
  reactor_.CancelTimer(first);
  EXPECT_FALSE(test::IsOpen(first));
  int next = -1;
  ASSERT_EQ(reactor_.ScheduleTimer(Recorder(), 10, next, true), EVENT_OK);
  ASSERT_EQ(next, first) << "the descriptor number was not reused";
  StartLoop();
  EXPECT_TRUE(test::WaitUntil([this] { return Calls() == 1; }));
  std::string cancel = "Cancel timer, timerFd: " + std::to_string(first) + ".";
  EXPECT_EQ(log.Texts(), std::vector<std::string>{cancel});
}

// A timer that epoll does not watch never fires: its registration failing fails ScheduleTimer,
// which releases it. Here the reactor was made when no descriptor was free, so it has no epoll
// instance.
TEST(EventReactorTest, ScheduleTimerFailsWhenItsTimerfdIsNotWatched) {
  SKIP_WITHOUT_FREE_DESCRIPTORS_UNDER_UBSAN();
  std::unique_ptr<EventReactor> reactor;
  {
    test::NoFreeDescriptors limit;
    reactor = std::make_unique<EventReactor>();
  }
  int before = test::CountTimerFds();
  int lowest = dup(0);
  close(lowest);  // the number the timerfd gets
  int fd = 12345;
  LogCapture log;
  EXPECT_EQ(reactor->ScheduleTimer([](int) {}, 100, fd, false), EVENT_ERR_FAILED);
  EXPECT_EQ(fd, 12345);
  EXPECT_EQ(log.Texts(),
            (std::vector<std::string>{
                "epoll_ctl -1  operation 1 on handle " + std::to_string(lowest) + " failed",
                "updateEventHandler failed.",
                "ScheduleTimer 100 initialize failed",
            }));
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.level, TarnviewDFX::TarnLogLevel::ERROR) << line.text;
  }
  EXPECT_EQ(test::CountTimerFds(), before);
  // Once it can start, timers work, one with the refused timer's number included.
  int placeholder = dup(0);  // keeps that number from the epoll instance
  ASSERT_EQ(placeholder, lowest);
  ASSERT_EQ(reactor->StartUp(), EVENT_OK);
  close(placeholder);
  EXPECT_EQ(reactor->ScheduleTimer([](int) {}, 100, fd, false), EVENT_OK);
  EXPECT_EQ(fd, lowest);
  EXPECT_TRUE(test::IsOpen(fd));
  reactor->CancelTimer(fd);
  EXPECT_FALSE(test::IsOpen(fd));
}

// The loop does not run without its wake-up descriptor: it could not be stopped while it waits
// without limit.
TEST(EventReactorTest, StartUpFailsWithoutAWakeUpDescriptor) {
  SKIP_WITHOUT_FREE_DESCRIPTORS_UNDER_UBSAN();
  EventReactor reactor;
  LogCapture log;
  uint32_t result;
  {
    test::NoFreeDescriptors limit;
    result = reactor.StartUp();
  }
  EXPECT_EQ(result, EVENT_ERR_FAILED);
  EXPECT_TRUE(reactor.IsLoopStopped());
  ASSERT_EQ(log.Texts(), std::vector<std::string>{"eventfd failed."});
  EXPECT_EQ(log.Lines()[0].level, TarnviewDFX::TarnLogLevel::ERROR);
  EXPECT_EQ(reactor.StartUp(), EVENT_OK);
  EXPECT_FALSE(reactor.IsLoopStopped());
}

TEST(EventReactorTest, CancelTimerTwiceOnlyLogsTheSecondTime) {
  EventReactor reactor;
  int fd = -1;
  ASSERT_EQ(reactor.ScheduleTimer([](int) {}, 1000, fd, false), EVENT_OK);
  EXPECT_TRUE(test::IsOpen(fd));
  LogCapture log;
  reactor.CancelTimer(fd);
  EXPECT_FALSE(test::IsOpen(fd));  // no loop runs: released at once
  reactor.CancelTimer(fd);
  std::string line = "Cancel timer, timerFd: " + std::to_string(fd) + ".";
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{line, line}));
  EXPECT_EQ(log.Lines()[1].level, TarnviewDFX::TarnLogLevel::DEBUG);
}

TEST(EventReactorTest, ScheduleTimerWithoutATimerfdListsNothing) {
  EventReactor reactor;
  SKIP_WITHOUT_FREE_DESCRIPTORS_UNDER_UBSAN();
  int fd = 12345;
  LogCapture log;
  uint32_t result;
  {
    test::NoFreeDescriptors limit;
    result = reactor.ScheduleTimer([](int) {}, 250, fd, true);
  }
  EXPECT_EQ(result, EVENT_ERR_INVALID);
  EXPECT_EQ(fd, 12345);
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{"TimerEventHandler::initialize failed.",
                                                   "ScheduleTimer 250 initialize failed"}));
  log.Clear();
  reactor.CancelTimer(-1);  // nothing was listed under the failed timer's -1
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"Cancel timer, timerFd: -1."});
}

TEST(EventReactorTest, HandlersOfOtherReactorsAreIgnored) {
  EventReactor reactor;
  EventReactor other;
  test::Pipe pipe = test::Pipe::Make();
  EventHandler foreign(pipe.read.Get(), &other);
  LogCapture log;
  reactor.UpdateEventHandler(&foreign);
  reactor.UpdateEventHandler(nullptr);
  reactor.RemoveEventHandler(&foreign);
  reactor.RemoveEventHandler(nullptr);
  EXPECT_TRUE(log.Texts().empty());
  // A refused registration is logged by the demultiplexer and then by the reactor.
  EventHandler first(pipe.read.Get(), &reactor);
  first.EnableRead();
  EventHandler second(pipe.read.Get(), &reactor);
  second.EnableRead();
  EXPECT_EQ(log.Texts(),
            (std::vector<std::string>{"invalid event handler!", "updateEventHandler failed."}));
  first.DisableAll();
}

TEST_F(RunningReactor, CleanUpUnregistersEveryTimer) {
  int fd = -1;
  ASSERT_EQ(reactor_.ScheduleTimer(Recorder(), 10, fd, false), EVENT_OK);
  reactor_.CleanUp();
  StartLoop(20);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Calls(), 0u);
  EXPECT_TRUE(test::IsOpen(fd));  // unwatched, not released
}

}  // namespace
}  // namespace ZELT

namespace ZELT {
namespace {

// Thousands of timers cancelled both from another thread, while the loop may hold them in a
// batch, and from their own callbacks. Each callback uses its captures after its own cancel,
// so a handler released too early shows as a use after free under AddressSanitizer.
TEST_F(RunningReactor, ThousandsOfCancellationsFromBothSides) {
  constexpr int TIMERS = 3000;
  constexpr size_t WINDOW = 16;
  int before = test::CountTimerFds();
  StartLoop(5);
  std::atomic<long> sum{0};
  std::vector<int> live;
  for (int i = 0; i < TIMERS; ++i) {
    auto weight = std::make_shared<long>(1);
    bool cancelsItself = i % 3 == 0;
    int fd = -1;
    ASSERT_EQ(reactor_.ScheduleTimer(
                  [this, weight, cancelsItself, &sum](int own) {
                    if (cancelsItself) {
                      reactor_.CancelTimer(own);
                    }
                    sum += *weight;
                  },
                  1, fd, i % 2 == 0),
              EVENT_OK);
    live.push_back(fd);
    if (live.size() > WINDOW) {
      reactor_.CancelTimer(live.front());
      live.erase(live.begin());
    }
    if (i % 64 == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(1500));
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (int fd : live) {
    reactor_.CancelTimer(fd);
  }
  EXPECT_GT(sum.load(), 0);
  // Every cancelled timer is released while the loop runs on, not at the reactor's end.
  EXPECT_TRUE(test::WaitUntil([&] { return test::CountTimerFds() == before; }));
}

}  // namespace
}  // namespace ZELT
