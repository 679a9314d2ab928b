#include "thread/thread_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "sync_helpers.h"

namespace ZELT {
namespace {

using test::Gate;

// A worker kept busy until the test opens the gate: `entered` opens once it has started.
struct BusyTask {
  Gate entered;
  Gate release;
  std::atomic<bool> finished{false};
  ThreadPool::Task Make() {
    return [this] {
      entered.Open();
      release.Wait();
      finished = true;
    };
  }
};

// Starts `pool` with one worker and keeps that worker busy with `busy`.
void StartWithBusyWorker(ThreadPool& pool, BusyTask& busy) {
  ASSERT_EQ(pool.Start(1), 0);
  pool.AddTask(busy.Make());
  ASSERT_TRUE(busy.entered.WaitFor(test::LONG_WAIT));
}

TEST(ThreadPoolTest, WithoutWorkersTasksRunOnTheCallersThread) {
  ThreadPool pool("sync");
  EXPECT_EQ(pool.GetName(), "sync");
  std::thread::id ranOn;
  pool.AddTask([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(pool.GetCurTaskNum(), 0u);
  pool.AddTask(ThreadPool::Task());  // an empty task is not called
  EXPECT_EQ(pool.GetCurTaskNum(), 0u);
}

struct StartCase {
  const char* label;
  int first;     // a Start made before, or 0 for none
  bool stopped;  // Stop after that Start
  int threads;
  int want;
};
const StartCase kStartCases[] = {
    {"zero", 0, false, 0, EINVAL},
    {"negative", 0, false, -3, EINVAL},
    {"one", 0, false, 1, 0},
    {"again while running", 2, false, 4, ENOSYS},
    {"workers are checked before the count", 2, false, 0, ENOSYS},
    {"after stop", 2, true, 4, ENOSYS},
};

TEST(ThreadPoolTest, StartResults) {
  for (const auto& c : kStartCases) {
    ThreadPool pool("start");
    if (c.first > 0) {
      ASSERT_EQ(pool.Start(c.first), 0) << c.label;
      if (c.stopped) {
        pool.Stop();
      }
    }
    EXPECT_EQ(pool.Start(c.threads), c.want) << c.label;
  }
}

TEST(ThreadPoolTest, OneWorkerRunsTasksInTheOrderAdded) {
  constexpr int TASKS = 1000;
  ThreadPool pool("fifo");
  BusyTask busy;
  ASSERT_NO_FATAL_FAILURE(StartWithBusyWorker(pool, busy));
  std::vector<int> order;
  for (int i = 0; i < TASKS; ++i) {
    pool.AddTask([&order, i] { order.push_back(i); });
  }
  EXPECT_EQ(pool.GetCurTaskNum(), static_cast<size_t>(TASKS));
  Gate drained;
  pool.AddTask([&] { drained.Open(); });
  busy.release.Open();
  ASSERT_TRUE(drained.WaitFor(test::LONG_WAIT));
  pool.Stop();
  ASSERT_EQ(order.size(), static_cast<size_t>(TASKS));
  for (int i = 0; i < TASKS; ++i) {
    ASSERT_EQ(order[i], i);
  }
}

TEST(ThreadPoolTest, BoundedQueueBlocksTheProducerUntilAWorkerTakesATask) {
  ThreadPool pool("bounded");
  pool.SetMaxTaskNum(2);
  EXPECT_EQ(pool.GetMaxTaskNum(), 2u);
  BusyTask busy;
  ASSERT_NO_FATAL_FAILURE(StartWithBusyWorker(pool, busy));

  std::atomic<int> ran{0};
  pool.AddTask([&] { ++ran; });
  EXPECT_FALSE(pool.Overloaded());
  pool.AddTask([&] { ++ran; });
  EXPECT_EQ(pool.GetCurTaskNum(), 2u);
  EXPECT_TRUE(pool.Overloaded());

  std::atomic<bool> added{false};
  std::atomic<pid_t> producerTid{0};
  std::thread producer([&] {
    producerTid = test::CurrentTid();
    pool.AddTask([&] { ++ran; });
    added = true;
  });
  ASSERT_TRUE(test::WaitUntil([&] { return producerTid != 0; }));
  EXPECT_TRUE(test::WaitUntilAsleep(producerTid));
  std::this_thread::sleep_for(test::SETTLE);
  EXPECT_FALSE(added) << "the third task must wait for a free slot";
  EXPECT_EQ(pool.GetCurTaskNum(), 2u);

  busy.release.Open();  // the worker takes the next task, which frees a slot
  producer.join();
  EXPECT_TRUE(added);
  ASSERT_TRUE(test::WaitUntil([&] { return ran == 3; }));
  EXPECT_FALSE(pool.Overloaded());
  pool.Stop();
}

TEST(ThreadPoolTest, UnboundedQueueNeverBlocksNorOverloads) {
  ThreadPool pool("unbounded");
  BusyTask busy;
  ASSERT_NO_FATAL_FAILURE(StartWithBusyWorker(pool, busy));
  for (int i = 0; i < 10000; ++i) {
    pool.AddTask([] {});
  }
  EXPECT_EQ(pool.GetCurTaskNum(), 10000u);
  EXPECT_FALSE(pool.Overloaded());
  busy.release.Open();
  pool.Stop();
}

TEST(ThreadPoolTest, StopFinishesTheRunningTaskAndNeverRunsQueuedOnes) {
  ThreadPool pool("stop");
  BusyTask busy;
  ASSERT_NO_FATAL_FAILURE(StartWithBusyWorker(pool, busy));
  std::atomic<int> queuedRan{0};
  for (int i = 0; i < 3; ++i) {
    pool.AddTask([&] { ++queuedRan; });
  }

  std::atomic<pid_t> stopperTid{0};
  std::atomic<bool> stopReturned{false};
  std::thread stopper([&] {
    stopperTid = test::CurrentTid();
    pool.Stop();
    stopReturned = true;
  });
  // Asleep in Stop means waiting for the worker: the pool is no longer running.
  ASSERT_TRUE(test::WaitUntil([&] { return stopperTid != 0; }));
  ASSERT_TRUE(test::WaitUntilAsleep(stopperTid));
  std::this_thread::sleep_for(test::SETTLE);
  EXPECT_FALSE(stopReturned) << "Stop returned before the running task completed";
  EXPECT_FALSE(busy.finished);

  busy.release.Open();
  stopper.join();
  EXPECT_TRUE(busy.finished);
  EXPECT_EQ(queuedRan, 0);
  EXPECT_EQ(pool.GetCurTaskNum(), 3u) << "queued tasks stay queued";
  pool.AddTask([&] { ++queuedRan; });  // queued after Stop, never run
  EXPECT_EQ(pool.GetCurTaskNum(), 4u);
  EXPECT_EQ(queuedRan, 0);
}

TEST(ThreadPoolTest, DestroyingARunningPoolJoinsItsWorkersAndDropsQueuedTasks) {
  BusyTask busy;
  auto token = std::make_shared<int>(0);  // counts the task copies still alive
  std::atomic<int> queuedRan{0};
  std::atomic<bool> destroyed{false};
  {
    auto pool = std::make_unique<ThreadPool>("destroy");
    ASSERT_EQ(pool->Start(2), 0);
    BusyTask second;
    pool->AddTask(busy.Make());
    pool->AddTask(second.Make());
    ASSERT_TRUE(busy.entered.WaitFor(test::LONG_WAIT));
    ASSERT_TRUE(second.entered.WaitFor(test::LONG_WAIT));
    for (int i = 0; i < 5; ++i) {
      pool->AddTask([token, &queuedRan] { ++queuedRan; });
    }
    EXPECT_EQ(token.use_count(), 6);
    second.release.Open();  // may or may not take queued tasks before the destructor starts
    std::thread destroyer([&] {
      pool.reset();
      destroyed = true;
    });
    std::this_thread::sleep_for(test::SETTLE);
    EXPECT_FALSE(destroyed) << "the destructor must wait for the busy worker";
    busy.release.Open();
    destroyer.join();
  }
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(busy.finished);
  EXPECT_EQ(token.use_count(), 1) << "every task copy is destroyed, run or not";
  EXPECT_LE(queuedRan, 5);
}

struct StressCase {
  const char* label;
  int producers;
  int workers;
  size_t bound;
};
const StressCase kStressCases[] = {
    {"4 producers, 4 workers, unbounded", 4, 4, 0},
    {"4 producers, 4 workers, bound 8", 4, 4, 8},
    {"8 producers, 2 workers, bound 1", 8, 2, 1},
};

TEST(ThreadPoolTest, ManyProducersAndWorkersRunEveryTaskExactlyOnce) {
  constexpr int PER_PRODUCER = 3000;
  for (const auto& c : kStressCases) {
    const int total = c.producers * PER_PRODUCER;
    std::vector<std::atomic<int>> runs(static_cast<size_t>(total));
    std::atomic<int> done{0};
    ThreadPool pool("stress");
    pool.SetMaxTaskNum(c.bound);
    ASSERT_EQ(pool.Start(c.workers), 0) << c.label;
    std::vector<std::thread> producers;
    for (int p = 0; p < c.producers; ++p) {
      producers.emplace_back([&, p] {
        for (int i = 0; i < PER_PRODUCER; ++i) {
          int id = p * PER_PRODUCER + i;
          pool.AddTask([&runs, &done, id] {
            runs[static_cast<size_t>(id)].fetch_add(1);
            done.fetch_add(1);
          });
        }
      });
    }
    for (auto& t : producers) {
      t.join();
    }
    ASSERT_TRUE(test::WaitUntil([&] { return done == total; })) << c.label;
    pool.Stop();
    for (int i = 0; i < total; ++i) {
      ASSERT_EQ(runs[static_cast<size_t>(i)].load(), 1) << c.label << " task " << i;
    }
    EXPECT_EQ(pool.GetCurTaskNum(), 0u) << c.label;
  }
}

#ifdef __GLIBC__
// Makes every thread created with default attributes ask for a stack no system can give, so
// that creating a worker fails; restores the defaults when it ends.
class RefusedThreadCreation {
 public:
  RefusedThreadCreation() {
    ok_ = pthread_getattr_default_np(&saved_) == 0;
    pthread_attr_t attr;
    if (!ok_ || pthread_attr_init(&attr) != 0) {
      ok_ = false;
      return;
    }
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    ok_ = pthread_attr_setstacksize(&attr, (SIZE_MAX / 4 * 3) & ~(page - 1)) == 0 &&
          pthread_setattr_default_np(&attr) == 0;
    pthread_attr_destroy(&attr);
  }
  ~RefusedThreadCreation() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }
  bool ok() const { return ok_; }

 private:
  pthread_attr_t saved_;
  bool ok_;
};

TEST(ThreadPoolTest, RefusedWorkerCreationIsReportedAsAnErrorNumber) {
  ThreadPool pool("refused");
  {
    RefusedThreadCreation refuse;
    ASSERT_TRUE(refuse.ok());
    int err = pool.Start(3);
    EXPECT_NE(err, 0);
    EXPECT_NE(err, ENOSYS);
  }
  // No worker was created: tasks still run on the caller, and the pool can start later.
  int ran = 0;
  pool.AddTask([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  ASSERT_EQ(pool.Start(2), 0);
  Gate done;
  pool.AddTask([&] { done.Open(); });
  EXPECT_TRUE(done.WaitFor(test::LONG_WAIT));
}
#endif

}  // namespace
}  // namespace ZELT
