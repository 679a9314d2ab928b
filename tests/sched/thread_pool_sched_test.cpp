// SPDX-License-Identifier: Apache-2.0
// Every schedule (up to the preemption bound) of producers on a pool's bounded queue, with
// SetMaxTaskNum, Stop and the destructor racing them. Every lock, unlock, wait, notification,
// join and atomic step of the pool is a scheduling point. In every schedule no task runs twice,
// none is lost (each runs, on a worker or on a producer released by the stop, or is still
// queued when the pool stops), no wake-up is lost and nothing hangs (the scheduler reports a
// run in which no thread can go on), and the pool's mutex and conditions are not destroyed
// while a thread still needs them.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sched/sched.h"
#include "sched/sched_gtest.h"
#include "thread/thread_pool.h"

namespace ZELT {
namespace {

enum class End {
  kWaitAllThenStop,  // the owner waits until every task has run, then stops
  kStop,             // the owner stops while the producers may still be adding
  kDestroy,          // the owner destroys the pool once the producers wait for a slot
};

struct PoolCase {
  const char* name;
  int workers;
  size_t bound;
  int producers;  // each adds `perProducer` tasks
  int perProducer;
  bool gate;     // the first task keeps a worker busy until the owner opens it
  bool rebound;  // a thread changes the bound while producers wait
  size_t newBound;
  End end;
  bool longOnly;
  // The highest bound the case is explored at (0: whatever the options say), for a case whose
  // schedules at a higher one are too many even for the longer exploration.
  int maxBound = 0;
  // The owner queues a task of its own before the producers come, so that the queue may be
  // full before either adds: then both can wait for a slot at once.
  bool prefill = false;
};

class PoolRun : public sched::Case {
 public:
  explicit PoolRun(const PoolCase& plan)
      : plan_(plan),
        pool_(std::make_unique<ThreadPool>("sched")),
        runs_(static_cast<size_t>(plan.producers * plan.perProducer), 0),
        lastTaskBegun_(static_cast<size_t>(plan.producers), false) {}

  void Start() override {
    sched::Spawn("owner", [this] { Owner(); });
  }

  std::string Check() override {
    std::string wrong;
    long long ran = 0;
    for (size_t i = 0; i < runs_.size(); ++i) {
      if (runs_[i] > 1) {
        wrong += "task " + std::to_string(i) + " ran " + std::to_string(runs_[i]) + " times; ";
      }
      ran += runs_[i];
    }
    // Outside the run the pool's primitives are the standard ones again. The owner's own
    // tasks (the gate, the prefill) may still be queued too: they are not the producers'.
    const long long ownQueued =
        (plan_.gate && !gateRan_ ? 1 : 0) + (plan_.prefill && !prefillRan_ ? 1 : 0);
    const long long queued = pool_ ? static_cast<long long>(pool_->GetCurTaskNum()) - ownQueued : 0;
    const long long total = static_cast<long long>(runs_.size());
    if (plan_.end != End::kDestroy && ran + queued != total) {
      wrong += std::to_string(total - ran - queued) +
               " tasks neither ran nor are queued (lost, or counted twice when negative); ";
    }
    if (plan_.end == End::kWaitAllThenStop && ran != total) {
      wrong += "not every task ran before the stop; ";
    }
    return wrong;
  }

 private:
  void Owner() {
    pool_->SetMaxTaskNum(plan_.bound);
    if (pool_->Start(plan_.workers) != 0) {
      sched::Fail("Start failed");
      return;
    }
    if (plan_.gate) {
      pool_->AddTask([this] {
        gateRan_ = true;
        sched::Block("gate", [this] { return gateOpen_; });
      });
    }
    if (plan_.prefill) {
      pool_->AddTask([this] { prefillRan_ = true; });
    }
    std::vector<int> producers;
    for (int p = 0; p < plan_.producers; ++p) {
      producers.push_back(sched::Spawn("producer " + std::to_string(p), [this, p] {
        for (int i = 0; i < plan_.perProducer; ++i) {
          const size_t id = static_cast<size_t>(p * plan_.perProducer + i);
          if (i + 1 == plan_.perProducer) {
            lastTaskBegun_[static_cast<size_t>(p)] = true;
          }
          pool_->AddTask([this, id] { runs_[id]++; });
        }
      }));
    }
    if (plan_.gate) {
      // Opened by a thread of its own, so that it may come at any point of the others.
      sched::Spawn("gatekeeper", [this] {
        sched::Point("open the gate");
        gateOpen_ = true;
      });
    }
    if (plan_.rebound) {
      pool_->SetMaxTaskNum(plan_.newBound);
    }
    switch (plan_.end) {
      case End::kWaitAllThenStop:
        sched::Block("wait for every task", [this] { return Ran() == runs_.size(); });
        pool_->Stop();
        break;
      case End::kStop:
        pool_->Stop();
        break;
      case End::kDestroy: {
        // Destroying the pool while a producer may still be on its way into AddTask would be
        // the owner's fault: wait until each has finished or waits for a slot for its last
        // task.
        sched::Block("wait for the producers", [this, producers] {
          for (size_t p = 0; p < producers.size(); ++p) {
            if (!sched::ThreadEnded(producers[p]) &&
                !(lastTaskBegun_[p] && sched::BlockedIn(producers[p], "wait"))) {
              return false;
            }
          }
          return true;
        });
        pool_.reset();
        break;
      }
    }
    for (int id : producers) {
      sched::JoinThread(id);
    }
  }

