// SPDX-License-Identifier: Apache-2.0
// sched.h
//
// A deterministic scheduler for tests of concurrent protocols. The threads of a run are real
// threads, but only one runs at a time: each stops at every scheduling point (an atomic step,
// a lock, a wait) and the scheduler picks which thread makes the next step. Explore() runs a
// case once for every schedule with at most a given number of preemptions (a switch away
// from a thread that could have gone on; switches at a thread that blocks or ends are free),
// checks every run's end state, and prints a failing schedule as a seed that replays it:
//
//   sched::Options options = sched::OptionsFromEnvironment();
//   sched::Result r = sched::Explore([] { return std::make_unique<MyCase>(); }, options);
//   EXPECT_TRUE(r.ok()) << r.report;   // the report holds the seed and the steps
//
// VARNEL_SCHED_REPLAY=<seed> runs only that schedule and prints its steps;
// VARNEL_SCHED_PREEMPTIONS=<n> sets the bound (default 2). The code under test reaches the
// scheduler through its test-build seam: Point() for a step, and the Mutex, CondVar and
// Thread types below for blocking (sched_sync.h). Outside a run every point does nothing.
#ifndef ZELT_TESTS_SCHED_SCHED_H
#define ZELT_TESTS_SCHED_SCHED_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ZELT {
namespace sched {

// One protocol instance: made afresh for every schedule.
class Case {
 public:
  virtual ~Case() = default;
  // The threads of the run, added with Spawn(); called on the test's own thread.
  virtual void Start() = 0;
  // After every thread has ended: what is wrong with the end state, or "" when it is right.
  virtual std::string Check() = 0;
};

struct Options {
  int maxPreemptions = 2;
  // A run that makes more steps than this is reported as a hang (a livelock).
  size_t maxSteps = 20000;
  // Stop after this many schedules (0: no limit); the result says when it stopped early.
  size_t maxSchedules = 0;
  // When not empty: run only this schedule and print its steps.
  std::string replay;
};

// Options from VARNEL_SCHED_PREEMPTIONS and VARNEL_SCHED_REPLAY.
Options OptionsFromEnvironment();
// True when VARNEL_SCHED_LONG asks for the longer exploration.
bool LongExploration();

struct Result {
  size_t schedules = 0;
  bool failed = false;
  bool truncated = false;  // stopped at maxSchedules
  std::string seed;        // of the first failing schedule
  std::string report;      // what failed, the seed and the steps of that schedule
  bool ok() const { return !failed; }
};

using CaseFactory = std::function<std::unique_ptr<Case>()>;
Result Explore(const CaseFactory& make, const Options& options);

// Adds a thread to the current run. From Case::Start, or from a thread of the run (a pool
// starting its workers). Returns the thread's number in the run.
int Spawn(const std::string& name, std::function<void()> body);

// A scheduling point: the calling thread may be stopped here while others make steps.
// `what` names the step for the printed schedule (a string literal: it is kept).
void Point(const char* what);

// True on a thread of a run that is under way.
bool InRun();

// The number of steps the current run has made so far (0 outside a run): a clock of the run.
// Of two things done by different threads, the one done first has the smaller number, since
// a thread makes a step before another can go on.
size_t StepNumber();

// Records that the run went wrong; the run goes on, and Explore reports the schedule.
void Fail(const std::string& message);
// For a fault the thread must not go past (a step on freed memory): prints the schedule and
// ends the process.
[[noreturn]] void FailFatal(const std::string& message);

// True when VARNEL_SCHED_EXPECT_FAILURE=1: the program runs against a fault compiled back in,
// to show that the exploration finds it; a fatal failure then ends the process with success.
bool ExpectFailure();

// Blocking, for the types of sched_sync.h. A thread that cannot go on waits in Block until
// `canRun` holds (evaluated by the scheduler with every other thread stopped).
void Block(const char* what, std::function<bool()> canRun);
// Waits for the end of a thread of the run.
void JoinThread(int id);
bool ThreadEnded(int id);
// True while thread `id` of the run waits in a Block named `what` (a CondVar waits in "wait").
bool BlockedIn(int id, const std::string& what);
// True while thread `id` of the run is blocked and could not go on now: for a Block's condition
// that waits until another thread has settled (a loop gone back to a wait with nothing to do).
// Not for a thread whose own condition asks OthersCanRun: each would wait for the other.
bool Stuck(int id);
// The number of threads the current run has had so far: the number the next Spawn returns.
int Threads();
// The operating-system thread that runs thread `id` of the current run, so that code comparing
// std::this_thread::get_id() with a thread handle's id sees the same thread.
std::thread::id OsThreadId(int id);
// For a Block's condition: whether any other thread of the run could go on. A wait with a
// time limit lets its limit pass only when nothing else can happen, so that a schedule stays
// a list of decisions rather than a race with the clock; a condition that asks this is taken
// as not able to go on while it is being asked.
bool OthersCanRun();

}  // namespace sched
}  // namespace ZELT

#endif  // ZELT_TESTS_SCHED_SCHED_H
