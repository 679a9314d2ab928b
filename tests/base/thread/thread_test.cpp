// SPDX-License-Identifier: Apache-2.0
#include "thread/thread.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "sync_helpers.h"

// While set, the calling thread's allocations through operator new fail, as they do when the
// system is out of memory. The other threads allocate as usual.
thread_local bool t_failAllocations = false;

// For the other test files of this program: sets the flag of the calling thread from here,
// where the variable is defined, so that no thread reaches it through another file's
// thread-local access.
void SetFailAllocations(bool fail) { t_failAllocations = fail; }

void* operator new(size_t size) {
  void* block = t_failAllocations ? nullptr : std::malloc(size != 0 ? size : 1);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return t_failAllocations ? nullptr : std::malloc(size != 0 ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
// The compiler sees free() given blocks that came from a replaced operator new; they came
// from malloc inside it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* block) noexcept { std::free(block); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete(void* block, size_t /*size*/) noexcept { operator delete(block); }
void operator delete[](void* block, size_t /*size*/) noexcept { operator delete(block); }
void operator delete(void* block, const std::nothrow_t& /*tag*/) noexcept {
  operator delete(block);
}
void operator delete[](void* block, const std::nothrow_t& /*tag*/) noexcept {
  operator delete(block);
}

namespace ZELT {
namespace {

using test::Gate;

// A stack no system can give: creating a thread with it fails.
size_t ImpossibleStackSize() {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (SIZE_MAX / 4 * 3) & ~(page - 1);
}

std::string OwnSystemName() {
  char name[16] = {};
  prctl(PR_GET_NAME, name, 0, 0, 0);
  return name;
}

// A Thread whose hooks the test fills in. Steps are counted; `step` receives the step number
// and returns whether to go on (no `step`: stop after the first one).
class ProbeThread : public Thread {
 public:
  ~ProbeThread() override {
    // A test that failed half-way must not leave the thread running over a dead object.
    release.Open();
    NotifyExitSync();
  }

  bool ReadyToWork() override {
    ++readyCalls;
    return ready ? ready() : true;
  }
  bool Run() override {
    int n = ++steps;
    return step ? step(n) : false;
  }

  // Makes the first step wait at `release` (after opening `entered`) and then return `again`.
  void HoldFirstStep(bool again) {
    step = [this, again](int) {
      entered.Open();
      release.Wait();
      return again;
    };
  }

  std::function<bool()> ready;
  std::function<bool(int)> step;
  std::atomic<int> readyCalls{0};
  std::atomic<int> steps{0};
  Gate entered;
  Gate release;
};

TEST(ThreadTest, NeverStartedObjectReturnsAtOnce) {
  ProbeThread t;
  EXPECT_FALSE(t.IsRunning());
  EXPECT_FALSE(t.IsExitPending());
  EXPECT_EQ(t.Join(), ThreadResult::OK);
  EXPECT_EQ(t.NotifyExitSync(), ThreadResult::OK);
  EXPECT_FALSE(t.IsExitPending());
  EXPECT_EQ(t.steps, 0);
}

TEST(ThreadTest, FailedStartIsRememberedAndTheObjectStaysStartable) {
  ProbeThread t;
  ASSERT_EQ(t.Start("toobig", 0, ImpossibleStackSize()), ThreadResult::START_FAILED);
  EXPECT_FALSE(t.IsRunning());
  EXPECT_EQ(t.Join(), ThreadResult::START_FAILED);
  EXPECT_EQ(t.NotifyExitSync(), ThreadResult::START_FAILED);
  EXPECT_FALSE(t.IsExitPending());
  EXPECT_EQ(t.readyCalls, 0);

  ASSERT_EQ(t.Start("fine", 0, 0), ThreadResult::OK);
  EXPECT_EQ(t.Join(), ThreadResult::OK);
  EXPECT_EQ(t.steps, 1);
}

// Waits for nothing when destroyed, so that a start that went wrong cannot hang the test.
class SingleStep : public Thread {
 public:
  bool Run() override {
    ++steps;
    return false;
  }
  std::atomic<int> steps{0};
};

// Without memory for the thread's name (too long to be kept inside the string) the start
// fails like a refused one: no exception, and the object is not left "running" with no
// thread, which would make every later start refused and every wait endless.
TEST(ThreadTest, OutOfMemoryInStartIsAFailedStart) {
  SingleStep t;
  const std::string longName(40, 'n');
  ThreadResult result = ThreadResult::OK;
  bool threw = false;
  t_failAllocations = true;
  try {
    result = t.Start(longName, 0, 0);
  } catch (...) {
    threw = true;
  }
  t_failAllocations = false;
  EXPECT_FALSE(threw) << "an exception left Start";
  EXPECT_EQ(result, ThreadResult::START_FAILED);
  ASSERT_FALSE(t.IsRunning()) << "no thread runs, yet the object says one does";
  EXPECT_EQ(t.Join(), ThreadResult::START_FAILED);

  ASSERT_EQ(t.Start(longName, 0, 0), ThreadResult::OK);
  EXPECT_EQ(t.Join(), ThreadResult::OK);
  EXPECT_EQ(t.steps, 1);
}

TEST(ThreadTest, ReadyToWorkFalseEndsTheThreadWithoutAStep) {
  ProbeThread t;
  t.ready = [] { return false; };
  ASSERT_EQ(t.Start("notready", 0, 0), ThreadResult::OK);
  EXPECT_EQ(t.Join(), ThreadResult::OK);
  EXPECT_EQ(t.readyCalls, 1);
  EXPECT_EQ(t.steps, 0);
  EXPECT_FALSE(t.IsRunning());
  EXPECT_TRUE(t.IsExitPending());
}

TEST(ThreadTest, RunFalseEndsAfterExactlyThatStep) {
  ProbeThread t;
  t.step = [](int n) { return n < 3; };
  ASSERT_EQ(t.Start("three", 0, 0), ThreadResult::OK);
  EXPECT_EQ(t.Join(), ThreadResult::OK);
  EXPECT_EQ(t.steps, 3);
  EXPECT_EQ(t.readyCalls, 1);  // once, not once per step
  EXPECT_TRUE(t.IsExitPending());
}

TEST(ThreadTest, NotifyExitAsyncLetsTheRunningStepFinishAndNoOtherStart) {
  ProbeThread t;
  t.HoldFirstStep(true);  // would go on for ever without the exit request
  ASSERT_EQ(t.Start("async", 0, 0), ThreadResult::OK);
  ASSERT_TRUE(t.entered.WaitFor(test::LONG_WAIT));
  t.NotifyExitAsync();
  EXPECT_TRUE(t.IsExitPending());
  EXPECT_TRUE(t.IsRunning()) << "a running step is not interrupted";
  t.release.Open();
  EXPECT_EQ(t.Join(), ThreadResult::OK);
  EXPECT_EQ(t.steps, 1);
  EXPECT_TRUE(t.IsExitPending());
}

TEST(ThreadTest, AnExitRequestedBeforeTheFirstStepMeansNoStepAtAll) {
  ProbeThread t;
  Gate inReady;
  Gate release;
  t.ready = [&] {
    inReady.Open();
    release.Wait();
    return true;
  };
  t.step = [](int) { return true; };
  ASSERT_EQ(t.Start("early", 0, 0), ThreadResult::OK);
  ASSERT_TRUE(inReady.WaitFor(test::LONG_WAIT));
  t.NotifyExitAsync();
  release.Open();
  EXPECT_EQ(t.Join(), ThreadResult::OK);
  EXPECT_EQ(t.steps, 0);
  EXPECT_TRUE(t.IsExitPending());
}

TEST(ThreadTest, NotifyExitSyncStopsAnEndlessLoopAndClearsTheRequest) {
  ProbeThread t;
  t.step = [](int) {
    std::this_thread::yield();
    return true;
  };
  ASSERT_EQ(t.Start("endless", 0, 0), ThreadResult::OK);
  ASSERT_TRUE(test::WaitUntil([&] { return t.steps > 10; }));
  EXPECT_EQ(t.NotifyExitSync(), ThreadResult::OK);
  EXPECT_FALSE(t.IsRunning());
  EXPECT_FALSE(t.IsExitPending());
  int steps = t.steps;
  std::this_thread::sleep_for(test::SETTLE);
  EXPECT_EQ(t.steps, steps);
}

TEST(ThreadTest, StartWhileRunningChangesNothing) {
  ProbeThread t;
  t.HoldFirstStep(false);
  ASSERT_EQ(t.Start("first", 0, 0), ThreadResult::OK);
  ASSERT_TRUE(t.entered.WaitFor(test::LONG_WAIT));
  t.NotifyExitAsync();
  EXPECT_EQ(t.Start("second", 0, 0), ThreadResult::ALREADY_RUNNING);
  EXPECT_TRUE(t.IsExitPending());  // not reset by the refused Start
  t.release.Open();
  EXPECT_EQ(t.Join(), ThreadResult::OK);
  EXPECT_EQ(t.readyCalls, 1);
}

TEST(ThreadTest, StartAfterTheEndRunsAFreshThreadWithTheRequestCleared) {
  ProbeThread t;
  std::vector<bool> pendingAtReady;
  t.ready = [&] {
    pendingAtReady.push_back(t.IsExitPending());
    return true;
  };
  ASSERT_EQ(t.Start("round1", 0, 0), ThreadResult::OK);
  ASSERT_EQ(t.Join(), ThreadResult::OK);
  ASSERT_TRUE(t.IsExitPending());
  ASSERT_EQ(t.Start("round2", 0, 0), ThreadResult::OK);
  ASSERT_EQ(t.Join(), ThreadResult::OK);
  EXPECT_EQ(pendingAtReady, (std::vector<bool>{false, false}));
  EXPECT_EQ(t.steps, 2);
}

// Waiting for the own end from the owned thread would never return.
struct OwnThreadCase {
  const char* label;
  bool fromReady;  // call from ReadyToWork (possibly before Start has recorded the identity)
  bool sync;       // NotifyExitSync instead of Join
};
const OwnThreadCase kOwnThreadCases[] = {
    {"Join from Run", false, false},
    {"NotifyExitSync from Run", false, true},
    {"Join from ReadyToWork", true, false},
    {"NotifyExitSync from ReadyToWork", true, true},
};

TEST(ThreadTest, WaitingOnTheOwnThreadReturnsAtOnce) {
  for (const auto& c : kOwnThreadCases) {
    ProbeThread t;
    std::atomic<int> result{-1};
    std::atomic<bool> pendingAfter{true};
    auto call = [&] {
      result = static_cast<int>(c.sync ? t.NotifyExitSync() : t.Join());
      pendingAfter = t.IsExitPending();
    };
    if (c.fromReady) {
      t.ready = [&] {
        call();
        return true;
      };
    } else {
      t.step = [&](int) {
        call();
        return false;
      };
    }
    ASSERT_EQ(t.Start("self", 0, 0), ThreadResult::OK) << c.label;
    EXPECT_EQ(t.Join(), ThreadResult::OK) << c.label;
    EXPECT_EQ(result, static_cast<int>(ThreadResult::CALLED_ON_OWN_THREAD)) << c.label;
    EXPECT_FALSE(pendingAfter) << c.label << ": nothing may change";
    EXPECT_EQ(t.steps, 1) << c.label;
  }
}

struct NameCase {
  const char* label;
  std::string given;
  std::string want;  // empty: the creating thread's name
};

TEST(ThreadTest, SystemNameIsTheFirstFifteenBytesReadBackFromTheKernel) {
  const NameCase cases[] = {
      {"short", "worker", "worker"},
      {"exactly 15", "abcdefghijklmno", "abcdefghijklmno"},
      {"20 bytes", "abcdefghijklmnopqrst", "abcdefghijklmno"},
      {"empty keeps the inherited name", "", ""},
  };
  // Give the creating thread a name of its own, so that inheritance is visible.
  std::string creatorName;
  std::thread creator([&] {
    prctl(PR_SET_NAME, "creator-xyz", 0, 0, 0);
    creatorName = OwnSystemName();
    for (const auto& c : cases) {
      ProbeThread t;
      std::string byPrctl;
      std::string byProc;
      t.ready = [&] {
        byPrctl = OwnSystemName();
        byProc = test::KernelThreadName(test::CurrentTid());
        return true;
      };
      ASSERT_EQ(t.Start(c.given, 0, 0), ThreadResult::OK) << c.label;
      ASSERT_EQ(t.Join(), ThreadResult::OK) << c.label;
      std::string want = c.want.empty() ? creatorName : c.want;
      EXPECT_EQ(byPrctl, want) << c.label;
      EXPECT_EQ(byProc, want) << c.label;
    }
  });
  creator.join();
  EXPECT_EQ(creatorName, "creator-xyz");
}

TEST(ThreadTest, PriorityIsTheNewThreadsNiceValue) {
  ProbeThread t;
  std::atomic<int> nice{-100};
  int callerNice = getpriority(PRIO_PROCESS, 0);
  t.ready = [&] {
    errno = 0;
    nice = getpriority(PRIO_PROCESS, 0);
    return true;
  };
  // Lowering the own priority is always allowed, so 19 works without privileges.
  ASSERT_EQ(t.Start("nice", 19, 0), ThreadResult::OK);
  ASSERT_EQ(t.Join(), ThreadResult::OK);
  EXPECT_EQ(nice, 19);
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), callerNice) << "the caller's own value is untouched";
}

TEST(ThreadTest, ManyWaitersAreReleasedTogetherByTheEnd) {
  constexpr int WAITERS = 8;
  ProbeThread t;
  t.HoldFirstStep(false);
  ASSERT_EQ(t.Start("waited", 0, 0), ThreadResult::OK);
  // Past its first exit check: an early NotifyExitSync would end it before any step.
  ASSERT_TRUE(t.entered.WaitFor(test::LONG_WAIT));

  std::atomic<int> returned{0};
  std::vector<int> results(WAITERS, -1);
  std::vector<pid_t> tids(WAITERS, 0);
  std::vector<std::thread> waiters;
  std::atomic<int> started{0};
  for (int i = 0; i < WAITERS; ++i) {
    waiters.emplace_back([&, i] {
      tids[i] = test::CurrentTid();
      ++started;
      // Half join, half ask for the exit as well: both wait for the same end.
      ThreadResult r = (i % 2 == 0) ? t.Join() : t.NotifyExitSync();
      results[i] = static_cast<int>(r);
      ++returned;
    });
  }
  ASSERT_TRUE(test::WaitUntil([&] { return started == WAITERS; }));
  for (pid_t tid : tids) {
    EXPECT_TRUE(test::WaitUntilAsleep(tid));
  }
  EXPECT_EQ(returned, 0);
  EXPECT_TRUE(t.IsRunning());
  t.release.Open();
  for (auto& w : waiters) {
    w.join();
  }
  EXPECT_EQ(returned, WAITERS);
  for (int r : results) {
    EXPECT_EQ(r, static_cast<int>(ThreadResult::OK));
  }
  EXPECT_FALSE(t.IsRunning());
}

// What a routine started by CreatePThread saw of itself.
struct RoutineProbe {
  void* self = nullptr;
  std::string name;
  int nice = -100;
  size_t stackSize = 0;
  Gate done;
};

int ProbeRoutine(void* arg) {
  auto* probe = static_cast<RoutineProbe*>(arg);
  probe->self = arg;
  probe->name = OwnSystemName();
  probe->nice = getpriority(PRIO_PROCESS, 0);
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &probe->stackSize);
    pthread_attr_destroy(&attr);
  }
  probe->done.Open();
  return 0;
}

