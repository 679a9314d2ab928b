// SPDX-License-Identifier: Apache-2.0
#include "thread/thread_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sync_helpers.h"

// Defined beside the replaced operator new of this test program (thread_test.cpp): while
// set, the calling thread's allocations fail.
void SetFailAllocations(bool fail);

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

// A producer adding a task while another thread starts the pool: it must see the workers
// either not there yet (and run the task itself) or all there, never the handle list while it
// grows (ThreadSanitizer reports that read unless both hold the mutex). The task runs once.
TEST(ThreadPoolTest, AddTaskWhileStartIsUnderWayRunsTheTaskOnce) {
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    ThreadPool pool("overlap");
    Gate go;
    std::atomic<int> runs{0};
    std::thread starter([&] {
      go.Wait();
      EXPECT_EQ(pool.Start(4), 0);
    });
    std::thread producer([&] {
      go.Wait();
      pool.AddTask([&] { ++runs; });
    });
    go.Open();
    starter.join();
    producer.join();
    ASSERT_TRUE(test::WaitUntil([&] { return runs.load() == 1; })) << "round " << round;
    pool.Stop();
    EXPECT_EQ(runs, 1) << "round " << round;
  }
}

// Stop a second time (directly or through the destructor) finds every worker joined and
// returns at once.
TEST(ThreadPoolTest, ASecondStopReturnsAtOnce) {
  ThreadPool pool("twice");
  ASSERT_EQ(pool.Start(2), 0);
  Gate ran;
  pool.AddTask([&] { ran.Open(); });
  ASSERT_TRUE(ran.WaitFor());
  pool.Stop();
  bool threw = false;
  try {
    pool.Stop();
  } catch (...) {
    threw = true;
  }
  EXPECT_FALSE(threw);
  EXPECT_EQ(pool.Start(1), ENOSYS);
}

