// SPDX-License-Identifier: Apache-2.0
// Every schedule (up to the preemption bound) of a timer service whose loop dispatches while
// other threads, and its own callbacks, register, unregister, shut it down and destroy it.
// Every lock, wait, join and atomic step of the Timer, and every atomic step of its reactor and
// demultiplexer, is a scheduling point; the loop's wait blocks in the scheduler until epoll has
// something to deliver, and the timers' descriptors expire when the case's clock thread lets
// time pass. In every schedule: no callback begins after its Unregister returned (one already
// running then may finish), nor after a Shutdown that stops the loop returned, nor after the
// Timer's destructor returned; a once timer runs at most once; every callback given to the
// Timer is released exactly once; no descriptor is left open once the Timer is destroyed; a
// joining Shutdown from another thread returns only once the loop thread has ended; once the
// loop has settled back into its wait, what unregistered and spent timers held (descriptors,
// callbacks) is freed already; nothing hangs (the scheduler reports a run in which no thread
// can go on, or one that never ends).
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "event/internal/event_io.h"
#include "event/timer.h"
#include "sched/sched.h"
#include "sched/sched_gtest.h"

namespace ZELT {
namespace {

using Utils::Timer;

// The process's open descriptors (the directory's own included, in every count alike).
int OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) {
    return -1;
  }
  int n = 0;
  while (readdir(dir) != nullptr) {
    ++n;
  }
  closedir(dir);
  return n;
}

class TimerRun;
using Action = std::function<void(TimerRun&)>;

// Released when the last copy of a callback given to the Timer is: counts the releases.
struct Token {
  explicit Token(int* released) : released_(released) {}
  ~Token() { ++*released_; }
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;
  int* released_;
};

struct Slot {
  uint32_t id = 0;
  bool once = false;
  int calls = 0;
  bool unregisterBegun = false;
  bool unregisterReturned = false;
  size_t unregisterReturnedAt = 0;  // sched::StepNumber() then
  Action action;                    // run by the callback (on the loop thread), after the checks
};

// One protocol instance: a Timer whose loop waits without limit or with `timeoutMs`, and the
// threads a script starts from the owner's thread.
class TimerRun : public sched::Case {
 public:
  TimerRun(void (*script)(TimerRun&), int timeoutMs)
      : script_(script),
        timeoutMs_(timeoutMs),
        descriptorsBefore_(OpenDescriptors()),
        timer_(std::make_unique<Timer>("sched", timeoutMs)) {
    Utils::internal::LastRemovedRead() = 0;
  }

  void Start() override {
    sched::Spawn("owner", [this] { script_(*this); });
  }

  std::string Check() override {
    std::string wrong;
    if (timer_ != nullptr) {
      wrong += "the script left the Timer alive; ";
      timer_.reset();
    }
    const int descriptorsAfter = OpenDescriptors();
    if (descriptorsAfter != descriptorsBefore_) {
      wrong += std::to_string(descriptorsAfter - descriptorsBefore_) +
               " descriptors left open (negative: closed twice) after the Timer was destroyed; ";
    }
    if (released_ != made_) {
      wrong += std::to_string(made_) + " callbacks given to the Timer, " +
               std::to_string(released_) + " released; ";
    }
    return wrong;
  }

  // --- for the scripts ---