TEST(CreatePThreadTest, StartsADetachedThreadThatSetsItselfUp) {
  RoutineProbe probe;
  ThreadParam para;
  para.startRoutine = ProbeRoutine;
  para.args = &probe;
  para.priority = 19;
  para.name = "created-by-hand!";  // 16 bytes
  constexpr size_t STACK = 512 * 1024;
  pthread_t tid = 0;
  ASSERT_TRUE(CreatePThread(para, STACK, &tid));
  ASSERT_TRUE(probe.done.WaitFor(test::LONG_WAIT));
  EXPECT_NE(tid, pthread_t{0});
  EXPECT_EQ(probe.self, &probe);
  EXPECT_EQ(probe.name, "created-by-hand");
  EXPECT_EQ(probe.nice, 19);
  EXPECT_GE(probe.stackSize, STACK);
  // The record now describes what the system was given, not the caller's routine.
  EXPECT_NE(para.startRoutine, ProbeRoutine);
  EXPECT_NE(para.args, static_cast<void*>(&probe));
}

TEST(CreatePThreadTest, NullIdentityStillStartsTheThread) {
  RoutineProbe probe;
  ThreadParam para;
  para.startRoutine = ProbeRoutine;
  para.args = &probe;
  ASSERT_TRUE(CreatePThread(para, 0, nullptr));
  EXPECT_TRUE(probe.done.WaitFor(test::LONG_WAIT));
  EXPECT_EQ(probe.self, &probe);
}

