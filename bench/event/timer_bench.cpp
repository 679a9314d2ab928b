// The timer service against its baselines, in interleaved rounds:
// - lateness of a repeating 1 ms and 10 ms timer over 2 s (p50, p99, max, early expiries),
//   against a bare timerfd + epoll loop and a libuv repeating timer;
// - 10,000 repeating timers of one interval: timerfds in use, loop wake-ups per period, and
//   the time one expiry takes to run the 10,000 callbacks;
// - Register + Unregister pairs per second at 10,000 live timers, against libuv's
//   uv_timer_start + uv_timer_stop on its loop thread.
// Lateness is measured on CLOCK_MONOTONIC against each implementation's own schedule. For a
// timerfd (ours and the bare loop) the expiries are absolute, first + k * period, with `first`
// read from the timerfd itself; a wake-up answers every expiry since the previous one, and its
// lateness is that of the oldest of them, so a late wake-up is counted once and does not shift
// the ones after it. A wake-up with no expiry since the previous one is early. For libuv, each
// callback is measured against the due time libuv itself computed from its millisecond clock.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/epoll.h>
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
#include <string>
#include <thread>
#include <vector>

#include "bench_rounds.h"
#include "event/timer.h"

#ifdef VARNEL_HAVE_LIBUV
#include <uv.h>
#endif

