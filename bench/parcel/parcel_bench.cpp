// SPDX-License-Identifier: Apache-2.0
// Parcel writes and reads against their baselines in the same run: a bounds-checked append
// (checked_append.cpp, not inlined) for typed values and strings, a bare memcpy_s and memcpy
// for buffers and vectors. The parcel is grown once before measuring, so the loops compare
// the per-value work, not the allocations.
#include <benchmark/benchmark.h>
#include <safe_mem_lib.h>

#include <cstring>
#include <string>
#include <vector>

#include "checked_append.h"
#include "parcel/parcel.h"

namespace {

constexpr int kValues = 50000;
constexpr size_t kStrings = 1000;
const std::string kText(32, 's');

// The untimed first pass brings the parcel to its full size; each timed pass then rewinds to 0 and
// writes the same values over the old ones.
void BM_ParcelWriteInt32(benchmark::State& state) {
  ZELT::Parcel parcel;
  for (int i = 0; i < kValues; ++i) {
    parcel.WriteInt32(i);
  }
  for (auto _ : state) {
    parcel.RewindWrite(0);
    for (int i = 0; i < kValues; ++i) {
      // Handing the result to DoNotOptimize keeps the compiler from treating the call as dead
      // code.
      benchmark::DoNotOptimize(parcel.WriteInt32(i));
    }
  }
  // Counts single values, not passes, so the reported rate can be set directly against a baseline
  // that does the same number of values per pass.
  state.SetItemsProcessed(state.iterations() * kValues);
}

// The baselines take the function they call as a template argument: the copy compiled into
// this program (bench::) or the one in the shared library (bench::shared::).
template <bool (*Append)(bench::CheckedBuffer&, int32_t)>
void BM_CheckedAppendInt32(benchmark::State& state) {
  // Exactly enough room: 50000 values of 4 bytes are 200000 bytes, and the last append ends with
  // pos equal to capacity.
  std::vector<uint8_t> storage(kValues * 4);
  bench::CheckedBuffer buffer{storage.data(), 0, storage.size()};
  for (auto _ : state) {
    // Without this reset, the second pass would start at a full buffer and measure only the
    // refusal path.
    buffer.pos = 0;
    for (int i = 0; i < kValues; ++i) {
      benchmark::DoNotOptimize(Append(buffer, i));
    }
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

// The parcel is filled once, outside the timing, with as many values as a pass reads;
// RewindRead(0) lets each pass read them again from the start.
void BM_ParcelReadInt32(benchmark::State& state) {
  ZELT::Parcel parcel;
  for (int i = 0; i < kValues; ++i) {
    parcel.WriteInt32(i);
  }
  for (auto _ : state) {
    parcel.RewindRead(0);
    for (int i = 0; i < kValues; ++i) {
      int32_t value;
      benchmark::DoNotOptimize(parcel.ReadInt32(value));
      // The value is consumed as well as the result, so that the load itself has to take place and
      // not just the bounds check.
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

// Takes the read function as a template argument, so the loop around it is the same for the local
// and the shared-library copy.
template <bool (*Read)(bench::CheckedBuffer&, int32_t&)>
void BM_CheckedReadInt32(benchmark::State& state) {
  // Each byte is 1, so each read yields 0x01010101. The reader does not look at the value, so the
  // content has no effect on the path taken.
  std::vector<uint8_t> storage(kValues * 4, 1);
  bench::CheckedBuffer buffer{storage.data(), 0, storage.size()};
  for (auto _ : state) {
    buffer.pos = 0;
    for (int i = 0; i < kValues; ++i) {
      int32_t value;
      benchmark::DoNotOptimize(Read(buffer, value));
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

// Writes the same 32-character text kStrings times per pass, after one untimed pass that makes the
// room.
void BM_ParcelWriteString(benchmark::State& state) {
  ZELT::Parcel parcel;
  for (size_t i = 0; i < kStrings; ++i) {
    parcel.WriteString(kText);
  }
  for (auto _ : state) {
    parcel.RewindWrite(0);
    for (size_t i = 0; i < kStrings; ++i) {
      benchmark::DoNotOptimize(parcel.WriteString(kText));
    }
  }
  state.SetItemsProcessed(state.iterations() * kStrings);
}

template <bool (*Append)(bench::CheckedBuffer&, const std::string&)>
void BM_CheckedAppendString(benchmark::State& state) {
  // One string takes 40 bytes in the checked layout: 4 for the length, then 32 characters and a
  // terminator rounded up from 33 to 36. A change to the length of kText must be carried over
  // here, or appends start to fail or room is left over.
  std::vector<uint8_t> storage(kStrings * 40);
  bench::CheckedBuffer buffer{storage.data(), 0, storage.size()};
  for (auto _ : state) {
    buffer.pos = 0;
    for (size_t i = 0; i < kStrings; ++i) {
      benchmark::DoNotOptimize(Append(buffer, kText));
    }
  }
  state.SetItemsProcessed(state.iterations() * kStrings);
}

void BM_ParcelReadString(benchmark::State& state) {
  ZELT::Parcel parcel;
  for (size_t i = 0; i < kStrings; ++i) {
    parcel.WriteString(kText);
  }
  // Kept outside the loop so that the string's storage can be reused from one read to the next;
  // the baseline does the same.
  std::string value;
  for (auto _ : state) {
    parcel.RewindRead(0);
    for (size_t i = 0; i < kStrings; ++i) {
      benchmark::DoNotOptimize(parcel.ReadString(value));
    }
  }
  state.SetItemsProcessed(state.iterations() * kStrings);
}

// Reads bytes that a parcel wrote, not bytes from CheckedAppendString, so both readers work on the
// same input. This holds only while the parcel's string layout is one that CheckedReadString
// accepts: length word, bytes, zero terminator, padding to 4.
template <bool (*Read)(bench::CheckedBuffer&, std::string&)>
void BM_CheckedReadString(benchmark::State& state) {
  ZELT::Parcel parcel;
  for (size_t i = 0; i < kStrings; ++i) {
    parcel.WriteString(kText);
  }
  // Only borrows the parcel's memory: the parcel must stay alive and must not be written to while
  // buffer is in use.
  auto* data = reinterpret_cast<uint8_t*>(parcel.GetData());
  bench::CheckedBuffer buffer{data, 0, parcel.GetDataSize()};
  std::string value;
  for (auto _ : state) {
    buffer.pos = 0;
    for (size_t i = 0; i < kStrings; ++i) {
      benchmark::DoNotOptimize(Read(buffer, value));
    }
  }
  state.SetItemsProcessed(state.iterations() * kStrings);
}

constexpr size_t kBlock = 4096;

// The write before the loop makes room for the block, and every timed pass overwrites that same
// block.
void BM_ParcelWriteBuffer4K(benchmark::State& state) {
  const std::vector<uint8_t> block(kBlock, 0x5A);
  ZELT::Parcel parcel;
  parcel.WriteBuffer(block.data(), block.size());
  for (auto _ : state) {
    parcel.RewindWrite(0);
    benchmark::DoNotOptimize(parcel.WriteBuffer(block.data(), block.size()));
  }
  // Reports bytes, not items, as one pass is a single copy of 4096 bytes.
  state.SetBytesProcessed(state.iterations() * kBlock);
}

void BM_MemcpySBuffer4K(benchmark::State& state) {
  const std::vector<uint8_t> block(kBlock, 0x5A);
  std::vector<uint8_t> dest(kBlock);
  for (auto _ : state) {
    benchmark::DoNotOptimize(memcpy_s(dest.data(), dest.size(), block.data(), block.size()));
    // Tells the compiler that memory may be read here, so the stores into dest count as used in
    // every pass.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kBlock);
}

void BM_MemcpyBuffer4K(benchmark::State& state) {
  const std::vector<uint8_t> block(kBlock, 0x5A);
  std::vector<uint8_t> dest(kBlock);
  for (auto _ : state) {
    std::memcpy(dest.data(), block.data(), block.size());
    // Lets the address of dest escape. ClobberMemory only covers memory the compiler must assume
    // others can reach, so without this line the copy could be dropped.
    benchmark::DoNotOptimize(dest.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kBlock);
}

constexpr size_t kElements = 1000;

// Builds the input shared by the vector benchmarks and their baseline. The largest element is 999
// * 7 = 6993, well inside int32_t.
std::vector<int32_t> Elements() {
  std::vector<int32_t> v(kElements);
  for (size_t i = 0; i < kElements; ++i) {
    v[i] = static_cast<int32_t>(i * 7);
  }
  return v;
}

void BM_ParcelWriteInt32Vector(benchmark::State& state) {
  const std::vector<int32_t> values = Elements();
  ZELT::Parcel parcel;
  parcel.WriteInt32Vector(values);
  for (auto _ : state) {
    parcel.RewindWrite(0);
    benchmark::DoNotOptimize(parcel.WriteInt32Vector(values));
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}

// The temporary from Elements() is needed only for the one write; the timed loop reads from the
// parcel alone. out lives across passes, so its storage can be reused.
void BM_ParcelReadInt32Vector(benchmark::State& state) {
  ZELT::Parcel parcel;
  parcel.WriteInt32Vector(Elements());
  std::vector<int32_t> out;
  for (auto _ : state) {
    parcel.RewindRead(0);
    benchmark::DoNotOptimize(parcel.ReadInt32Vector(&out));
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}

// One plain copy of the elements serves as the baseline for both the vector write and the vector
// read, which is why it is registered under two names below.
void BM_MemcpyInt32Vector(benchmark::State& state) {
  const std::vector<int32_t> values = Elements();
  // 4 + 1000 * 4 = 4004 bytes. The copy starts at offset 4 and the first four bytes are never
  // written in the loop, so only the elements are timed.
  std::vector<uint8_t> dest(4 + kElements * 4);
  for (auto _ : state) {
    std::memcpy(dest.data() + 4, values.data(), kElements * 4);
    benchmark::DoNotOptimize(dest.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}

// Each baseline carries the name of the benchmark it is compared with plus "/vs_<baseline>"
// (the convention scripts/bench pairs them by).
// "_so" baselines are the same code behind a shared-library call.
BENCHMARK(BM_ParcelWriteInt32);
// The template argument alone decides which copy is called; Name replaces the generated name,
// which would otherwise contain the template's own.
BENCHMARK_TEMPLATE(BM_CheckedAppendInt32, bench::CheckedAppendInt32)
    ->Name("BM_ParcelWriteInt32/vs_checked_append");
BENCHMARK_TEMPLATE(BM_CheckedAppendInt32, bench::shared::CheckedAppendInt32)
    ->Name("BM_ParcelWriteInt32/vs_checked_append_so");
BENCHMARK(BM_ParcelReadInt32);
BENCHMARK_TEMPLATE(BM_CheckedReadInt32, bench::CheckedReadInt32)
    ->Name("BM_ParcelReadInt32/vs_checked_read");
BENCHMARK_TEMPLATE(BM_CheckedReadInt32, bench::shared::CheckedReadInt32)
    ->Name("BM_ParcelReadInt32/vs_checked_read_so");
BENCHMARK(BM_ParcelWriteString);
BENCHMARK_TEMPLATE(BM_CheckedAppendString, bench::CheckedAppendStringSafe)
    ->Name("BM_ParcelWriteString/vs_memcpy_s");
BENCHMARK_TEMPLATE(BM_CheckedAppendString, bench::shared::CheckedAppendStringSafe)
    ->Name("BM_ParcelWriteString/vs_memcpy_s_so");
// Has no "_so" partner: the plain memcpy form is measured only as compiled into this program.
BENCHMARK_TEMPLATE(BM_CheckedAppendString, bench::CheckedAppendStringMemcpy)
    ->Name("BM_ParcelWriteString/vs_memcpy");
BENCHMARK(BM_ParcelReadString);
BENCHMARK_TEMPLATE(BM_CheckedReadString, bench::CheckedReadString)
    ->Name("BM_ParcelReadString/vs_checked_read");
BENCHMARK_TEMPLATE(BM_CheckedReadString, bench::shared::CheckedReadString)
    ->Name("BM_ParcelReadString/vs_checked_read_so");
BENCHMARK(BM_ParcelWriteBuffer4K);
BENCHMARK(BM_MemcpySBuffer4K)->Name("BM_ParcelWriteBuffer4K/vs_memcpy_s");
BENCHMARK(BM_MemcpyBuffer4K)->Name("BM_ParcelWriteBuffer4K/vs_memcpy");
BENCHMARK(BM_ParcelWriteInt32Vector);
BENCHMARK(BM_MemcpyInt32Vector)->Name("BM_ParcelWriteInt32Vector/vs_memcpy");
BENCHMARK(BM_ParcelReadInt32Vector);
// The same function as for the write above, under the name of the read it is compared with.
BENCHMARK(BM_MemcpyInt32Vector)->Name("BM_ParcelReadInt32Vector/vs_memcpy");

}  // namespace

// Supplies main, which parses the flags and runs what the BENCHMARK lines registered during static
// initialisation.
BENCHMARK_MAIN();