TEST(CreatePThreadTest, RefusedCreationReturnsFalse) {
  RoutineProbe probe;
  ThreadParam para;
  para.startRoutine = ProbeRoutine;
  para.args = &probe;
  pthread_t tid = 0;
  EXPECT_FALSE(CreatePThread(para, ImpossibleStackSize(), &tid));
  EXPECT_EQ(tid, pthread_t{0}) << "written only on success";
  // Nothing in the caller's record points at the copy that was freed: it is as given.
  EXPECT_EQ(para.startRoutine, ProbeRoutine);
  EXPECT_EQ(para.args, static_cast<void*>(&probe));
  EXPECT_FALSE(probe.done.WaitFor(test::SETTLE));
  // The record can be used again as it stands.
  ASSERT_TRUE(CreatePThread(para, 0, nullptr));
  EXPECT_TRUE(probe.done.WaitFor(test::LONG_WAIT));
  EXPECT_EQ(probe.self, &probe);
}

TEST(CreatePThreadTest, EntryRoutineRejectsANullArgument) {
  RoutineProbe probe;
  ThreadParam para;
  para.startRoutine = ProbeRoutine;
  para.args = &probe;
  ASSERT_TRUE(CreatePThread(para, 0, nullptr));
  ASSERT_TRUE(probe.done.WaitFor(test::LONG_WAIT));

  test::LogCapture log;
  EXPECT_EQ(para.startRoutine(nullptr), -1);
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"invalid param."});
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, TarnviewDFX::TarnLogLevel::ERROR);
  EXPECT_EQ(lines[0].domain, 0xD003D00u);
  EXPECT_EQ(lines[0].tag, "utils_base");
}

}  // namespace
}  // namespace ZELT
