// SPDX-License-Identifier: Apache-2.0
// Utils::RWLock against std::shared_mutex: an uncontended read pair, an uncontended write
// pair, and read pairs from 4 threads on one lock.
#include <benchmark/benchmark.h>

#include <shared_mutex>
#include <thread>

#include "thread/rwlock.h"

namespace {

ZELT::Utils::RWLock g_rwlock(true);
std::shared_mutex g_sharedMutex;

void BM_RWLockReadPair(benchmark::State& state) {
  for (auto _ : state) {
    g_rwlock.LockRead();
    g_rwlock.UnLockRead();
  }
}
BENCHMARK(BM_RWLockReadPair);
BENCHMARK(BM_RWLockReadPair)->Threads(4)->UseRealTime()->Name("BM_RWLockReadPair/4readers");

void BM_SharedMutexReadPair(benchmark::State& state) {
  for (auto _ : state) {
    g_sharedMutex.lock_shared();
    g_sharedMutex.unlock_shared();
  }
}
// Each baseline carries the name of the benchmark it is compared with plus "/vs_<baseline>"
// (the convention scripts/bench pairs them by).
BENCHMARK(BM_SharedMutexReadPair)->Name("BM_RWLockReadPair/vs_shared_mutex");
BENCHMARK(BM_SharedMutexReadPair)
    ->Threads(4)
    ->UseRealTime()
    ->Name("BM_RWLockReadPair/4readers/vs_shared_mutex");

void BM_RWLockWritePair(benchmark::State& state) {
  for (auto _ : state) {
    g_rwlock.LockWrite();
    g_rwlock.UnLockWrite();
  }
}
BENCHMARK(BM_RWLockWritePair);

void BM_SharedMutexWritePair(benchmark::State& state) {
  for (auto _ : state) {
    g_sharedMutex.lock();
    g_sharedMutex.unlock();
  }
}
BENCHMARK(BM_SharedMutexWritePair)->Name("BM_RWLockWritePair/vs_shared_mutex");

}  // namespace

int main(int argc, char** argv) {
  // Measure both locks in a process that has started a thread, as any user of them has.
  std::thread([] {}).join();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
