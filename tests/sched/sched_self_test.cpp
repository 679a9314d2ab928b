// SPDX-License-Identifier: Apache-2.0
// Checks of the scheduler itself: that it runs every schedule within the preemption bound once
// (against an independent count of the interleavings of threads that only make steps), that a
// printed seed replays the same schedule, that a run whose threads all block is reported, and
// the pieces the timers' runs lean on: a wait whose limit passes only when nothing else can
// happen, and try_lock.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "sched/sched.h"
#include "sched/sched_sync.h"

namespace ZELT {
namespace {

// Threads that make a given number of steps each and record the order of their steps.
class StepsCase : public sched::Case {
 public:
  StepsCase(std::vector<int> steps, std::set<std::string>* seen, std::string* last)
      : steps_(std::move(steps)), seen_(seen), last_(last) {}
  void Start() override {
    for (size_t t = 0; t < steps_.size(); ++t) {
      sched::Spawn("t" + std::to_string(t), [this, t] {
        for (int i = 0; i < steps_[t]; ++i) {
          order_ += static_cast<char>('a' + t);
          sched::Point("step");
        }
        order_ += static_cast<char>('a' + t);
      });
    }
  }
  std::string Check() override {
    if (!seen_->insert(order_).second) {
      return "schedule " + order_ + " run twice";
    }
    *last_ = order_;
    return "";
  }

 protected:
  std::vector<int> steps_;
  std::set<std::string>* seen_;
  std::string* last_;
  std::string order_;
};

// The oracle: every interleaving of the threads' segments (a thread with n points makes n + 1
// segments) that switches away from an unfinished thread at most `bound` times.
size_t CountInterleavings(std::vector<int>& left, int current, int bound) {
  bool any = false;
  size_t n = 0;
  for (size_t t = 0; t < left.size(); ++t) {
    if (left[t] == 0) {
      continue;
    }
    any = true;
    const int cost = (current >= 0 && static_cast<int>(t) != current && left[current] > 0) ? 1 : 0;
    if (cost > bound) {
      continue;
    }
    --left[t];
    n += CountInterleavings(left, static_cast<int>(t), bound - cost);
    ++left[t];
  }
  return any ? n : 1;
}

struct CountCase {
  std::vector<int> points;
  int bound;
};

// How gtest shows a case in test listings (instead of its bytes).
void PrintTo(const CountCase& c, std::ostream* out) {
  *out << "points";
  for (int p : c.points) {
    *out << " " << p;
  }
  *out << ", bound " << c.bound;
}

class SchedulerCountTest : public testing::TestWithParam<CountCase> {};

TEST_P(SchedulerCountTest, RunsEveryScheduleWithinTheBoundOnce) {
  const CountCase& c = GetParam();
  std::set<std::string> seen;
  std::string last;
  sched::Options options;
  options.maxPreemptions = c.bound;
  const sched::Result r =
      sched::Explore([&] { return std::make_unique<StepsCase>(c.points, &seen, &last); }, options);
  ASSERT_TRUE(r.ok()) << r.report;
  std::vector<int> segments;
  for (int p : c.points) {
    segments.push_back(p + 1);
  }
  const size_t expected = CountInterleavings(segments, -1, c.bound);
  EXPECT_EQ(r.schedules, expected);
  EXPECT_EQ(seen.size(), expected);
}

INSTANTIATE_TEST_SUITE_P(Shapes, SchedulerCountTest,
                         testing::Values(CountCase{{1, 1}, 0}, CountCase{{1, 1}, 1},
                                         CountCase{{1, 1}, 2}, CountCase{{3, 2}, 1},
                                         CountCase{{3, 2}, 2}, CountCase{{4, 4}, 3},
                                         CountCase{{2, 2, 2}, 0}, CountCase{{2, 2, 2}, 1},
                                         CountCase{{2, 1, 3}, 2}));

TEST(SchedulerCountTest, HandCountedTwoByTwo) {
  // Two threads of one point each: aabb and bbaa without a preemption, abba and baab with
  // one, abab and baba with two.
  for (int bound = 0; bound <= 2; ++bound) {
    std::set<std::string> seen;
    std::string last;
    sched::Options options;
    options.maxPreemptions = bound;
    const sched::Result r = sched::Explore(
        [&] {
          return std::make_unique<StepsCase>(std::vector<int>{1, 1}, &seen, &last);
        },
        options);
    ASSERT_TRUE(r.ok()) << r.report;
    EXPECT_EQ(r.schedules, static_cast<size_t>(2 + 2 * bound)) << "bound " << bound;
  }
}

// A failing schedule's seed runs that schedule again.
class FailsOnOrder : public StepsCase {
 public:
  FailsOnOrder(std::set<std::string>* seen, std::string* last) : StepsCase({2, 2}, seen, last) {}
  std::string Check() override {
    std::string wrong = StepsCase::Check();
    return !wrong.empty() ? wrong : (*last_ == "abbaab" ? "order abbaab" : "");
  }
};

TEST(SchedulerReplayTest, SeedReplaysTheSameSchedule) {
  std::set<std::string> seen;
  std::string last;
  sched::Options options;
  const sched::Result r =
      sched::Explore([&] { return std::make_unique<FailsOnOrder>(&seen, &last); }, options);
  ASSERT_TRUE(r.failed);
  EXPECT_EQ(last, "abbaab");
  ASSERT_FALSE(r.seed.empty());
  for (int i = 0; i < 3; ++i) {
    seen.clear();
    last.clear();
    sched::Options replay;
    replay.replay = r.seed;
    const sched::Result again =
        sched::Explore([&] { return std::make_unique<FailsOnOrder>(&seen, &last); }, replay);
    EXPECT_TRUE(again.failed);
    EXPECT_EQ(again.schedules, 1u);
    EXPECT_EQ(last, "abbaab");
  }
}

// A wait that nothing notifies: every schedule ends with all threads blocked, and the
// scheduler must say so instead of hanging.
class LostWakeUp : public sched::Case {
 public:
  void Start() override {
    sched::Spawn("waiter", [this] {
      std::unique_lock<sched::Mutex> lock(mutex_);
      while (!ready_) {
        cond_.wait(lock);
      }
    });
    sched::Spawn("setter", [this] {
      {
        std::lock_guard<sched::Mutex> lock(mutex_);
        ready_ = true;
      }
      // No notification: the waiter that already sleeps is never woken.
    });
  }
  std::string Check() override { return ""; }

