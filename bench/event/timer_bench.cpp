// SPDX-License-Identifier: Apache-2.0
// The timer service against its baselines, one round a run (scripts/bench runs the program
// once a round and takes the ratios within each round):
// - lateness of a repeating 1 ms and 10 ms timer over 2 s (counters p50_us, p99_us, max_us and
//   early, the count of early expiries), against a bare timerfd + epoll loop and a libuv
//   repeating timer;
// - 10,000 repeating timers of one interval (counters timerfds, the timerfds in use;
//   wakeups_per_period, sleeps of the callback thread per period whose callbacks it ran;
//   callbacks_us, the time one expiry takes to run the 10,000 callbacks; expiry_cpu_us, the
//   loop thread's CPU time per expiry, wake-up and dispatch included), against the same
//   callbacks run by a bare loop on one timerfd;
// - Register + Unregister pairs at 100, 10,000 and 100,000 live timers of one interval, against
//   a minimal thread-safe registry, and at 10,000 against libuv's uv_timer_start + uv_timer_stop
//   on its loop thread;
// - a reactor's ScheduleTimer + CancelTimer pair with 10 and 19,000 live timerfds;
// - 15,000 once timers falling due together (counter last_after_due_ms).
// Lateness is measured on CLOCK_MONOTONIC against each implementation's own schedule. For a
// timerfd (ours and the bare loop) the expiries are absolute, first + k * period, with `first`
// read from the timerfd itself; a wake-up answers every expiry since the previous one, and its
// lateness is that of the oldest of them, so a late wake-up is counted once and does not shift
// the ones after it. A wake-up with no expiry since the previous one is early. For libuv, each
// callback is measured against the due time libuv itself computed from its millisecond clock.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "event/timer.h"

#ifdef VARNEL_HAVE_LIBUV
#include <uv.h>
#endif