  size_t Ran() const {
    size_t n = 0;
    for (int r : runs_) {
      n += static_cast<size_t>(r);
    }
    return n;
  }

  const PoolCase& plan_;
  std::unique_ptr<ThreadPool> pool_;
  std::vector<int> runs_;
  std::vector<bool> lastTaskBegun_;  // the producer has begun to add its last task
  bool gateOpen_ = false;
  bool gateRan_ = false;
  bool prefillRan_ = false;
};

const PoolCase kCases[] = {
    {"ProducersOnABoundedQueue", 1, 1, 2, 1, false, false, 0, End::kWaitAllThenStop, false},
    {"UnboundingReleasesAProducer", 1, 1, 2, 1, false, true, 0, End::kWaitAllThenStop, false},
    {"RaisingTheBoundReleasesAProducer", 1, 1, 2, 1, false, true, 3, End::kWaitAllThenStop, false},
    {"StopRacesTheProducers", 1, 1, 2, 1, false, false, 0, End::kStop, false},
    {"DestroyReleasesAWaitingProducer", 1, 1, 2, 1, false, false, 0, End::kDestroy, false},
    {"DestroyReleasesTwoWaitingProducers", 1, 1, 2, 1, false, false, 0, End::kDestroy, false, 0,
     true},
    // A bound lowered while producers wait for a slot (the queue may then hold more than the
    // new bound): nothing lost, run twice or left waiting, with or without a stop racing it.
    {"LoweringTheBoundWhileProducersWait", 1, 2, 2, 1, false, true, 1, End::kWaitAllThenStop, false,
     0, true},
    {"StopRacesALoweredBound", 1, 2, 2, 1, false, true, 1, End::kStop, false, 0, true},
    // The longer exploration only: a worker kept busy, more workers, more tasks.
    {"ProducersWaitBehindABusyWorker", 1, 1, 2, 1, true, false, 0, End::kWaitAllThenStop, true},
    {"TwoWorkersTwoProducers", 2, 1, 2, 1, false, false, 0, End::kWaitAllThenStop, true, 2},
    {"StopRacesProducersBehindABusyWorker", 1, 1, 2, 1, true, false, 0, End::kStop, true, 2},
    {"DestroyReleasesProducersBehindABusyWorker", 1, 1, 2, 1, true, false, 0, End::kDestroy, true,
     2},
    {"DestroyReleasesThreeProducers", 1, 1, 3, 1, false, false, 0, End::kDestroy, true, 2},
    {"ProducersAddTwoEach", 1, 1, 2, 2, false, false, 0, End::kWaitAllThenStop, true, 2},
    {"DestroyReleasesProducersAddingTwoEach", 1, 1, 2, 2, false, false, 0, End::kDestroy, true, 2},
};

// How gtest shows a case in test listings (instead of its bytes).
void PrintTo(const PoolCase& c, std::ostream* out) { *out << c.name; }

class ThreadPoolScheduleTest : public testing::TestWithParam<PoolCase> {};

TEST_P(ThreadPoolScheduleTest, EverySchedule) {
  const PoolCase& plan = GetParam();
  if (plan.longOnly && !sched::LongExploration()) {
    GTEST_SKIP() << "part of the longer exploration (VARNEL_SCHED_LONG=1)";
  }
  const sched::Options options = sched::OptionsForCase(plan.maxBound);
  sched::ExploreAndCheck(
      plan.name, [&plan] { return std::make_unique<PoolRun>(plan); }, options);
}

INSTANTIATE_TEST_SUITE_P(Protocols, ThreadPoolScheduleTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PoolCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace ZELT
