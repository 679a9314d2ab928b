// SPDX-License-Identifier: Apache-2.0
// sched.cpp
//
// One run at a time. The threads of a run hand a baton to each other under one mutex: the
// thread whose number is in `current` runs, every other one waits on the condition. At each
// scheduling point the running thread makes the next decision: by default it goes on (or,
// when it blocks or ends, the lowest-numbered thread that can go on takes over); a schedule
// is the list of decisions where it deviates from that default, so that the exploration can
// extend a schedule step by step, each extension tried exactly once.
#include "sched.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

namespace ZELT {
namespace sched {
namespace {

struct Deviation {
  size_t decision;
  int thread;
};

struct Decision {
  std::vector<int> enabled;
  int chosen;
  bool currentEnabled;  // the deciding thread could have gone on: another choice preempts it
};

// An operating-system thread kept from run to run: making a new one for every thread of every
// schedule would cost more than the schedules themselves.
struct Worker {
  std::thread os;
  std::mutex mutex;
  std::condition_variable cond;
  std::function<void()> job;
  bool idle = true;
};

// All the run's threads share one processor: only one of them can go on at a time anyway, and
// a hand-over then is a switch on that processor instead of a wake-up on another.
void PinToOneCpu() {
  static const int cpu = sched_getcpu();
  if (cpu < 0) {
    return;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  (void)pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

class WorkerPool {
 public:
  ~WorkerPool() {
    for (auto& w : workers_) {
      {
        std::lock_guard<std::mutex> lock(w->mutex);
        w->job = nullptr;
        w->idle = false;
        quit_ = true;
      }
      w->cond.notify_all();
      w->os.join();
    }
  }
  // Runs `job` on an idle worker (a new one when none is idle).
  Worker* Run(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(mutex_);
    Worker* chosen = nullptr;
    for (auto& w : workers_) {
      std::lock_guard<std::mutex> wl(w->mutex);
      if (w->idle) {
        chosen = w.get();
        break;
      }
    }
    if (chosen == nullptr) {
      workers_.push_back(std::make_unique<Worker>());
      chosen = workers_.back().get();
      chosen->os = std::thread([this, chosen] {
        PinToOneCpu();
        Loop(chosen);
      });
    }
    {
      std::lock_guard<std::mutex> wl(chosen->mutex);
      chosen->idle = false;
      chosen->job = std::move(job);
    }
    chosen->cond.notify_all();
    return chosen;
  }
  static void WaitIdle(Worker* w) {
    std::unique_lock<std::mutex> lock(w->mutex);
    w->cond.wait(lock, [w] { return w->idle; });
  }

 private:
  void Loop(Worker* w) {
    std::unique_lock<std::mutex> lock(w->mutex);
    for (;;) {
      w->cond.wait(lock, [this, w] { return w->job != nullptr || quit_; });
      if (w->job == nullptr) {
        return;
      }
      std::function<void()> job = std::move(w->job);
      w->job = nullptr;
      lock.unlock();
      job();
      lock.lock();
      w->idle = true;
      w->cond.notify_all();
    }
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<Worker>> workers_;
  bool quit_ = false;
};

WorkerPool& Workers() {
  static WorkerPool* pool = new WorkerPool();  // never destroyed: its threads idle at exit
  return *pool;
}

struct ThreadRec {
  std::condition_variable turn;  // its turn has come (with the run's mutex)
  std::string name;
  std::function<void()> body;
  Worker* worker = nullptr;
  bool ended = false;
  std::function<bool()> canRun;     // set while blocked
  const char* blockedIn = nullptr;  // the Block it is in
};

struct Step {
  int thread;
  const char* what;
};

struct Run {
  const Options* options = nullptr;
  std::mutex mutex;
  std::condition_variable done;  // for the test's thread: every thread has ended
  std::vector<std::unique_ptr<ThreadRec>> threads;
  // The thread whose turn it is; written under the mutex, read by the waiting threads
  // without it first, so that a hand-over costs no sleep when it is quick.
  std::atomic<int> current{-1};
  bool finished = false;
  std::vector<Deviation> deviations;
  size_t nextDeviation = 0;
  std::vector<Decision> decisions;
  std::vector<Step> steps;
  std::vector<std::string> failures;
};

Run* g_run = nullptr;
thread_local int t_self = -1;

std::string SeedOf(const std::vector<Deviation>& deviations) {
  if (deviations.empty()) {
    return "-";
  }
  std::ostringstream out;
  for (size_t i = 0; i < deviations.size(); ++i) {
    out << (i == 0 ? "" : ",") << deviations[i].decision << ':' << deviations[i].thread;
  }
  return out.str();
}

bool ParseSeed(const std::string& seed, std::vector<Deviation>& out) {
  out.clear();
  if (seed == "-") {
    return true;
  }
  std::istringstream in(seed);
  std::string item;
  while (std::getline(in, item, ',')) {
    size_t colon = item.find(':');
    if (colon == std::string::npos) {
      return false;
    }
    out.push_back({std::stoul(item.substr(0, colon)), std::stoi(item.substr(colon + 1))});
  }
  return true;
}

// The steps of the run, one line per stretch of one thread.
std::string Trace(const Run& run) {
  std::ostringstream out;
  int last = -2;
  for (const Step& s : run.steps) {
    if (s.thread != last) {
      const std::string& name =
          s.thread >= 0 ? run.threads[static_cast<size_t>(s.thread)]->name : std::string("?");
      out << (last == -2 ? "" : "\n") << "  t" << s.thread << " " << name << ":";
      last = s.thread;
    }
    out << " " << s.what << ";";
  }
  return out.str();
}

std::string Report(const Run& run, const std::string& what) {
  std::ostringstream out;
  out << what << "\n  seed " << SeedOf(run.deviations)
      << " (replay: VARNEL_SCHED_REPLAY=" << SeedOf(run.deviations) << ")\n"
      << Trace(run) << "\n";
  return out.str();
}

bool CanRun(const ThreadRec& t) { return !t.ended && (!t.canRun || t.canRun()); }

// Picks the thread that makes the next step; `from` is the deciding thread (-1 at the start).
// Called with the run's mutex held. Returns -1 when every thread has ended.
int Decide(Run& run, int from) {
  Decision d;
  for (size_t i = 0; i < run.threads.size(); ++i) {
    if (CanRun(*run.threads[i])) {
      d.enabled.push_back(static_cast<int>(i));
    }
  }
  if (d.enabled.empty()) {
    bool allEnded = std::all_of(run.threads.begin(), run.threads.end(),
                                [](const std::unique_ptr<ThreadRec>& t) { return t->ended; });
    if (allEnded) {
      return -1;
    }
    std::string blocked;
    for (size_t i = 0; i < run.threads.size(); ++i) {
      if (!run.threads[i]->ended) {
        const char* in = run.threads[i]->blockedIn;
        blocked += " t" + std::to_string(i) + " " + run.threads[i]->name + " (in " +
                   (in != nullptr ? in : "?") + ")";
      }
    }
    FailFatal("no thread can go on (a hang or a lost wake-up); blocked:" + blocked);
  }
  d.currentEnabled =
      from >= 0 && std::find(d.enabled.begin(), d.enabled.end(), from) != d.enabled.end();
  d.chosen = d.currentEnabled ? from : d.enabled.front();
  const size_t index = run.decisions.size();
  if (run.nextDeviation < run.deviations.size() &&
      run.deviations[run.nextDeviation].decision == index) {
    const int wanted = run.deviations[run.nextDeviation].thread;
    ++run.nextDeviation;
    if (std::find(d.enabled.begin(), d.enabled.end(), wanted) == d.enabled.end()) {
      FailFatal("the schedule does not fit this run (thread " + std::to_string(wanted) +
                " cannot go on at decision " + std::to_string(index) + ")");
    }
    d.chosen = wanted;
  }
  run.decisions.push_back(d);
  if (run.decisions.size() > run.options->maxSteps) {
    FailFatal("more than " + std::to_string(run.options->maxSteps) + " steps (a livelock)");
  }
  return d.chosen;
}

// Gives the turn to `next` (-1: the run is over). Called with the run's mutex held.
void HandTo(Run& run, int next) {
  run.current.store(next);
  if (next == -1) {
    run.finished = true;
    run.done.notify_all();
  } else {
    run.threads[static_cast<size_t>(next)]->turn.notify_all();
  }
}

// Waits for the turn of `self`.
void AwaitTurn(Run& run, std::unique_lock<std::mutex>& lock, int self) {
  ThreadRec& me = *run.threads[static_cast<size_t>(self)];
  me.turn.wait(lock, [&] { return run.current.load() == self; });
}

// Hands the baton on from the calling thread `self` and waits until it comes back.
void SwitchFrom(Run& run, std::unique_lock<std::mutex>& lock, int self) {
  const int next = Decide(run, self);
  if (next == self) {
    return;
  }
  HandTo(run, next);
  AwaitTurn(run, lock, self);
}

void ThreadMain(Run* run, int self) {
  t_self = self;
  {
    std::unique_lock<std::mutex> lock(run->mutex);
    AwaitTurn(*run, lock, self);
  }
  run->threads[static_cast<size_t>(self)]->body();
  std::unique_lock<std::mutex> lock(run->mutex);
  run->steps.push_back({self, "end"});
  run->threads[static_cast<size_t>(self)]->ended = true;
  HandTo(*run, Decide(*run, self));
  t_self = -1;
}

// Runs one schedule of a new case; fills `decisions`, returns the failure report or "".
std::string RunOnce(const CaseFactory& make, const Options& options,
                    const std::vector<Deviation>& deviations, std::vector<Decision>& decisions,
                    bool print) {
  Run run;
  run.options = &options;
  run.deviations = deviations;
  g_run = &run;
  std::unique_ptr<Case> c = make();
  c->Start();
  {
    std::unique_lock<std::mutex> lock(run.mutex);
    HandTo(run, Decide(run, -1));
    run.done.wait(lock, [&] { return run.finished; });
  }
  // Threads may have been added while the run went on: the vector is stable now.
  for (auto& t : run.threads) {
    WorkerPool::WaitIdle(t->worker);
  }
  std::string failure;
  for (const std::string& f : run.failures) {
    failure += f + "\n";
  }
  std::string check = c->Check();
  if (!check.empty()) {
    failure += check + "\n";
  }
  c.reset();
  std::string report;
  if (!failure.empty() || print) {
    report = Report(run, failure.empty() ? "schedule replayed, end state right" : failure);
  }
  if (print) {
    std::fprintf(stderr, "%s", report.c_str());
  }
  decisions = std::move(run.decisions);
  g_run = nullptr;
  return failure.empty() ? std::string() : report;
}

int Preemptions(const std::vector<Deviation>& deviations, const std::vector<Decision>& d) {
  int n = 0;
  for (const Deviation& dev : deviations) {
    if (dev.decision < d.size() && d[dev.decision].currentEnabled) {
      ++n;
    }
  }
  return n;
}

}  // namespace

Options OptionsFromEnvironment() {
  Options o;
  if (const char* p = std::getenv("VARNEL_SCHED_PREEMPTIONS")) {
    o.maxPreemptions = std::atoi(p);
  } else if (LongExploration()) {
    o.maxPreemptions = 3;
  }
  if (const char* r = std::getenv("VARNEL_SCHED_REPLAY")) {
    o.replay = r;
  }
  return o;
}

bool LongExploration() {
  const char* v = std::getenv("VARNEL_SCHED_LONG");
  return v != nullptr && std::string(v) == "1";
}

Result Explore(const CaseFactory& make, const Options& options) {
  Result result;
  std::vector<Decision> decisions;
  if (!options.replay.empty()) {
    std::vector<Deviation> deviations;
    if (!ParseSeed(options.replay, deviations)) {
      result.failed = true;
      result.report = "bad seed: " + options.replay;
      return result;
    }
    result.schedules = 1;
    result.report = RunOnce(make, options, deviations, decisions, true);
    result.failed = !result.report.empty();
    result.seed = options.replay;
    return result;
  }
  // Depth first: a schedule's extensions deviate only after its last deviation.
  std::vector<std::vector<Deviation>> pending{{}};
  while (!pending.empty()) {
    if (options.maxSchedules != 0 && result.schedules >= options.maxSchedules) {
      result.truncated = true;
      break;
    }
    std::vector<Deviation> deviations = std::move(pending.back());
    pending.pop_back();
    ++result.schedules;
    std::string failure = RunOnce(make, options, deviations, decisions, false);
    if (!failure.empty()) {
      result.failed = true;
      result.seed = SeedOf(deviations);
      result.report = failure;
      return result;
    }
    const int used = Preemptions(deviations, decisions);
    const size_t from = deviations.empty() ? 0 : deviations.back().decision + 1;
    for (size_t k = decisions.size(); k-- > from;) {
      const Decision& d = decisions[k];
      const int cost = d.currentEnabled ? 1 : 0;
      if (used + cost > options.maxPreemptions) {
        continue;
      }
      for (int u : d.enabled) {
        if (u == d.chosen) {
          continue;
        }
        std::vector<Deviation> next = deviations;
        next.push_back({k, u});
        pending.push_back(std::move(next));
      }
    }
  }
  return result;
}

int Spawn(const std::string& name, std::function<void()> body) {
  Run* run = g_run;
  if (run == nullptr) {
    std::fprintf(stderr, "sched::Spawn outside a run\n");
    std::abort();
  }
  // Threads spawned before may already wait for their turn, looking into the list.
  std::lock_guard<std::mutex> lock(run->mutex);
  const int id = static_cast<int>(run->threads.size());
  auto rec = std::make_unique<ThreadRec>();
  rec->name = name;
  rec->body = std::move(body);
  ThreadRec* raw = rec.get();
  run->threads.push_back(std::move(rec));
  raw->worker = Workers().Run([run, id] { ThreadMain(run, id); });
  return id;
}

bool InRun() { return g_run != nullptr && t_self >= 0; }

size_t StepNumber() {
  Run* run = g_run;
  if (run == nullptr || t_self < 0) {
    return 0;
  }
  std::lock_guard<std::mutex> lock(run->mutex);
  return run->steps.size();
}

void Point(const char* what) {
  Run* run = g_run;
  if (run == nullptr || t_self < 0) {
    return;
  }
  std::unique_lock<std::mutex> lock(run->mutex);
  run->steps.push_back({t_self, what});
  SwitchFrom(*run, lock, t_self);
}

void Block(const char* what, std::function<bool()> canRun) {
  Run* run = g_run;
  std::unique_lock<std::mutex> lock(run->mutex);
  run->steps.push_back({t_self, what});
  ThreadRec& self = *run->threads[static_cast<size_t>(t_self)];
  self.canRun = std::move(canRun);
  self.blockedIn = what;
  SwitchFrom(*run, lock, t_self);
  self.canRun = nullptr;
  self.blockedIn = nullptr;
}

void JoinThread(int id) {
  Run* run = g_run;
  Block("join", [run, id] { return run->threads[static_cast<size_t>(id)]->ended; });
}

bool BlockedIn(int id, const std::string& what) {
  Run* run = g_run;
  const char* in = run != nullptr ? run->threads[static_cast<size_t>(id)]->blockedIn : nullptr;
  return in != nullptr && what == in;
}

bool Stuck(int id) {
  Run* run = g_run;
  if (run == nullptr) {
    return false;
  }
  // Asked from a Block's condition, with the run's mutex held, like CanRun itself.
  const ThreadRec& t = *run->threads[static_cast<size_t>(id)];
  return !t.ended && t.blockedIn != nullptr && t.canRun && !t.canRun();
}

int Threads() {
  Run* run = g_run;
  if (run == nullptr) {
    return 0;
  }
  std::lock_guard<std::mutex> lock(run->mutex);
  return static_cast<int>(run->threads.size());
}

std::thread::id OsThreadId(int id) {
  Run* run = g_run;
  if (run == nullptr) {
    return std::thread::id();
  }
  // Set by Spawn, before the thread's number was handed out.
  Worker* w = run->threads[static_cast<size_t>(id)]->worker;
  return w != nullptr ? w->os.get_id() : std::thread::id();
}

bool OthersCanRun() {
  // Evaluated by the scheduler with the run's mutex held, while it asks which threads can go
  // on. The asking thread's own condition, asked again from here, answers no: it is waiting.
  static thread_local bool asking = false;
  Run* run = g_run;
  if (run == nullptr || asking) {
    return true;
  }
  asking = true;
  bool any = false;
  for (size_t i = 0; i < run->threads.size() && !any; ++i) {
    const ThreadRec& t = *run->threads[i];
    any = !t.ended && (t.blockedIn == nullptr || (t.canRun && t.canRun()));
  }
  asking = false;
  return any;
}

bool ThreadEnded(int id) {
  Run* run = g_run;
  return run != nullptr && run->threads[static_cast<size_t>(id)]->ended;
}

void Fail(const std::string& message) {
  Run* run = g_run;
  if (run == nullptr) {
    std::fprintf(stderr, "sched: %s\n", message.c_str());
    return;
  }
  // Called on the running thread: the others are stopped, so the list is not contended; the
  // main thread reads it only after every thread has ended.
  std::string where = t_self >= 0 ? " (t" + std::to_string(t_self) + ")" : "";
  run->failures.push_back(message + where);
}

void FailFatal(const std::string& message) {
  Run* run = g_run;
  std::string report = run != nullptr ? Report(*run, message) : message + "\n";
  std::fprintf(stderr, "sched: fatal: %s", report.c_str());
  std::fflush(stderr);
  // A program run to show that the checks find a fault compiled back in ends well here.
  std::_Exit(ExpectFailure() ? 0 : 1);
}

bool ExpectFailure() {
  const char* v = std::getenv("VARNEL_SCHED_EXPECT_FAILURE");
  return v != nullptr && std::string(v) == "1";
}

}  // namespace sched
}  // namespace ZELT