  // Starts the loop; the run fails when it does not start.
  void Setup() {
    loop_ = sched::Threads();  // the thread Setup starts
    if (timer_->Setup() != 0) {
      sched::Fail("Setup failed");
    }
    descriptorsRunning_ = OpenDescriptors();
  }
  // Registers a timer and returns its slot; `action` runs in its callback.
  size_t Add(uint32_t interval, bool once, Action action = nullptr) {
    const size_t slot = slots_.size();
    slots_.emplace_back();
    slots_[slot].once = once;
    slots_[slot].action = std::move(action);
    auto token = std::make_shared<Token>(&released_);
    ++made_;
    const uint32_t id = timer_->Register([this, slot, token] { Called(slot); }, interval, once);
    if (id == Utils::EVENT_ERR_FAILED) {
      sched::Fail("Register failed");
    }
    slots_[slot].id = id;
    return slot;
  }
  void Unregister(size_t slot) {
    slots_[slot].unregisterBegun = true;
    timer_->Unregister(slots_[slot].id);
    slots_[slot].unregisterReturned = true;
    slots_[slot].unregisterReturnedAt = sched::StepNumber();
  }
  // A Shutdown that stops the loop: no callback may begin once it has returned. A joining one
  // from another thread has also ended the loop thread when it returns, unless it had to detach
  // a loop that waits without limit for no timer at all.
  void Shutdown(bool useJoin) {
    bool keepsATimer = false;
    for (const Slot& s : slots_) {
      keepsATimer = keepsATimer || (!s.once && !s.unregisterBegun);
    }
    const bool joins = useJoin && !t_inCallback && (timeoutMs_ >= 0 || keepsATimer);
    timer_->Shutdown(useJoin);
    stopReturned_ = true;
    if (joins) {
      Expect(sched::ThreadEnded(loop_), "Shutdown(true) returned while the loop thread runs");
    }
  }
  // Once the loop has gone back to a wait with nothing to deliver: `timerFds` of the timers'
  // descriptors are still open (every one a timer still registered needs), and `released`
  // callbacks have been let go (those of the timers unregistered or run once since). What an
  // unregistered or spent timer holds is freed then, not only with the Timer.
  void ExpectSettled(int timerFds, int released) {
    WaitUntil("the loop has settled", [this] { return sched::Stuck(loop_); });
    const int open = OpenDescriptors() - descriptorsRunning_;
    Expect(open == timerFds, std::to_string(open) + " timer descriptors open once the loop " +
                                 "settled, " + std::to_string(timerFds) + " wanted");
    Expect(released_ == released, std::to_string(released_) + " callbacks released once the " +
                                      "loop settled, " + std::to_string(released) + " wanted");
  }
  void Destroy() {
    timer_.reset();
    destroyReturned_ = true;
  }
  bool Destroyed() const { return destroyReturned_; }
  // Whether slot `i` exists and its Register has returned.
  bool Registered(size_t i) const { return i < slots_.size() && slots_[i].id != 0; }
  // A slot a callback notes for its script (the one it added).
  size_t noted = SIZE_MAX;
  Timer& timer() { return *timer_; }
  const Slot& slot(size_t i) const { return slots_[i]; }

  // A thread that lets `ms` pass `ticks` times.
  int Clock(uint32_t ms, int ticks) {
    return sched::Spawn("clock", [ms, ticks] {
      for (int i = 0; i < ticks; ++i) {
        sched::Point("tick");
        Utils::internal::TestClock::Get().Advance(ms);
      }
    });
  }
  // Blocks the calling thread of the run until `done` holds.
  static void WaitUntil(const char* what, std::function<bool()> done) {
    sched::Block(what, std::move(done));
  }
  static void Expect(bool holds, const std::string& what) {
    if (!holds) {
      sched::Fail(what);
    }
  }

 private:
  void Called(size_t i) {
    Slot& s = slots_[i];
    const std::string which = "timer " + std::to_string(i);
    // The loop's last look at the timer's removed flag, taken just before it called us: a call
    // it decided on before the Unregister returned is the one that may still be in flight.
    const size_t decided = Utils::internal::LastRemovedRead();
    Utils::internal::LastRemovedRead() = 0;
    Expect(!s.unregisterReturned || (decided != 0 && decided < s.unregisterReturnedAt),
           which + " ran after its Unregister returned");
    Expect(!stopReturned_, which + " ran after Shutdown returned");
    Expect(!destroyReturned_, which + " ran after the Timer was destroyed");
    ++s.calls;
    Expect(!(s.once && s.calls > 1), which + " runs once but ran twice");
    if (s.action) {
      t_inCallback = true;
      s.action(*this);
      t_inCallback = false;
    }
  }

