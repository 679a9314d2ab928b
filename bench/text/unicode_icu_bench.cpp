// The same conversions through ICU's C API (built only when ICU is found): the
// whole text into a reused buffer, then the result string made from it.
#include <benchmark/benchmark.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_texts.h"

namespace ZELT {
namespace bench {
namespace {

void Check(UErrorCode err) {
  if (U_FAILURE(err)) {
    std::fprintf(stderr, "ICU failed: %s\n", u_errorName(err));
    std::abort();
  }
}

void BM_Icu8To16(benchmark::State& state, TextKind kind) {
  const std::string& text = Utf8Text(kind);
  std::u16string buf(text.size() + 16, u'\0');
  for (auto _ : state) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = 0;
    u_strFromUTF8(reinterpret_cast<UChar*>(&buf[0]), static_cast<int32_t>(buf.size()), &n,
                  text.data(), static_cast<int32_t>(text.size()), &err);
    Check(err);
    std::u16string out(buf.data(), static_cast<size_t>(n));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Icu16To8(benchmark::State& state, TextKind kind) {
  const std::u16string& text = Utf16Text(kind);
  std::string buf(text.size() * 3 + 16, '\0');
  for (auto _ : state) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = 0;
    u_strToUTF8(&buf[0], static_cast<int32_t>(buf.size()), &n,
                reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                &err);
    Check(err);
    std::string out(buf.data(), static_cast<size_t>(n));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Utf8Text(kind).size()));
}

BENCHMARK_CAPTURE(BM_Icu8To16, ascii, TextKind::ASCII);
BENCHMARK_CAPTURE(BM_Icu8To16, mixed, TextKind::MIXED);
BENCHMARK_CAPTURE(BM_Icu16To8, ascii, TextKind::ASCII);
BENCHMARK_CAPTURE(BM_Icu16To8, mixed, TextKind::MIXED);

}  // namespace
}  // namespace bench
}  // namespace ZELT
