// SplitStr and ReplaceStr on 1 MiB of text beside a plain std::string::find loop
// that produces the same result.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "text/string_util.h"

namespace ZELT {
namespace bench {
namespace {

// Comma-separated fields of varied length, about 1 MiB.
const std::string& CsvText() {
  static const std::string text = [] {
    static const char* const words[] = {"alpha",   "be",   "gamma delta",    "",
                                        "epsilon", "zeta", "eta theta iota", "k",
                                        "lambda",  "mu nu"};
    std::string t;
    for (size_t i = 0; t.size() < (1u << 20); ++i) {
      t += words[i % 10];
      t += ',';
    }
    return t;
  }();
  return text;
}

void BM_SplitStr(benchmark::State& state) {
  const std::string& text = CsvText();
  std::vector<std::string> parts;
  for (auto _ : state) {
    SplitStr(text, ",", parts, false, false);
    benchmark::DoNotOptimize(parts.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_FindLoopSplit(benchmark::State& state) {
  const std::string& text = CsvText();
  const std::string sep = ",";
  std::vector<std::string> parts;
  for (auto _ : state) {
    parts.clear();
    size_t pos = 0;
    for (;;) {
      const size_t found = text.find(sep, pos);
      const size_t end = found == std::string::npos ? text.size() : found;
      if (end > pos) {
        parts.emplace_back(text, pos, end - pos);
      }
      if (found == std::string::npos) {
        break;
      }
      pos = found + sep.size();
    }
    benchmark::DoNotOptimize(parts.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ReplaceStr(benchmark::State& state) {
  const std::string& text = CsvText();
  for (auto _ : state) {
    std::string out = ReplaceStr(text, "gamma", "GAMMA-RAY");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_FindLoopReplace(benchmark::State& state) {
  const std::string& text = CsvText();
  const std::string src = "gamma";
  const std::string dst = "GAMMA-RAY";
  for (auto _ : state) {
    std::string out;
    size_t last = 0;
    for (size_t pos = text.find(src); pos != std::string::npos; pos = text.find(src, last)) {
      out.append(text, last, pos - last);
      out += dst;
      last = pos + src.size();
    }
    out.append(text, last, std::string::npos);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_SplitStr);
BENCHMARK(BM_FindLoopSplit);
BENCHMARK(BM_ReplaceStr);
BENCHMARK(BM_FindLoopReplace);

}  // namespace
}  // namespace bench
}  // namespace ZELT