  static thread_local bool t_inCallback;

  void (*script_)(TimerRun&);
  int timeoutMs_;
  int descriptorsBefore_;
  int descriptorsRunning_ = 0;  // once Setup has returned: the loop's epoll and wake-up
  int loop_ = -1;               // the loop thread's number in the run
  std::unique_ptr<Timer> timer_;
  std::deque<Slot> slots_;  // references stay valid when a callback adds one
  int made_ = 0;
  int released_ = 0;
  bool stopReturned_ = false;
  bool destroyReturned_ = false;
};

thread_local bool TimerRun::t_inCallback = false;

constexpr uint32_t kMs = 10;

// Two repeating timers share one descriptor; another thread unregisters the first while the
// loop may be dispatching their expiry.
void UnregisterFromAnotherThread(TimerRun& r) {
  r.Setup();
  size_t a = r.Add(kMs, false);
  size_t b = r.Add(kMs, false);
  int clock = r.Clock(kMs, 2);
  int other = sched::Spawn("unregister", [&r, a] { r.Unregister(a); });
  sched::JoinThread(other);
  sched::JoinThread(clock);
  // Its expiries are not lost: b runs (else no thread can go on).
  r.WaitUntil("b has run", [&r, b] { return r.slot(b).calls > 0; });
  // a's callback is let go with a's Unregister; the group keeps its descriptor.
  r.ExpectSettled(1, 1);
  r.Shutdown(true);
  r.Destroy();
}

// The same with a once timer, whose descriptor is its own.
void UnregisterOnceFromAnotherThread(TimerRun& r) {
  r.Setup();
  size_t a = r.Add(kMs, true);
  int clock = r.Clock(kMs, 1);
  int other = sched::Spawn("unregister", [&r, a] { r.Unregister(a); });
  sched::JoinThread(other);
  sched::JoinThread(clock);
  // Unregistered, or run and spent: its descriptor is closed and its callback let go.
  r.ExpectSettled(0, 1);
  r.Shutdown(true);
  r.Destroy();
}

// In one group: a unregisters itself, b unregisters c, which comes after it in the expiry's
// copy of the group: c never runs, a runs once.
void UnregisterFromACallback(TimerRun& r) {
  r.Setup();
  size_t a = r.Add(kMs, false, [](TimerRun& run) { run.Unregister(0); });
  size_t b = r.Add(kMs, false, [](TimerRun& run) { run.Unregister(2); });
  size_t c = r.Add(kMs, false);
  int clock = r.Clock(kMs, 2);
  sched::JoinThread(clock);
  r.WaitUntil("b has run", [&r, b] { return r.slot(b).calls > 0; });
  r.Shutdown(true);
  r.Destroy();
  r.Expect(r.slot(a).calls == 1, "a did not run exactly once");
  r.Expect(r.slot(c).calls == 0, "c ran");
}

// A callback registers a timer of its own group, and another thread registers a once timer of
// the same interval, while expiries are dispatched: the timer the callback added joins the
// group's next expiries.
void RegisterDuringAnExpiry(TimerRun& r) {
  r.Setup();
  size_t a = r.Add(kMs, false, [](TimerRun& run) {
    if (run.slot(0).calls == 1) {
      run.noted = run.Add(kMs, false);
    }
  });
  int clock = r.Clock(kMs, 2);
  int other = sched::Spawn("register", [&r] { r.Add(kMs, true); });
  sched::JoinThread(other);
  sched::JoinThread(clock);
  r.WaitUntil("a has run", [&r, a] { return r.slot(a).calls > 0; });
  r.WaitUntil("a's timer is registered", [&r] { return r.Registered(r.noted); });
  sched::Point("tick");
  Utils::internal::TestClock::Get().Advance(kMs);
  r.WaitUntil("a's timer has run", [&r] { return r.slot(r.noted).calls > 0; });
  r.Shutdown(true);
  r.Destroy();
}