// No memory for the worker handles: Start reports ENOMEM with nothing started, and the pool
// still starts later.
TEST(ThreadPoolTest, StartWithoutMemoryForTheHandlesReportsENOMEM) {
  ThreadPool pool("nomem");
  SetFailAllocations(true);
  const int result = pool.Start(3);
  SetFailAllocations(false);
  EXPECT_EQ(result, ENOMEM);
  std::thread::id ranOn;
  pool.AddTask([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, std::this_thread::get_id()) << "no worker may have started";
  ASSERT_EQ(pool.Start(1), 0);
  Gate done;
  pool.AddTask([&] { done.Open(); });
  EXPECT_TRUE(done.WaitFor());
}

// A task whose copy cannot be queued (memory ran out) is not lost and throws nothing: it
// runs at once on the producer's thread, as on a pool without workers.
TEST(ThreadPoolTest, ATaskThatCannotBeQueuedRunsOnTheProducersThread) {
  ThreadPool pool("oom");
  BusyTask busy;
  ASSERT_NO_FATAL_FAILURE(StartWithBusyWorker(pool, busy));
  // Larger than a function object's inline room, so that copying it allocates.
  struct Payload {
    char bytes[64];
  } payload = {};
  std::thread::id ranOn;
  int runs = 0;
  const ThreadPool::Task task = [payload, &ranOn, &runs] {
    (void)payload;
    ranOn = std::this_thread::get_id();
    ++runs;
  };
  bool threw = false;
  SetFailAllocations(true);
  try {
    pool.AddTask(task);
  } catch (...) {
    threw = true;
  }
  SetFailAllocations(false);
  EXPECT_FALSE(threw);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(pool.GetCurTaskNum(), 0u);
  busy.release.Open();
  pool.Stop();
}

// A producer woken for a free slot that then cannot queue its task passes the slot on:
// another producer waiting on the full queue must not sleep on beside a queue with room.
TEST(ThreadPoolTest, AProducerThatCannotQueuePassesTheFreeSlotOn) {
  ThreadPool pool("handoff");
  BusyTask busy;
  ASSERT_NO_FATAL_FAILURE(StartWithBusyWorker(pool, busy));
  pool.SetMaxTaskNum(1);
  pool.AddTask([] {});  // fills the queue
  struct Payload {
    char bytes[64];  // larger than a function object's inline room: copying it allocates
  } payload = {};
  const ThreadPool::Task big = [payload] { (void)payload; };
  std::atomic<pid_t> firstTid{0};
  std::atomic<pid_t> secondTid{0};
  Gate firstDone;
  Gate secondDone;
  // The first producer waits first, so it is the one the free slot wakes.
  std::thread first([&] {
    firstTid = test::CurrentTid();
    SetFailAllocations(true);
    pool.AddTask(big);
    SetFailAllocations(false);
    firstDone.Open();
  });
  ASSERT_TRUE(test::WaitUntil([&] { return firstTid != 0; }));
  ASSERT_TRUE(test::WaitUntilAsleep(firstTid));
  std::thread second([&] {
    secondTid = test::CurrentTid();
    pool.AddTask([] {});
    secondDone.Open();
  });
  ASSERT_TRUE(test::WaitUntil([&] { return secondTid != 0; }));
  ASSERT_TRUE(test::WaitUntilAsleep(secondTid));
  busy.release.Open();  // the worker takes the queued task, which frees the slot
  EXPECT_TRUE(firstDone.WaitFor());
  EXPECT_TRUE(secondDone.WaitFor()) << "the second producer still waits beside a free slot";
  pool.Stop();
  first.join();
  second.join();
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
  BusyTask first;
  BusyTask second;
  auto token = std::make_shared<int>(0);  // counts the task copies still alive
  std::atomic<int> queuedRan{0};
  std::atomic<bool> destroyed{false};
  {
    auto pool = std::make_unique<ThreadPool>("destroy");
    ASSERT_EQ(pool->Start(2), 0);
    pool->AddTask(first.Make());
    pool->AddTask(second.Make());
    ASSERT_TRUE(first.entered.WaitFor(test::LONG_WAIT));
    ASSERT_TRUE(second.entered.WaitFor(test::LONG_WAIT));
    for (int i = 0; i < 5; ++i) {
      pool->AddTask([token, &queuedRan] { ++queuedRan; });
    }
    EXPECT_EQ(token.use_count(), 6);
    std::atomic<pid_t> destroyerTid{0};
    std::thread destroyer([&] {
      destroyerTid = test::CurrentTid();
      pool.reset();
      destroyed = true;
    });
    // Both workers are inside their tasks and nobody holds the pool's lock, so the destroyer
    // sleeps only in the join: the pool has stopped, with the five tasks still queued.
    ASSERT_TRUE(test::WaitUntil([&] { return destroyerTid != 0; }));
    ASSERT_TRUE(test::WaitUntilAsleep(destroyerTid));
    std::this_thread::sleep_for(test::SETTLE);
    EXPECT_FALSE(destroyed) << "the destructor must wait for the busy workers";
    first.release.Open();
    second.release.Open();
    destroyer.join();
  }
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(first.finished);
  EXPECT_TRUE(second.finished);
  EXPECT_EQ(queuedRan, 0) << "tasks still queued when the pool stops are never run";
  EXPECT_EQ(token.use_count(), 1) << "the destructor destroys the queued task copies";
}

// A pool with a bound of 1 already reached while its one worker is busy, and a producer
// blocked adding one more task (seen asleep in the kernel). The task records the thread it
// ran on.
class BlockedProducer {
 public:
  explicit BlockedProducer(ThreadPool& pool) : pool_(pool) {}
  ~BlockedProducer() {
    busy.release.Open();
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  void Block() {
    pool_.SetMaxTaskNum(1);
    ASSERT_NO_FATAL_FAILURE(StartWithBusyWorker(pool_, busy));
    pool_.AddTask([this] { queuedRan = true; });
    ASSERT_TRUE(pool_.Overloaded());
    thread_ = std::thread([this] {
      tid = test::CurrentTid();
      pool_.AddTask([this] { ranOn = test::CurrentTid(); });
      returned = true;
    });
    ASSERT_TRUE(test::WaitUntil([this] { return tid != 0; }));
    ASSERT_TRUE(test::WaitUntilAsleep(tid));
    std::this_thread::sleep_for(test::SETTLE);
    ASSERT_FALSE(returned) << "the producer must wait while the queue is full";
  }
  // True once the producer has left AddTask.
  bool Released() {
    return test::WaitUntil([this] { return returned.load(); });
  }
  // The producer never came out: leave it and the pool it waits in alive, so that the
  // failure is reported instead of undefined behaviour or a hang.
  void Abandon() { thread_.detach(); }

  BusyTask busy;
  std::atomic<pid_t> tid{0};
  std::atomic<pid_t> ranOn{0};
  std::atomic<bool> returned{false};
  std::atomic<bool> queuedRan{false};

 private:
  ThreadPool& pool_;
  std::thread thread_;
};

TEST(ThreadPoolTest, ChangingTheBoundWakesAWaitingProducer) {
  for (size_t bound : {size_t{0}, size_t{3}}) {
    ThreadPool pool("rebound");
    BlockedProducer producer(pool);
    ASSERT_NO_FATAL_FAILURE(producer.Block());
    pool.SetMaxTaskNum(bound);
    const bool released = producer.Released();
    EXPECT_TRUE(released) << "bound " << bound << ": the producer was left waiting";
    if (!released) {
      // Let the worker's next take wake it, before anything stops the pool.
      pool.SetMaxTaskNum(1);
      producer.busy.release.Open();
      ASSERT_TRUE(producer.Released());
    } else {
      EXPECT_EQ(pool.GetCurTaskNum(), 2u) << "bound " << bound;
      EXPECT_EQ(producer.ranOn, 0) << "queued for the worker, not run by the producer";
    }
    producer.busy.release.Open();
    pool.Stop();
  }
}

// A producer woken while the queue is still full (here by setting the same bound again) checks
// the bound anew and goes on waiting; it goes on once the worker takes the queued task.
TEST(ThreadPoolTest, AProducerWokenWhileTheQueueIsFullWaitsOn) {
  ThreadPool pool("same-bound");
  BlockedProducer producer(pool);
  ASSERT_NO_FATAL_FAILURE(producer.Block());
  pool.SetMaxTaskNum(1);
  std::this_thread::sleep_for(test::SETTLE);
  EXPECT_FALSE(producer.returned) << "the producer queued past the bound";
  EXPECT_EQ(pool.GetCurTaskNum(), 1u);
  producer.busy.release.Open();
  ASSERT_TRUE(producer.Released());
  pool.Stop();
}

// Stop, directly or from the destructor, releases a producer waiting for a slot: nothing will
// ever take a task again, so the producer runs its task itself, as on a pool without workers,
// and it has left the pool before the pool is gone.
TEST(ThreadPoolTest, StoppingReleasesProducersWaitingOnAFullQueue) {
  for (bool destroy : {false, true}) {
    const char* how = destroy ? "destructor" : "Stop";
    auto pool = std::make_unique<ThreadPool>("stop-producer");
    auto producer = std::make_unique<BlockedProducer>(*pool);
    ASSERT_NO_FATAL_FAILURE(producer->Block()) << how;
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
      if (destroy) {
        pool.reset();
      } else {
        pool->Stop();
      }
      stopped = true;
    });
    // Released while the worker is still busy: Stop itself wakes the producer.
    const bool released = producer->Released();
    EXPECT_TRUE(released) << how << ": the producer was left waiting";
    if (!released) {
      producer->Abandon();
      stopper.detach();
      (void)producer.release();
      (void)pool.release();
      return;
    }
    EXPECT_EQ(producer->ranOn, producer->tid) << how << ": run on the producer's thread";
    EXPECT_FALSE(stopped) << how << " returned before the busy worker finished";
    producer->busy.release.Open();
    stopper.join();
    EXPECT_FALSE(producer->queuedRan) << how;
    if (!destroy) {
      // A stopped pool with a full queue does the same for a producer that comes later.
      pid_t ranOn = 0;
      pool->AddTask([&] { ranOn = test::CurrentTid(); });
      EXPECT_EQ(ranOn, test::CurrentTid());
      EXPECT_EQ(pool->GetCurTaskNum(), 1u);
    }
    producer.reset();
    pool.reset();
  }
}