namespace {

constexpr int64_t NS_PER_MS = 1000000;
constexpr int64_t LATENESS_RUN_NS = 2000 * NS_PER_MS;
constexpr int MANY = 10000;
constexpr uint32_t MANY_INTERVAL_MS = 10;
constexpr uint32_t NEVER_MS = 3600000;  // live timers that never fire during a measurement

int64_t Now() {
  struct timespec ts = {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::vector<int> TimerFds() {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) {
    return fds;
  }
  while (struct dirent* entry = readdir(dir)) {
    char target[64] = {};
    std::string path = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t n = readlink(path.c_str(), target, sizeof(target) - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == "anon_inode:[timerfd]") {
      fds.push_back(std::atoi(entry->d_name));
    }
  }
  closedir(dir);
  return fds;
}

int CountTimerFds() { return static_cast<int>(TimerFds().size()); }

// CPU time of the calling thread.
int64_t ThreadCpuNs() {
  struct timespec ts = {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Voluntary context switches of the calling thread: one per sleep in epoll_wait.
long OwnVoluntarySwitches() {
  std::ifstream status("/proc/thread-self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
      return std::stol(line.substr(24));
    }
  }
  return -1;
}

// The absolute time of the next expiry of a timerfd, as the kernel sees it.
int64_t NextExpiry(int fd) {
  struct itimerspec cur = {};
  timerfd_gettime(fd, &cur);
  return Now() + static_cast<int64_t>(cur.it_value.tv_sec) * 1000000000 + cur.it_value.tv_nsec;
}

// One wake-up on a timerfd: when it came, and the next expiry the kernel had pending then.
struct Wake {
  int64_t at;
  int64_t next;
};

// Lateness of a run, and how many wake-ups came early.
struct Lateness {
  std::vector<int64_t> late;
  int early = 0;
};

// The lateness of each wake-up on a timerfd schedule first + k * period: that of the oldest
// expiry it answers, where the expiries a wake-up answered are those before the next one the
// kernel had pending (so timer slack does not shift the following wake-ups). The kernel's view
// is read right after the expiry count, and an expiry that fires in between is credited to the
// wake-up before its own: such a sample reads negative and is counted as 0. A wake-up is early
// when the i-th one comes before the i-th expiry, which never depends on that race.
Lateness TimerfdLateness(const std::vector<Wake>& wakes, int64_t first, int64_t period) {
  Lateness result;
  int64_t answered = -1;  // index of the last expiry answered
  for (size_t i = 0; i < wakes.size(); ++i) {
    const Wake& w = wakes[i];
    result.late.push_back(std::max<int64_t>(0, w.at - (first + (answered + 1) * period)));
    if (w.at < first + static_cast<int64_t>(i) * period) {
      ++result.early;
    }
    int64_t pending = (w.next - first + period / 2) / period;
    answered = std::max(answered, pending - 1);
  }
  return result;
}

// The new timerfd that `action` creates, or -1.
template <typename Action>
int NewTimerfd(Action action) {
  std::vector<int> before = TimerFds();
  action();
  for (int fd : TimerFds()) {
    if (std::find(before.begin(), before.end(), fd) == before.end()) {
      return fd;
    }
  }
  return -1;
}

// The bare baseline loop: one repeating timerfd with its first expiry at `first` (absolute),
// waited on through epoll on a thread of its own; `onWake(now)` runs after each read of the
// expiry count, with the timerfd, until it returns false. `armed(fd)` runs once the timerfd is
// set, on the loop's thread.
void BareTimerLoop(int64_t period, int64_t* first, const std::function<void(int)>& armed,
                   const std::function<bool(int, int64_t)>& onWake) {
  std::thread loop([&] {
    int tfd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    int ep = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event ev = {};
    ev.events = EPOLLIN;
    epoll_ctl(ep, EPOLL_CTL_ADD, tfd, &ev);
    *first = Now() + period;
    struct itimerspec expiry = {};
    expiry.it_value.tv_sec = static_cast<time_t>(*first / 1000000000);
    expiry.it_value.tv_nsec = static_cast<long>(*first % 1000000000);
    expiry.it_interval.tv_sec = static_cast<time_t>(period / 1000000000);
    expiry.it_interval.tv_nsec = static_cast<long>(period % 1000000000);
    timerfd_settime(tfd, TFD_TIMER_ABSTIME, &expiry, nullptr);
    armed(tfd);
    struct epoll_event events[8];
    for (;;) {
      if (epoll_wait(ep, events, 8, -1) <= 0) {
        continue;
      }
      uint64_t expirations = 0;
      (void)!read(tfd, &expirations, sizeof(expirations));
      if (!onWake(tfd, Now())) {
        break;
      }
    }
    close(tfd);
    close(ep);
  });
  loop.join();
}

// Reports p50, p99, max (µs) and early expiries of one run as counters.
void ReportLateness(benchmark::State& state, Lateness run) {
  std::vector<int64_t>& late = run.late;
  if (late.empty()) {
    state.SkipWithError("no expiries");
    return;
  }
  std::sort(late.begin(), late.end());
  auto at = [&](double q) {
    size_t i = std::min(late.size() - 1, static_cast<size_t>(q * static_cast<double>(late.size())));
    return static_cast<double>(late[i]) / 1000.0;
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = static_cast<double>(late.back()) / 1000.0;
  state.counters["early"] = run.early;
  state.counters["expiries"] = static_cast<double>(late.size());
}

Lateness OursLateness(uint32_t intervalMs) {
  int64_t period = intervalMs * NS_PER_MS;
  size_t capacity = static_cast<size_t>(LATENESS_RUN_NS / period) + 64;
  std::vector<Wake> wakes(capacity);
  std::atomic<size_t> count{0};
  std::atomic<int> fd{-1};
  ZELT::Utils::Timer timer("lateness", 100);
  if (timer.Setup() != 0) {
    return {};
  }
  uint32_t id = 0;
  int64_t first = -1;
  fd = NewTimerfd([&] {
    id = timer.Register(
        [&] {
          size_t k = count.load(std::memory_order_relaxed);
          int timerFd = fd.load();
          if (k < capacity && timerFd >= 0) {
            int64_t at = Now();
            wakes[k] = {at, NextExpiry(timerFd)};
            count.store(k + 1, std::memory_order_release);
          }
        },
        intervalMs, false);
  });
  if (fd.load() >= 0) {
    first = NextExpiry(fd.load());
  }
  std::this_thread::sleep_for(std::chrono::nanoseconds(LATENESS_RUN_NS));
  timer.Unregister(id);
  timer.Shutdown(true);
  wakes.resize(count.load(std::memory_order_acquire));
  return first < 0 ? Lateness() : TimerfdLateness(wakes, first, period);
}

Lateness TimerfdOnlyLateness(uint32_t intervalMs) {
  int64_t period = intervalMs * NS_PER_MS;
  std::vector<Wake> wakes;
  wakes.reserve(static_cast<size_t>(LATENESS_RUN_NS / period) + 64);
  int64_t first = 0;
  BareTimerLoop(
      period, &first, [](int) {},
      [&](int tfd, int64_t now) {
        wakes.push_back({now, NextExpiry(tfd)});
        return now <= first + LATENESS_RUN_NS - period;
      });
  return TimerfdLateness(wakes, first, period);
}

#ifdef VARNEL_HAVE_LIBUV
struct UvRun {
  std::vector<int64_t> late;
  int64_t dueNs = 0;
  int64_t endNs = 0;
};

Lateness UvLateness(uint32_t intervalMs) {
  UvRun run;
  std::thread loop([&] {
    uv_loop_t uvLoop;
    uv_loop_init(&uvLoop);
    uv_timer_t timer;
    uv_timer_init(&uvLoop, &timer);
    timer.data = &run;
    uv_update_time(&uvLoop);
    run.dueNs = static_cast<int64_t>(uv_now(&uvLoop) + intervalMs) * NS_PER_MS;
    run.endNs = Now() + LATENESS_RUN_NS;
    uv_timer_start(
        &timer,
        [](uv_timer_t* handle) {
          auto* r = static_cast<UvRun*>(handle->data);
          int64_t now = Now();
          r->late.push_back(now - r->dueNs);
          // libuv has re-armed the timer before calling back: its next due time.
          r->dueNs =
              static_cast<int64_t>(uv_now(handle->loop) + uv_timer_get_due_in(handle)) * NS_PER_MS;
          if (now > r->endNs) {
            uv_timer_stop(handle);
            uv_close(reinterpret_cast<uv_handle_t*>(handle), nullptr);
          }
        },
        intervalMs, intervalMs);
    uv_run(&uvLoop, UV_RUN_DEFAULT);
    uv_loop_close(&uvLoop);
  });
  loop.join();
  Lateness result;
  result.late = run.late;
  result.early = static_cast<int>(
      std::count_if(run.late.begin(), run.late.end(), [](int64_t l) { return l < 0; }));
  return result;
}
#endif

// One repeating timer over 2 s; `run` is ours or a baseline.
void BM_TimerLateness(benchmark::State& state, Lateness (*run)(uint32_t), uint32_t intervalMs) {
  for (auto _ : state) {
    ReportLateness(state, run(intervalMs));
  }
}

#define LATENESS(label, run, interval)                      \
  BENCHMARK_CAPTURE(BM_TimerLateness, label, run, interval) \
      ->Iterations(1)                                       \
      ->UseRealTime()                                       \
      ->Unit(benchmark::kMillisecond)
LATENESS(1ms, OursLateness, 1);
LATENESS(vs_timerfd_1ms, TimerfdOnlyLateness, 1)->Name("BM_TimerLateness/vs_timerfd/1ms");
#ifdef VARNEL_HAVE_LIBUV
LATENESS(vs_libuv_1ms, UvLateness, 1)->Name("BM_TimerLateness/vs_libuv/1ms");
#endif
LATENESS(10ms, OursLateness, 10);
LATENESS(vs_timerfd_10ms, TimerfdOnlyLateness, 10)->Name("BM_TimerLateness/vs_timerfd/10ms");
#ifdef VARNEL_HAVE_LIBUV
LATENESS(vs_libuv_10ms, UvLateness, 10)->Name("BM_TimerLateness/vs_libuv/10ms");
#endif

// What 10,000 callbacks of one interval see, batch by batch (a batch is one run of all of them,
// answering one expiry or, when late, several): callback 0 marks the start of a batch, callback
// MANY - 1 its end. The callbacks are told apart by their index, in the order they were
// registered. callbacks_us spans the callbacks alone; expiry_cpu_us is the loop thread's CPU
// time from the end of one batch to the end of the next, read from its own CPU clock in the
// last callback, so that it holds everything the loop pays for an expiry: the wake-up, the
// read of the timerfd, the dispatch down to the callbacks and the callbacks themselves.
class Batches {
 public:
  static constexpr int COUNT = 100;
  static constexpr int FROM = 5;  // batches before this one are left out: the run settles

  void OnCallback(int i) {
    int k = done_.load(std::memory_order_relaxed);
    if (k >= COUNT) {
      return;
    }
    if (i == 0) {
      starts_[static_cast<size_t>(k)] = Now();
      if (k == FROM || k == COUNT - 1) {
        (k == FROM ? firstSwitches_ : lastSwitches_) = OwnVoluntarySwitches();
      }
    }
    if (i == MANY - 1) {
      ends_[static_cast<size_t>(k)] = Now();
      cpu_[static_cast<size_t>(k)] = ThreadCpuNs();
      done_.store(k + 1, std::memory_order_release);
    }
  }

  bool Done() const { return done_.load(std::memory_order_acquire) >= COUNT; }

  // The counters of a finished run on a timerfd whose expiries are first + k * period.
  void Report(benchmark::State& state, int timerfds, int64_t first, int64_t period) const {
    // The expiry a batch answers: the last one due before its first callback.
    auto expiry = [&](int k) { return (starts_[static_cast<size_t>(k)] - first) / period; };
    std::vector<int64_t> span;
    std::vector<int64_t> fromExpiry;
    std::vector<int64_t> cpu;
    for (int k = FROM; k < COUNT; ++k) {
      span.push_back(ends_[static_cast<size_t>(k)] - starts_[static_cast<size_t>(k)]);
      fromExpiry.push_back(ends_[static_cast<size_t>(k)] - (first + expiry(k) * period));
      cpu.push_back(cpu_[static_cast<size_t>(k)] - cpu_[static_cast<size_t>(k - 1)]);
    }
    // Sleeps per batch rather than per expiry due: a late wake-up that answers two expiries at
    // once is lateness, measured elsewhere, not a wake-up saved.
    state.counters["timerfds"] = timerfds;
    state.counters["wakeups_per_period"] =
        static_cast<double>(lastSwitches_ - firstSwitches_) / (COUNT - 1 - FROM);
    state.counters["callbacks_us"] = MedianUs(span);
    state.counters["expiry_cpu_us"] = MedianUs(cpu);
    state.counters["expiry_to_last_us"] = MedianUs(fromExpiry);
  }

 private:
  static double MedianUs(std::vector<int64_t> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return static_cast<double>(values[values.size() / 2]) / 1000.0;
  }

  std::vector<int64_t> starts_ = std::vector<int64_t>(COUNT);
  std::vector<int64_t> ends_ = std::vector<int64_t>(COUNT);
  std::vector<int64_t> cpu_ = std::vector<int64_t>(COUNT);
  std::atomic<int> done_{0};
  long firstSwitches_ = 0;
  long lastSwitches_ = 0;
};

// 10,000 repeating timers of one interval on a running service, watched for about a second.
void BM_SameInterval10000(benchmark::State& state) {
  for (auto _ : state) {
    int before = CountTimerFds();
    ZELT::Utils::Timer timer("many", 100);
    if (timer.Setup() != 0) {
      state.SkipWithError("Setup failed");
      return;
    }
    Batches batches;
    std::vector<uint32_t> ids;
    auto add = [&](int i) {
      ids.push_back(
          timer.Register([&batches, i] { batches.OnCallback(i); }, MANY_INTERVAL_MS, false));
    };
    // The expiries of the shared timerfd, read from it once the first timer has made it.
    int firstFd = NewTimerfd([&] { add(0); });
    int64_t first = firstFd >= 0 ? NextExpiry(firstFd) : Now();
    for (int i = 1; i < MANY; ++i) {
      add(i);
    }
    int inUse = CountTimerFds() - before;
    while (!batches.Done()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (uint32_t id : ids) {
      timer.Unregister(id);
    }
    timer.Shutdown(true);
    batches.Report(state, inUse, first, MANY_INTERVAL_MS * NS_PER_MS);
  }
}
BENCHMARK(BM_SameInterval10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same 10,000 callbacks, run in turn by a bare loop on one timerfd.
void BareSameInterval10000(benchmark::State& state) {
  for (auto _ : state) {
    int before = CountTimerFds();
    Batches batches;
    std::vector<std::function<void()>> callbacks;
    for (int i = 0; i < MANY; ++i) {
      callbacks.push_back([&batches, i] { batches.OnCallback(i); });
    }
    int inUse = 0;
    int64_t first = 0;
    int64_t period = MANY_INTERVAL_MS * NS_PER_MS;
    BareTimerLoop(
        period, &first, [&](int) { inUse = CountTimerFds() - before; },
        [&](int, int64_t) {
          for (const auto& callback : callbacks) {
            callback();
          }
          return !batches.Done();
        });
    batches.Report(state, inUse, first, period);
  }
}
BENCHMARK(BareSameInterval10000)
    ->Name("BM_SameInterval10000/vs_timerfd")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// 15,000 once timers of one interval registered in a row, so that they fall due together:
// last_after_due_ms is how long after the last one's due time its callback has run, when every
// callback has.
void BM_OnceBurst15000(benchmark::State& state) {
  constexpr int COUNT = 15000;
  constexpr uint32_t DUE_MS = 300;
  for (auto _ : state) {
    ZELT::Utils::Timer timer("burst", 100);
    if (timer.Setup() != 0) {
      state.SkipWithError("Setup failed");
      return;
    }
    std::atomic<int> ran{0};
    std::atomic<int64_t> last{0};
    int64_t lastDue = 0;
    for (int i = 0; i < COUNT; ++i) {
      lastDue = Now() + DUE_MS * NS_PER_MS;
      if (timer.Register(
              [&] {
                last.store(Now());
                ran.fetch_add(1);
              },
              DUE_MS, true) == ZELT::Utils::EVENT_ERR_FAILED) {
        state.SkipWithError("no timerfd left for the burst");
        timer.Shutdown(true);
        return;
      }
    }
    while (ran.load() < COUNT) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    timer.Shutdown(true);
    state.counters["last_after_due_ms"] = static_cast<double>(last.load() - lastDue) / 1e6;
  }
}
BENCHMARK(BM_OnceBurst15000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Register + Unregister of one more timer while state.range(0) timers of the same interval are
// live, so that a cost growing with the live timers shows as a growing time.
void BM_RegisterUnregister(benchmark::State& state) {
  ZELT::Utils::Timer timer("pairs", 100);
  if (timer.Setup() != 0) {
    state.SkipWithError("Setup failed");
    return;
  }
  std::vector<uint32_t> ids;
  for (int64_t i = 0; i < state.range(0); ++i) {
    ids.push_back(timer.Register([] {}, NEVER_MS, false));
  }
  const ZELT::Utils::Timer::TimerCallback callback = [] {};
  for (auto _ : state) {
    timer.Unregister(timer.Register(callback, NEVER_MS, false));
  }
  state.SetItemsProcessed(state.iterations());
  for (uint32_t id : ids) {
    timer.Unregister(id);
  }
  timer.Shutdown(true);
}
// CPU time of the calling thread, which does all the work of the pair (the loop thread sleeps),
// so that the pair is also counted in instructions.
BENCHMARK(BM_RegisterUnregister)->Arg(100)->Arg(10000)->Arg(100000);

// The same pair in a group that holds state.range(0) once timers ahead of its one repeating
// timer, whose timerfd the new timer joins.
void BM_RegisterUnregisterBehindOnceTimers(benchmark::State& state) {
  ZELT::Utils::Timer timer("behind", 100);
  if (timer.Setup() != 0) {
    state.SkipWithError("Setup failed");
    return;
  }
  std::vector<uint32_t> ids;
  for (int64_t i = 0; i < state.range(0); ++i) {
    ids.push_back(timer.Register([] {}, NEVER_MS, true));
    if (ids.back() == ZELT::Utils::EVENT_ERR_FAILED) {
      state.SkipWithError("no timerfd left for the once timers");
      timer.Shutdown(true);
      return;
    }
  }
  ids.push_back(timer.Register([] {}, NEVER_MS, false));
  const ZELT::Utils::Timer::TimerCallback callback = [] {};
  for (auto _ : state) {
    timer.Unregister(timer.Register(callback, NEVER_MS, false));
  }
  state.SetItemsProcessed(state.iterations());
  for (uint32_t id : ids) {
    timer.Unregister(id);
  }
  timer.Shutdown(true);
}
BENCHMARK(BM_RegisterUnregisterBehindOnceTimers)->Arg(100)->Arg(15000)->UseRealTime();

// What a thread-safe timer registry pays for the same pair at the least: a mutex, a map from id
// to entry and a list per interval whose position is kept in the entry.
class Registry {
 public:
  uint32_t Add(const std::function<void()>& callback, uint32_t interval) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t id = nextId_++;
    auto& group = groups_[interval];
    group.push_back(callback);
    entries_.emplace(id, Entry{interval, std::prev(group.end())});
    return id;
  }
  void Remove(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end()) {
      return;
    }
    auto group = groups_.find(found->second.interval);
    group->second.erase(found->second.position);
    if (group->second.empty()) {
      groups_.erase(group);
    }
    entries_.erase(found);
  }

 private:
  struct Entry {
    uint32_t interval;
    std::list<std::function<void()>>::iterator position;
  };
  std::mutex mutex_;
  uint32_t nextId_ = 1;
  std::map<uint32_t, std::list<std::function<void()>>> groups_;
  std::map<uint32_t, Entry> entries_;
};

void RegistryAddRemove(benchmark::State& state) {
  Registry registry;
  for (int64_t i = 0; i < state.range(0); ++i) {
    registry.Add([] {}, NEVER_MS);
  }
  const std::function<void()> callback = [] {};
  for (auto _ : state) {
    registry.Remove(registry.Add(callback, NEVER_MS));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RegistryAddRemove)
    ->Name("BM_RegisterUnregister/vs_registry")
    ->Arg(100)
    ->Arg(10000)
    ->Arg(100000);

// Schedule + cancel of one more reactor timer while state.range(0) timerfds are live: the
// cancel finds its timer among all of them.
void BM_ScheduleCancel(benchmark::State& state) {
  ZELT::Utils::EventReactor reactor;
  std::vector<int> fds;
  for (int64_t i = 0; i < state.range(0); ++i) {
    int fd = -1;
    if (reactor.ScheduleTimer([](int) {}, NEVER_MS, fd, true) != ZELT::Utils::EVENT_OK) {
      state.SkipWithError("no timerfd left for the live timers");
      return;
    }
    fds.push_back(fd);
  }
  for (auto _ : state) {
    int fd = -1;
    reactor.ScheduleTimer([](int) {}, NEVER_MS, fd, true);
    reactor.CancelTimer(fd);
  }
  state.SetItemsProcessed(state.iterations());
  for (int fd : fds) {
    reactor.CancelTimer(fd);
  }
}
// 19,000: machines commonly allow 20,000 descriptors a process at most.
BENCHMARK(BM_ScheduleCancel)->Arg(10)->Arg(19000)->UseRealTime();

#ifdef VARNEL_HAVE_LIBUV
void UvStartStop(benchmark::State& state) {
  uv_loop_t loop;
  uv_loop_init(&loop);
  std::vector<uv_timer_t> live(static_cast<size_t>(state.range(0)));
  auto noop = [](uv_timer_t*) {};
  for (auto& t : live) {
    uv_timer_init(&loop, &t);
    uv_timer_start(&t, noop, NEVER_MS, NEVER_MS);
  }
  uv_timer_t probe;
  uv_timer_init(&loop, &probe);
  // This thread owns the loop: libuv's timer calls are made on the loop's thread.
  for (auto _ : state) {
    uv_timer_start(&probe, noop, NEVER_MS, NEVER_MS);
    uv_timer_stop(&probe);
  }
  state.SetItemsProcessed(state.iterations());
  uv_close(reinterpret_cast<uv_handle_t*>(&probe), nullptr);
  for (auto& t : live) {
    uv_close(reinterpret_cast<uv_handle_t*>(&t), nullptr);
  }
  uv_run(&loop, UV_RUN_DEFAULT);
  uv_loop_close(&loop);
}
BENCHMARK(UvStartStop)->Name("BM_RegisterUnregister/vs_libuv")->Arg(10000);
#endif

}  // namespace

int main(int argc, char** argv) {
  // libstdc++ skips shared_ptr atomics until a thread exists; the service starts threads, so
  // the baselines must run with that cost too.
  std::thread([] {}).join();
  // The cancel benchmark keeps thousands of timerfds open.
  struct rlimit files = {};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  benchmark::Initialize(&argc, argv);
#ifndef VARNEL_HAVE_LIBUV
  // On stderr: stdout may be the JSON that scripts/bench reads.
  std::fprintf(stderr, "libuv was not found at build time: the libuv baselines are left out\n");
#endif
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