// Another thread shuts the loop down, joining or detaching its thread, while expiries are due.
void ShutdownFromAnotherThread(TimerRun& r, bool useJoin) {
  r.Setup();
  r.Add(kMs, false);
  r.Add(kMs, false);
  int clock = r.Clock(kMs, 2);
  int other = sched::Spawn("shutdown", [&r, useJoin] {
    if (useJoin) {
      r.Shutdown(true);
    } else {
      r.timer().Shutdown(false);  // the detached loop may still end its batch
    }
  });
  sched::JoinThread(other);
  sched::JoinThread(clock);
  r.Destroy();
}

// The first callback of a group shuts the loop down: the rest of the group does not run. The
// owner shuts down too, racing it, and collects the thread.
void ShutdownFromACallback(TimerRun& r) {
  r.Setup();
  size_t a = r.Add(kMs, false, [](TimerRun& run) { run.Shutdown(true); });
  r.Add(kMs, false);
  int clock = r.Clock(kMs, 1);
  sched::JoinThread(clock);
  r.Shutdown(true);
  r.Destroy();
  (void)a;
}

// A once timer and a repeating one of one interval, on separate descriptors of one group; the
// repeating one is unregistered from another thread. The once timer runs exactly once.
void OnceAndRepeatingOfOneInterval(TimerRun& r) {
  r.Setup();
  size_t once = r.Add(kMs, true);
  size_t repeating = r.Add(kMs, false);
  int clock = r.Clock(kMs, 2);
  int other = sched::Spawn("unregister", [&r, repeating] { r.Unregister(repeating); });
  sched::JoinThread(other);
  sched::JoinThread(clock);
  r.WaitUntil("the once timer has run", [&r, once] { return r.slot(once).calls > 0; });
  // Both gone, the once timer spent: neither descriptor is left.
  r.ExpectSettled(0, 2);
  r.Shutdown(true);
  r.Destroy();
}

// 0 ms timers, repeating and once, each on a descriptor of its own that expires once at once;
// another thread unregisters the repeating one while the loop may be dispatching it. Each runs
// at most once, and nothing of either is left when the loop settles.
void ZeroMsTimers(TimerRun& r) {
  r.Setup();
  size_t repeating = r.Add(0, false);
  size_t once = r.Add(0, true);
  int other = sched::Spawn("unregister", [&r, repeating] { r.Unregister(repeating); });
  sched::JoinThread(other);
  r.WaitUntil("the once timer has run", [&r, once] { return r.slot(once).calls > 0; });
  r.ExpectSettled(0, 2);
  r.Expect(r.slot(repeating).calls <= 1, "a 0 ms timer ran twice");
  r.Shutdown(true);
  r.Destroy();
}

// The owner destroys the Timer without a Shutdown while the clock makes expiries due.
void DestroyWhileTheLoopRuns(TimerRun& r) {
  r.Setup();
  r.Add(kMs, false);
  r.Add(kMs, true);
  int clock = r.Clock(kMs, 2);
  r.Destroy();
  sched::JoinThread(clock);
}

// A callback destroys its own Timer: the rest of its group does not run, and the loop thread,
// left to end on its own, frees what is left.
void DestroyFromACallback(TimerRun& r) {
  r.Setup();
  r.Add(kMs, false, [](TimerRun& run) { run.Destroy(); });
  r.Add(kMs, false);
  int clock = r.Clock(kMs, 1);
  sched::JoinThread(clock);
  r.WaitUntil("the Timer is destroyed", [&r] { return r.Destroyed(); });
}

// The longer exploration: more threads and operations at once.

// Two threads unregister from a group of three while the loop dispatches its expiries.
void TwoThreadsUnregisterFromOneGroup(TimerRun& r) {
  r.Setup();
  size_t a = r.Add(kMs, false);
  size_t b = r.Add(kMs, false);
  size_t c = r.Add(kMs, false);
  int clock = r.Clock(kMs, 2);
  int first = sched::Spawn("unregister a", [&r, a] { r.Unregister(a); });
  int second = sched::Spawn("unregister c", [&r, c] { r.Unregister(c); });
  for (int id : {first, second, clock}) {
    sched::JoinThread(id);
  }
  r.WaitUntil("b has run", [&r, b] { return r.slot(b).calls > 0; });
  r.Shutdown(true);
  r.Destroy();
}

