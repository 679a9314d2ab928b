// Str8ToStr16 / Str16ToStr8 (with every pass: count, convert, copy into the
// result) beside glibc iconv doing the same job in the same run: converting the
// whole text into a reused buffer and making the result string from it.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_texts.h"
#include "text/unicode.h"

namespace ZELT {
namespace bench {
namespace {

std::string MakeText(TextKind kind) {
  static const char* const ascii =
      "The quick brown fox jumps over the lazy dog; pack my box with five dozen liquor jugs. ";
  // Latin, Cyrillic, CJK and emoji in about equal shares of characters.
  static const char* const mixed =
      "Hello world, plain text here. "
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80, "
      "\xD1\x8D\xD1\x82\xD0\xBE \xD1\x82\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82. "
      "\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C\xEF\xBC\x8C\xE8\xBF\x99\xE6\x98\xAF"
      "\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87\xE6\x9C\xAC\xE3\x80\x82 "
      "\xF0\x9F\x98\x80\xF0\x9F\x8E\x89\xF0\x9F\x9A\x80\xF0\x9F\x8C\x8D \xF0\x9F\x91\x8D "
      "\xF0\x9F\x90\xB1\xF0\x9F\x8D\x95 ";
  const std::string unit = kind == TextKind::ASCII ? ascii : mixed;
  std::string text;
  while (text.size() + unit.size() <= (1u << 20)) {
    text += unit;
  }
  return text;
}

}  // namespace

const std::string& Utf8Text(TextKind kind) {
  static const std::string ascii = MakeText(TextKind::ASCII);
  static const std::string mixed = MakeText(TextKind::MIXED);
  return kind == TextKind::ASCII ? ascii : mixed;
}

const std::u16string& Utf16Text(TextKind kind) {
  static const std::u16string ascii = Str8ToStr16(Utf8Text(TextKind::ASCII));
  static const std::u16string mixed = Str8ToStr16(Utf8Text(TextKind::MIXED));
  return kind == TextKind::ASCII ? ascii : mixed;
}

namespace {

void BM_Str8ToStr16(benchmark::State& state, TextKind kind) {
  const std::string& text = Utf8Text(kind);
  for (auto _ : state) {
    std::u16string out = Str8ToStr16(text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Str16ToStr8(benchmark::State& state, TextKind kind) {
  const std::u16string& text = Utf16Text(kind);
  for (auto _ : state) {
    std::string out = Str16ToStr8(text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Utf8Text(kind).size()));
}

// One iconv conversion of all of in into buf; the number of bytes written.
size_t IconvAll(iconv_t cd, const void* in, size_t inBytes, std::string& buf) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = static_cast<char*>(const_cast<void*>(in));
  size_t srcLeft = inBytes;
  char* dst = &buf[0];
  size_t dstLeft = buf.size();
  if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) {
    std::fprintf(stderr, "iconv failed\n");
    std::abort();
  }
  return buf.size() - dstLeft;
}

void BM_Iconv8To16(benchmark::State& state, TextKind kind) {
  const std::string& text = Utf8Text(kind);
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  std::string buf(text.size() * 2 + 16, '\0');
  for (auto _ : state) {
    const size_t n = IconvAll(cd, text.data(), text.size(), buf);
    std::u16string out(reinterpret_cast<const char16_t*>(buf.data()), n / 2);
    benchmark::DoNotOptimize(out.data());
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Iconv16To8(benchmark::State& state, TextKind kind) {
  const std::u16string& text = Utf16Text(kind);
  iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
  std::string buf(text.size() * 3 + 16, '\0');
  for (auto _ : state) {
    const size_t n = IconvAll(cd, text.data(), text.size() * 2, buf);
    std::string out(buf.data(), n);
    benchmark::DoNotOptimize(out.data());
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Utf8Text(kind).size()));
}

BENCHMARK_CAPTURE(BM_Str8ToStr16, ascii, TextKind::ASCII);
BENCHMARK_CAPTURE(BM_Iconv8To16, ascii, TextKind::ASCII);
BENCHMARK_CAPTURE(BM_Str8ToStr16, mixed, TextKind::MIXED);
BENCHMARK_CAPTURE(BM_Iconv8To16, mixed, TextKind::MIXED);
BENCHMARK_CAPTURE(BM_Str16ToStr8, ascii, TextKind::ASCII);
BENCHMARK_CAPTURE(BM_Iconv16To8, ascii, TextKind::ASCII);
BENCHMARK_CAPTURE(BM_Str16ToStr8, mixed, TextKind::MIXED);
BENCHMARK_CAPTURE(BM_Iconv16To8, mixed, TextKind::MIXED);

}  // namespace
}  // namespace bench
}  // namespace ZELT

// Every conversion here, ours and the baselines, makes a result string of 1 to 2
// MiB per iteration. With glibc's default settings such blocks are handed back to
// the kernel on free and faulted in again on the next iteration, and the page
// faults (several microseconds each on these virtual machines) swamp what is
// measured. Keeping freed memory in the heap measures the conversions;
// VARNEL_BENCH_DEFAULT_MALLOC=1 keeps the default settings.
int main(int argc, char** argv) {
  if (std::getenv("VARNEL_BENCH_DEFAULT_MALLOC") == nullptr) {
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
