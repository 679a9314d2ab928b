// SPDX-License-Identifier: Apache-2.0
// One million empty tasks through 4 workers, added by 1 or by 4 producers, against
// asio::thread_pool with asio::post in the same run. Items per second are tasks per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "thread/thread_pool.h"

#ifdef VARNEL_HAVE_ASIO
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#endif

namespace {

constexpr int TASKS = 1000000;
constexpr int WORKERS = 4;

// Splits TASKS among `producers` threads, each calling `add` for its share.
template <typename Add>
void Produce(int producers, Add add) {
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(producers));
  for (int p = 0; p < producers; ++p) {
    int share = TASKS / producers + (p < TASKS % producers ? 1 : 0);
    threads.emplace_back([share, &add] {
      for (int i = 0; i < share; ++i) {
        add();
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
}

void BM_ThreadPool(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    ZELT::ThreadPool pool("bench");
    if (pool.Start(WORKERS) != 0) {
      state.SkipWithError("Start failed");
      return;
    }
    const ZELT::ThreadPool::Task task = [] {};
    Produce(producers, [&] { pool.AddTask(task); });
    // Stop runs what the workers hold but drops what is queued: drain first.
    while (pool.GetCurTaskNum() > 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    pool.Stop();
  }
  state.SetItemsProcessed(state.iterations() * TASKS);
}
BENCHMARK(BM_ThreadPool)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

#ifdef VARNEL_HAVE_ASIO
void BM_AsioThreadPool(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    asio::thread_pool pool(WORKERS);
    Produce(producers, [&] { asio::post(pool, [] {}); });
    pool.join();  // returns once every posted task has run
  }
  state.SetItemsProcessed(state.iterations() * TASKS);
}
BENCHMARK(BM_AsioThreadPool)
    ->Name("BM_ThreadPool/vs_asio")
    ->Arg(1)
    ->Arg(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