// A callback shuts the loop down while another thread unregisters a timer of its group and
// the owner shuts down too.
void ShutdownsRaceAnUnregister(TimerRun& r) {
  r.Setup();
  r.Add(kMs, false, [](TimerRun& run) { run.Shutdown(true); });
  size_t b = r.Add(kMs, false);
  int clock = r.Clock(kMs, 2);
  int other = sched::Spawn("unregister", [&r, b] { r.Unregister(b); });
  r.Shutdown(true);
  sched::JoinThread(other);
  sched::JoinThread(clock);
  r.Destroy();
}

struct TimerPlan {
  const char* name;
  void (*script)(TimerRun&);
  int timeoutMs;  // the loop's wait limit (-1: none)
  bool longOnly;
  // The highest bound the case is explored at (0: whatever the options say), for a case whose
  // schedules at a higher one are too many even for the longer exploration.
  int maxBound = 0;
};

const TimerPlan kPlans[] = {
    {"UnregisterFromAnotherThread", UnregisterFromAnotherThread, -1, false},
    {"UnregisterOnceFromAnotherThread", UnregisterOnceFromAnotherThread, -1, false},
    {"UnregisterFromACallback", UnregisterFromACallback, -1, false},
    {"RegisterDuringAnExpiry", RegisterDuringAnExpiry, -1, false},
    {"ShutdownFromAnotherThread", [](TimerRun& r) { ShutdownFromAnotherThread(r, true); }, -1,
     false},
    // With a wait limit the loop sees the stop when its wait runs out, woken or not.
    {"ShutdownFromAnotherThreadWithAWaitLimit",
     [](TimerRun& r) { ShutdownFromAnotherThread(r, true); }, 50, false},
    {"DetachingShutdownFromAnotherThread", [](TimerRun& r) { ShutdownFromAnotherThread(r, false); },
     -1, false},
    {"ShutdownFromACallback", ShutdownFromACallback, -1, false},
    {"OnceAndRepeatingOfOneInterval", OnceAndRepeatingOfOneInterval, -1, false},
    {"ZeroMsTimers", ZeroMsTimers, -1, false},
    {"DestroyWhileTheLoopRuns", DestroyWhileTheLoopRuns, -1, false},
    {"DestroyFromACallback", DestroyFromACallback, -1, false},
    {"TwoThreadsUnregisterFromOneGroup", TwoThreadsUnregisterFromOneGroup, -1, true, 2},
    {"ShutdownsRaceAnUnregister", ShutdownsRaceAnUnregister, -1, true},
};

// How gtest shows a case in test listings (instead of its bytes).
void PrintTo(const TimerPlan& plan, std::ostream* out) { *out << plan.name; }

class TimerScheduleTest : public testing::TestWithParam<TimerPlan> {};

TEST_P(TimerScheduleTest, EverySchedule) {
  const TimerPlan& plan = GetParam();
  if (plan.longOnly && !sched::LongExploration()) {
    GTEST_SKIP() << "part of the longer exploration (VARNEL_SCHED_LONG=1)";
  }
  if (OpenDescriptors() < 0) {
    GTEST_SKIP() << "no /proc/self/fd to count the open descriptors in";
  }
  const sched::Options options = sched::OptionsForCase(plan.maxBound);
  sched::ExploreAndCheck(
      plan.name, [&plan] { return std::make_unique<TimerRun>(plan.script, plan.timeoutMs); },
      options);
}

INSTANTIATE_TEST_SUITE_P(Protocols, TimerScheduleTest, testing::ValuesIn(kPlans),
                         [](const testing::TestParamInfo<TimerPlan>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace ZELT