 private:
  sched::Mutex mutex_;
  sched::CondVar cond_;
  bool ready_ = false;
};

TEST(SchedulerHangTest, ALostWakeUpIsReported) {
  if (VARNEL_UNDER_EMULATOR) {
    GTEST_SKIP() << "a threadsafe death test re-executes the test program, which user-mode "
                    "emulation without a binfmt handler cannot start";
  }
  // The scheduler keeps its worker threads from run to run: a plain fork would copy the
  // pool's book-keeping without its threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        sched::Options options;
        (void)sched::Explore([] { return std::make_unique<LostWakeUp>(); }, options);
        std::_Exit(0);
      },
      testing::ExitedWithCode(1), "no thread can go on");
}

// Threads in a wait with a limit (which may pass only once no other thread can go on) and a
// thread that makes steps: in every schedule each waiter passes only after the stepper has
// ended, and waiters that ask about each other do not keep each other waiting.
class LimitedWaits : public sched::Case {
 public:
  explicit LimitedWaits(int waiters) : waiters_(waiters) {}
  void Start() override {
    for (int w = 0; w < waiters_; ++w) {
      sched::Spawn("waiter", [this] {
        sched::Block("limit", [] { return !sched::OthersCanRun(); });
        if (!stepperEnded_) {
          early_ = true;
        }
        ++passed_;
      });
    }
    sched::Spawn("stepper", [this] {
      for (int i = 0; i < 3; ++i) {
        sched::Point("step");
      }
      stepperEnded_ = true;
    });
  }
  std::string Check() override {
    if (early_) {
      return "a limit passed while the stepper could still go on";
    }
    return passed_ == waiters_ ? "" : "a waiter never passed";
  }

 private:
  int waiters_;
  int passed_ = 0;
  bool stepperEnded_ = false;
  bool early_ = false;
};

TEST(SchedulerLimitTest, ALimitPassesOnlyWhenNothingElseCanHappen) {
  for (int waiters : {1, 2}) {
    sched::Options options;
    const sched::Result r =
        sched::Explore([waiters] { return std::make_unique<LimitedWaits>(waiters); }, options);
    EXPECT_TRUE(r.ok()) << waiters << " waiters: " << r.report;
    EXPECT_GT(r.schedules, 1u);
  }
}

// Two threads try to take one mutex: never both at once, and, over the schedules, each
// outcome happens.
class TryLocks : public sched::Case {
 public:
  TryLocks(int* taken, int* refused) : taken_(taken), refused_(refused) {}
  void Start() override {
    for (int t = 0; t < 2; ++t) {
      sched::Spawn("try", [this] {
        if (!mutex_.try_lock()) {
          ++*refused_;
          return;
        }
        ++*taken_;
        if (++holders_ > 1) {
          sched::Fail("try_lock took a held mutex");
        }
        sched::Point("holding");
        --holders_;
        mutex_.unlock();
      });
    }
  }
  std::string Check() override { return ""; }

 private:
  sched::Mutex mutex_;
  int holders_ = 0;
  int* taken_;
  int* refused_;
};

TEST(SchedulerTryLockTest, TakesOnlyAFreeMutex) {
  int taken = 0;
  int refused = 0;
  sched::Options options;
  const sched::Result r =
      sched::Explore([&] { return std::make_unique<TryLocks>(&taken, &refused); }, options);
  ASSERT_TRUE(r.ok()) << r.report;
  EXPECT_GT(taken, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace ZELT