// Stop releases every producer waiting for a slot, not just one, and each runs its own task
// before Stop returns (Stop waits for all of them to leave the pool).
TEST(ThreadPoolTest, StopReleasesEveryWaitingProducer) {
  constexpr int kProducers = 3;
  ThreadPool pool("stop-producers");
  pool.SetMaxTaskNum(1);
  BusyTask busy;
  ASSERT_NO_FATAL_FAILURE(StartWithBusyWorker(pool, busy));
  pool.AddTask([] {});
  ASSERT_TRUE(pool.Overloaded());
  std::atomic<pid_t> tids[kProducers] = {};
  std::atomic<pid_t> ranOn[kProducers] = {};
  std::vector<std::thread> producers;
  for (int i = 0; i < kProducers; ++i) {
    producers.emplace_back([&, i] {
      tids[i] = test::CurrentTid();
      pool.AddTask([&, i] { ranOn[i] = test::CurrentTid(); });
    });
  }
  for (int i = 0; i < kProducers; ++i) {
    ASSERT_TRUE(test::WaitUntil([&] { return tids[i] != 0; }));
    ASSERT_TRUE(test::WaitUntilAsleep(tids[i]));
  }
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    pool.Stop();
    stopped = true;
  });
  for (int i = 0; i < kProducers; ++i) {
    EXPECT_TRUE(test::WaitUntil([&] { return ranOn[i] != 0; })) << "producer " << i;
    EXPECT_EQ(ranOn[i], tids[i]) << "producer " << i << " runs its own task";
  }
  EXPECT_FALSE(stopped) << "Stop returned before the busy worker finished";
  if (HasFailure()) {
    pool.SetMaxTaskNum(0);  // lets a producer left waiting out, so that the test ends
  }
  busy.release.Open();
  stopper.join();
  for (std::thread& t : producers) {
    t.join();
  }
}