namespace {

constexpr int64_t NS_PER_MS = 1000000;
constexpr int64_t LATENESS_RUN_NS = 2000 * NS_PER_MS;
// Rounds of each interleaved comparison; VARNEL_BENCH_ROUNDS overrides it.
int Rounds() {
  const char* text = std::getenv("VARNEL_BENCH_ROUNDS");
  int rounds = text != nullptr ? std::atoi(text) : 0;
  return rounds > 0 ? rounds : 3;
}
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

// Records p50, p99, max (µs) and early expiries of one run under "<metric>/<name>".
void RecordLateness(benchmark::State& state, const std::string& name, int round, Lateness run) {
  std::vector<int64_t>& late = run.late;
  if (late.empty()) {
    state.SkipWithError("no expiries");
    return;
  }
  int early = run.early;
  std::sort(late.begin(), late.end());
  auto at = [&](double q) {
    size_t i = std::min(late.size() - 1, static_cast<size_t>(q * static_cast<double>(late.size())));
    return static_cast<double>(late[i]) / 1000.0;
  };
  double p50 = at(0.50);
  double p99 = at(0.99);
  double max = static_cast<double>(late.back()) / 1000.0;
  bench::Record("p50/" + name, round, p50);
  bench::Record("p99/" + name, round, p99);
  bench::Record("max/" + name, round, max);
  bench::Record("early/" + name, round, early);
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = p99;
  state.counters["max_us"] = max;
  state.counters["early"] = early;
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

Lateness BareLateness(uint32_t intervalMs) {
  int64_t period = intervalMs * NS_PER_MS;
  std::vector<Wake> wakes;
  int64_t first = 0;
  std::thread loop([&] {
    int tfd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    int ep = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event ev = {};
    ev.events = EPOLLIN;
    epoll_ctl(ep, EPOLL_CTL_ADD, tfd, &ev);
    first = Now() + period;
    struct itimerspec spec = {};
    spec.it_value.tv_sec = static_cast<time_t>(first / 1000000000);
    spec.it_value.tv_nsec = static_cast<long>(first % 1000000000);
    spec.it_interval.tv_sec = static_cast<time_t>(period / 1000000000);
    spec.it_interval.tv_nsec = static_cast<long>(period % 1000000000);
    timerfd_settime(tfd, TFD_TIMER_ABSTIME, &spec, nullptr);
    int64_t end = first + LATENESS_RUN_NS - period;
    struct epoll_event events[8];
    for (;;) {
      if (epoll_wait(ep, events, 8, -1) <= 0) {
        continue;
      }
      uint64_t expirations = 0;
      (void)!read(tfd, &expirations, sizeof(expirations));
      int64_t now = Now();
      wakes.push_back({now, NextExpiry(tfd)});
      if (now > end) {
        break;
      }
    }
    close(tfd);
    close(ep);
  });
  loop.join();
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

void AddLateness() {
  for (uint32_t interval : {1u, 10u}) {
    std::string suffix = std::to_string(interval) + "ms";
    std::vector<std::pair<std::string, bench::Body>> bodies = {
        {"BM_Lateness/ours/" + suffix,
         [interval, suffix](benchmark::State& s, int round) {
           for (auto _ : s) {
             RecordLateness(s, "ours/" + suffix, round, OursLateness(interval));
           }
         }},
        {"BM_Lateness/bare_timerfd/" + suffix,
         [interval, suffix](benchmark::State& s, int round) {
           for (auto _ : s) {
             RecordLateness(s, "bare/" + suffix, round, BareLateness(interval));
           }
         }},
#ifdef VARNEL_HAVE_LIBUV
        {"BM_Lateness/libuv/" + suffix,
         [interval, suffix](benchmark::State& s, int round) {
           for (auto _ : s) {
             RecordLateness(s, "uv/" + suffix, round, UvLateness(interval));
           }
         }},
#endif
    };
    bench::AddRounds(Rounds(), bodies, [](benchmark::internal::Benchmark* b) {
      b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    });
  }
}

// 10,000 repeating timers of one interval on a running service, watched for about a second.
void ManySameInterval(benchmark::State& state, int round) {
  for (auto _ : state) {
    int before = CountTimerFds();
    ZELT::Utils::Timer timer("many", 100);
    if (timer.Setup() != 0) {
      state.SkipWithError("Setup failed");
      return;
    }
    constexpr int BATCHES = 100;
    std::vector<int64_t> starts(BATCHES + 8);
    std::vector<int64_t> ends(BATCHES + 8);
    std::atomic<int> batches{0};
    long firstSwitches = -1;
    long lastSwitches = -1;
    int64_t firstSwitchTime = 0;
    int64_t lastSwitchTime = 0;
    std::vector<uint32_t> ids;
    auto add = [&](int i) {
      ids.push_back(timer.Register(
          [&, i] {
            int k = batches.load(std::memory_order_relaxed);
            if (k >= BATCHES) {
              return;
            }
            if (i == 0) {
              starts[static_cast<size_t>(k)] = Now();
              if (k == 5 || k == BATCHES - 1) {
                long switches = OwnVoluntarySwitches();
                (k == 5 ? firstSwitches : lastSwitches) = switches;
                (k == 5 ? firstSwitchTime : lastSwitchTime) = starts[static_cast<size_t>(k)];
              }
            }
            if (i == MANY - 1) {
              ends[static_cast<size_t>(k)] = Now();
              batches.store(k + 1, std::memory_order_release);
            }
          },
          MANY_INTERVAL_MS, false));
    };
    // The expiries of the shared timerfd, read from it once the first timer has made it.
    int firstFd = NewTimerfd([&] { add(0); });
    int64_t first = firstFd >= 0 ? NextExpiry(firstFd) : Now();
    for (int i = 1; i < MANY; ++i) {
      add(i);
    }
    int inUse = CountTimerFds() - before;
    while (batches.load(std::memory_order_acquire) < BATCHES) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (uint32_t id : ids) {
      timer.Unregister(id);
    }
    timer.Shutdown(true);
    std::vector<double> span;
    std::vector<double> fromExpiry;
    int64_t period = MANY_INTERVAL_MS * NS_PER_MS;
    for (int k = 1; k < BATCHES; ++k) {
      span.push_back(
          static_cast<double>(ends[static_cast<size_t>(k)] - starts[static_cast<size_t>(k)]) /
          1000.0);
      // The expiry a batch answers: the last one due before its first callback.
      int64_t due = first + ((starts[static_cast<size_t>(k)] - first) / period) * period;
      fromExpiry.push_back(static_cast<double>(ends[static_cast<size_t>(k)] - due) / 1000.0);
    }
    double periods =
        static_cast<double>(lastSwitchTime - firstSwitchTime) / static_cast<double>(period);
    double wakeups = periods > 0 ? static_cast<double>(lastSwitches - firstSwitches) / periods : 0;
    bench::Record("many/timerfds", round, inUse);
    bench::Record("many/wakeups_per_period", round, wakeups);
    bench::Record("many/callbacks_span_us", round, bench::Median(span));
    bench::Record("many/expiry_to_last_us", round, bench::Median(fromExpiry));
    state.counters["timerfds"] = inUse;
    state.counters["wakeups_per_period"] = wakeups;
    state.counters["span_us"] = bench::Median(span);
    state.counters["expiry_to_last_us"] = bench::Median(fromExpiry);
  }
}

// Register + Unregister of one more timer while 10,000 of the same interval are live.
void OursPairs(benchmark::State& state, int round) {
  ZELT::Utils::Timer timer("pairs", 100);
  if (timer.Setup() != 0) {
    state.SkipWithError("Setup failed");
    return;
  }
  std::vector<uint32_t> ids;
  for (int i = 0; i < MANY; ++i) {
    ids.push_back(timer.Register([] {}, NEVER_MS, false));
  }
  const ZELT::Utils::Timer::TimerCallback callback = [] {};
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    timer.Unregister(timer.Register(callback, NEVER_MS, false));
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  bench::Record("pairs/ours", round, static_cast<double>(state.iterations()) / seconds);
  state.SetItemsProcessed(state.iterations());
  for (uint32_t id : ids) {
    timer.Unregister(id);
  }
  timer.Shutdown(true);
}

#ifdef VARNEL_HAVE_LIBUV
void UvPairs(benchmark::State& state, int round) {
  uv_loop_t loop;
  uv_loop_init(&loop);
  std::vector<uv_timer_t> live(MANY);
  auto noop = [](uv_timer_t*) {};
  for (auto& t : live) {
    uv_timer_init(&loop, &t);
    uv_timer_start(&t, noop, NEVER_MS, NEVER_MS);
  }
  uv_timer_t probe;
  uv_timer_init(&loop, &probe);
  // This thread owns the loop: libuv's timer calls are made on the loop's thread.
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    uv_timer_start(&probe, noop, NEVER_MS, NEVER_MS);
    uv_timer_stop(&probe);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  bench::Record("pairs/uv", round, static_cast<double>(state.iterations()) / seconds);
  state.SetItemsProcessed(state.iterations());
  uv_close(reinterpret_cast<uv_handle_t*>(&probe), nullptr);
  for (auto& t : live) {
    uv_close(reinterpret_cast<uv_handle_t*>(&t), nullptr);
  }
  uv_run(&loop, UV_RUN_DEFAULT);
  uv_loop_close(&loop);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // libstdc++ skips shared_ptr atomics until a thread exists; the service starts threads, so
  // the baselines must run with that cost too.
  std::thread([] {}).join();
  benchmark::Initialize(&argc, argv);
#ifndef VARNEL_HAVE_LIBUV
  std::printf("libuv was not found at build time: the libuv baselines are left out\n");
#endif
  AddLateness();
  bench::AddRounds(Rounds(), {{"BM_SameInterval10000", ManySameInterval}},
                   [](benchmark::internal::Benchmark* b) {
                     b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
                   });
  std::vector<std::pair<std::string, bench::Body>> pairs = {
      {"BM_RegisterUnregister/ours", OursPairs}};
#ifdef VARNEL_HAVE_LIBUV
  pairs.push_back({"BM_RegisterUnregister/libuv", UvPairs});
#endif
  bench::AddRounds(Rounds(), pairs,
                   [](benchmark::internal::Benchmark* b) { b->UseRealTime()->MinTime(0.5); });
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\nSummary (medians over interleaved rounds)\n");
  for (const char* interval : {"1ms", "10ms"}) {
    std::string i = interval;
    for (const char* metric : {"p50", "p99", "max", "early"}) {
      for (const char* impl : {"ours", "bare", "uv"}) {
        std::string m = std::string(metric) + "/" + impl + "/" + i;
        bench::PrintMedian("lateness " + m, m, std::string(metric) == "early" ? "" : "us");
      }
    }
    bench::PrintRatio("p99 lateness ours / bare timerfd, " + i, "p99/ours/" + i, "p99/bare/" + i);
    bench::PrintRatio("p99 lateness ours / libuv, " + i, "p99/ours/" + i, "p99/uv/" + i);
    bench::PrintRatio("p50 lateness ours / bare timerfd, " + i, "p50/ours/" + i, "p50/bare/" + i);
  }
  bench::PrintMedian("10,000 timers: timerfds in use", "many/timerfds", "");
  bench::PrintMedian("10,000 timers: wake-ups per period", "many/wakeups_per_period", "");
  bench::PrintMedian("10,000 timers: first to last callback", "many/callbacks_span_us", "us");
  bench::PrintMedian("10,000 timers: expiry to last callback", "many/expiry_to_last_us", "us");
  bench::PrintMedian("Register+Unregister at 10,000, ours", "pairs/ours", "pairs/s");
  bench::PrintMedian("uv_timer_start+stop at 10,000, libuv", "pairs/uv", "pairs/s");
  bench::PrintRatio("pairs/s ours / libuv", "pairs/ours", "pairs/uv");
  return 0;
}
