// SPDX-License-Identifier: Apache-2.0
// Regions against their baselines in the same run, all on memory files (this machine has no
// driver): a region's whole cycle against memfd_create and shm_open written directly, and
// WriteToAshmem against memcpy and a bare memcpy_s into the same kind of mapping. The
// driver lookup that every creation makes first is measured on its own, to show its share.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <safe_mem_lib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "ashmem/ashmem.h"
#include "log/tarn_log.h"

namespace {

constexpr int kRegion = 1 << 20;

void BM_AshmemCycle(benchmark::State& state) {
  for (auto _ : state) {
    ZELT::sptr<ZELT::Ashmem> mem = ZELT::Ashmem::CreateAshmem("bench", kRegion);
    if (mem == nullptr || !mem->MapReadAndWriteAshmem()) {
      state.SkipWithError("region failed");
      break;
    }
    mem->UnmapAshmem();
    mem->CloseAshmem();
  }
}

void BM_MemfdCycle(benchmark::State& state) {
  for (auto _ : state) {
    int fd = memfd_create("bench", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ftruncate(fd, kRegion) != 0) {
      state.SkipWithError("memfd failed");
      break;
    }
    void* addr = mmap(nullptr, kRegion, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    benchmark::DoNotOptimize(addr);
    munmap(addr, kRegion);
    close(fd);
  }
}

void BM_ShmCycle(benchmark::State& state) {
  char name[64];
  snprintf(name, sizeof(name), "/ashmem_bench_%d", static_cast<int>(getpid()));
  for (auto _ : state) {
    int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, kRegion) != 0) {
      state.SkipWithError("shm_open failed");
      break;
    }
    void* addr = mmap(nullptr, kRegion, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    benchmark::DoNotOptimize(addr);
    munmap(addr, kRegion);
    close(fd);
    shm_unlink(name);
  }
}

// What every creation on this machine does before it makes the memory file: look for the
// client library (and log its absence), read the boot id and try both devices.
void BM_DriverLookup(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZELT::ProbeAshmemFdFunction());
    int id = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    char buf[1024];
    benchmark::DoNotOptimize(read(id, buf, sizeof(buf)));
    close(id);
    benchmark::DoNotOptimize(open("/dev/ashmem-no-such-boot-id", O_RDWR | O_CLOEXEC));
    benchmark::DoNotOptimize(open("/dev/ashmem", O_RDWR | O_CLOEXEC));
  }
}

// The part of the lookup that dominates: dlopen searching the library path in vain.
void BM_ProbeClientLibrary(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZELT::ProbeAshmemFdFunction());
  }
}

// The destination of every write benchmark: a mapped 1 MiB memory file.
struct Target {
  Target() : fd(memfd_create("target", MFD_CLOEXEC)) {
    if (fd >= 0 && ftruncate(fd, kRegion) == 0) {
      addr = mmap(nullptr, kRegion, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    if (addr != MAP_FAILED) {
      memset(addr, 1, kRegion);  // fault the pages in before measuring
    }
  }
  ~Target() {
    if (addr != MAP_FAILED) {
      munmap(addr, kRegion);
    }
    close(fd);
  }
  int fd;
  void* addr = MAP_FAILED;
};

void BM_WriteToAshmem(benchmark::State& state) {
  const auto size = static_cast<int>(state.range(0));
  std::vector<char> src(static_cast<size_t>(size), 'w');
  ZELT::sptr<ZELT::Ashmem> mem = ZELT::Ashmem::CreateAshmem("bench", kRegion);
  if (mem == nullptr || !mem->MapReadAndWriteAshmem()) {
    state.SkipWithError("region failed");
    return;
  }
  memset(const_cast<void*>(mem->ReadFromAshmem(kRegion, 0)), 1, kRegion);
  for (auto _ : state) {
    benchmark::DoNotOptimize(mem->WriteToAshmem(src.data(), size, 0));
  }
  state.SetBytesProcessed(state.iterations() * size);
  mem->UnmapAshmem();
  mem->CloseAshmem();
}

void BM_Memcpy(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  std::vector<char> src(size, 'w');
  Target target;
  for (auto _ : state) {
    memcpy(target.addr, src.data(), size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

void BM_MemcpyS(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  std::vector<char> src(size, 'w');
  Target target;
  for (auto _ : state) {
    benchmark::DoNotOptimize(memcpy_s(target.addr, kRegion, src.data(), size));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

BENCHMARK(BM_AshmemCycle);
BENCHMARK(BM_MemfdCycle)->Name("BM_AshmemCycle/vs_memfd");
BENCHMARK(BM_ShmCycle)->Name("BM_AshmemCycle/vs_shm");
BENCHMARK(BM_DriverLookup);
BENCHMARK(BM_ProbeClientLibrary);
BENCHMARK(BM_WriteToAshmem)->Arg(4096)->Arg(kRegion);
BENCHMARK(BM_Memcpy)->Name("BM_WriteToAshmem/vs_memcpy")->Arg(4096)->Arg(kRegion);
BENCHMARK(BM_MemcpyS)->Name("BM_WriteToAshmem/vs_memcpy_s")->Arg(4096)->Arg(kRegion);

}  // namespace

int main(int argc, char** argv) {
  // Every creation here logs the absent client library; the lines would drown the results.
  ZELT::TarnviewDFX::TarnLog::SetStderrEnabled(false);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