TEST(ThreadPoolTest, StartRefusesACountItCannotHoldHandlesFor) {
  if (static_cast<size_t>(INT_MAX) <= std::vector<std::thread>().max_size()) {
    GTEST_SKIP() << "INT_MAX thread handles fit in a vector here (a 64-bit target)";
  }
  ThreadPool pool("huge");
  EXPECT_EQ(pool.Start(INT_MAX), EINVAL);
  // Nothing changed: no workers, and the pool still starts.
  int ran = 0;
  pool.AddTask([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(pool.Start(1), 0);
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
    EXPECT_EQ(pool.Start(3), EAGAIN);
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

bool TaskExists(pid_t tid) {
  return access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0;
}

// Exit statuses of the child below: what failed, or that the limit could not be set up.
enum ChildResult : int {
  CHILD_PASSED = 0,
  CHILD_NO_LIMIT = 77,
  CHILD_START_NOT_REFUSED = 1,
  CHILD_NO_WORKER_STARTED = 2,
  CHILD_WORKERS_DID_NOT_WORK = 3,
  CHILD_WORKERS_NOT_JOINED = 4,
};

// In a child process under a user id that owns no other task, a thread limit lets a few
// workers start and refuses the next; the pool reports the refusal, the workers it started
// take tasks, and destroying the pool stops and joins them (a worker left unjoined would end
// the process in its handle's destructor; one left running would still be listed).
int StartUnderAThreadLimit() {
  constexpr uid_t kUnusedUid = 54321;
  const rlimit limit{6, 6};  // this thread and five more at the most, sanitizer threads included
  if (setrlimit(RLIMIT_NPROC, &limit) != 0 || setgid(kUnusedUid) != 0 || setuid(kUnusedUid) != 0) {
    return CHILD_NO_LIMIT;
  }
  constexpr int kTasks = 64;
  const pid_t self = test::CurrentTid();
  std::mutex mutex;
  std::set<pid_t> workers;
  {
    ThreadPool pool("limited");
    if (pool.Start(16) != EAGAIN) {
      return CHILD_START_NOT_REFUSED;
    }
    std::atomic<int> ran{0};
    for (int i = 0; i < kTasks; ++i) {
      pool.AddTask([&] {
        {
          std::lock_guard<std::mutex> lock(mutex);
          workers.insert(test::CurrentTid());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++ran;
      });
    }
    if (!test::WaitUntil([&] { return ran == kTasks; })) {
      return CHILD_WORKERS_DID_NOT_WORK;
    }
    if (workers.count(self) != 0) {
      return CHILD_NO_WORKER_STARTED;  // the tasks ran on the caller: no worker at all
    }
  }
  for (pid_t tid : workers) {
    if (!test::WaitUntil([tid] { return !TaskExists(tid); })) {
      return CHILD_WORKERS_NOT_JOINED;
    }
  }
  return CHILD_PASSED;
}

TEST(ThreadPoolTest, RefusalAfterSomeWorkersStartedIsReportedAndTheyAreJoined) {
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    _exit(StartUnderAThreadLimit());
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == CHILD_NO_LIMIT) {
    GTEST_SKIP() << "cannot switch to an unprivileged user here, so no thread limit applies";
  }
  EXPECT_EQ(WEXITSTATUS(status), CHILD_PASSED)
      << "1: Start did not report the refusal, 2: no worker started, 3: the started workers "
         "took no tasks, 4: the workers were not joined";
}
#endif

}  // namespace
}  // namespace ZELT
