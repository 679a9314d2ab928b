// SPDX-License-Identifier: Apache-2.0
// sptr copy + destroy against std::shared_ptr copy + destroy, on one thread and on four
// threads sharing one object. A thread is started and joined before anything is measured:
// libstdc++'s shared_ptr skips its atomics in a process that has never started one, which
// would make the baseline unfairly cheap.
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

#include "refbase/refbase.h"

namespace {

class Counted : public ZELT::RefBase {
 public:
  int value = 1;
};

struct Plain {
  int value = 1;
};

ZELT::sptr<Counted>& SharedSptr() {
  static ZELT::sptr<Counted> object(new Counted());
  return object;
}

std::shared_ptr<Plain>& SharedStd() {
  static std::shared_ptr<Plain> object = std::make_shared<Plain>();
  return object;
}

void BM_SptrCopyDestroy(benchmark::State& state) {
  const ZELT::sptr<Counted>& source = SharedSptr();
  for (auto _ : state) {
    ZELT::sptr<Counted> copy(source);
    benchmark::DoNotOptimize(copy);
  }
}

void BM_SharedPtrCopyDestroy(benchmark::State& state) {
  const std::shared_ptr<Plain>& source = SharedStd();
  for (auto _ : state) {
    std::shared_ptr<Plain> copy(source);
    benchmark::DoNotOptimize(copy);
  }
}

void BM_WptrPromote(benchmark::State& state) {
  static ZELT::wptr<Counted> weak(SharedSptr());
  for (auto _ : state) {
    ZELT::sptr<Counted> strong = weak.promote();
    benchmark::DoNotOptimize(strong);
  }
}

void BM_WeakPtrLock(benchmark::State& state) {
  static std::weak_ptr<Plain> weak(SharedStd());
  for (auto _ : state) {
    std::shared_ptr<Plain> strong = weak.lock();
    benchmark::DoNotOptimize(strong);
  }
}

// Each baseline carries the name of the benchmark it is compared with plus "/vs_<baseline>"
// (the convention scripts/bench pairs them by).
BENCHMARK(BM_SptrCopyDestroy);
BENCHMARK(BM_SharedPtrCopyDestroy)->Name("BM_SptrCopyDestroy/vs_shared_ptr");
BENCHMARK(BM_SptrCopyDestroy)->Threads(4);
BENCHMARK(BM_SharedPtrCopyDestroy)->Name("BM_SptrCopyDestroy/vs_shared_ptr")->Threads(4);
BENCHMARK(BM_WptrPromote);
BENCHMARK(BM_WeakPtrLock)->Name("BM_WptrPromote/vs_weak_ptr");

}  // namespace

int main(int argc, char** argv) {
  std::thread([] {}).join();
  (void)SharedSptr();
  (void)SharedStd();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
