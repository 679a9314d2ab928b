// SPDX-License-Identifier: Apache-2.0
// SplitStr and ReplaceStr on 1 MiB of text beside the loops a competent user would write
// for the same result: std::string_view searches by one character and by a string, and a
// replace loop that reserves its result first.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "text/string_util.h"

namespace ZELT {
namespace bench {
namespace {

// Fields of varied length joined by sep, about 1 MiB.
std::string MakeFields(const char* sep) {
  static const char* const words[] = {"alpha",   "be",   "gamma delta",    "",
                                      "epsilon", "zeta", "eta theta iota", "k",
                                      "lambda",  "mu nu"};
  std::string t;
  for (size_t i = 0; t.size() < (1u << 20); ++i) {
    t += words[i % 10];
    t += sep;
  }
  return t;
}

const std::string& CommaText() {
  static const std::string text = MakeFields(",");
  return text;
}

const std::string& ColonsText() {
  static const std::string text = MakeFields("::");
  return text;
}

const std::string& SplitText(const std::string& sep) {
  return sep.size() == 1 ? CommaText() : ColonsText();
}

void BM_SplitStr(benchmark::State& state, const std::string& sep) {
  const std::string& text = SplitText(sep);
  std::vector<std::string> parts;
  for (auto _ : state) {
    SplitStr(text, sep, parts, false, false);
    benchmark::DoNotOptimize(parts.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The same parts (empty ones dropped) through std::string_view::find, by the separator's
// one character or by the separator as a string.
void BM_ViewSplit(benchmark::State& state, const std::string& sep, bool byChar) {
  const std::string& text = SplitText(sep);
  std::vector<std::string> parts;
  for (auto _ : state) {
    parts.clear();
    const std::string_view view(text);
    size_t pos = 0;
    for (;;) {
      const size_t found = byChar ? view.find(sep[0], pos) : view.find(sep, pos);
      const size_t end = found == std::string_view::npos ? view.size() : found;
      if (end > pos) {
        parts.emplace_back(view.substr(pos, end - pos));
      }
      if (found == std::string_view::npos) {
        break;
      }
      pos = found + sep.size();
    }
    benchmark::DoNotOptimize(parts.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ReplaceStr(benchmark::State& state) {
  const std::string& text = CommaText();
  for (auto _ : state) {
    std::string out = ReplaceStr(text, "gamma", "GAMMA-RAY");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ViewReplace(benchmark::State& state) {
  const std::string& text = CommaText();
  const std::string_view src = "gamma";
  const std::string_view dst = "GAMMA-RAY";
  for (auto _ : state) {
    const std::string_view view(text);
    std::string out;
    out.reserve(text.size());
    size_t last = 0;
    for (size_t pos = view.find(src); pos != std::string_view::npos; pos = view.find(src, last)) {
      out.append(view.substr(last, pos - last));
      out.append(dst);
      last = pos + src.size();
    }
    out.append(view.substr(last));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

const std::string ONE_CHAR = ",";
const std::string TWO_CHARS = "::";

// Each baseline carries the name of the benchmark it is compared with plus "/vs_<baseline>"
// (the convention scripts/bench pairs them by).
BENCHMARK_CAPTURE(BM_SplitStr, char_sep, ONE_CHAR);
BENCHMARK_CAPTURE(BM_ViewSplit, x, ONE_CHAR, true)->Name("BM_SplitStr/char_sep/vs_view_find_char");
BENCHMARK_CAPTURE(BM_ViewSplit, x, ONE_CHAR, false)->Name("BM_SplitStr/char_sep/vs_view_find_str");
BENCHMARK_CAPTURE(BM_SplitStr, str_sep, TWO_CHARS);
BENCHMARK_CAPTURE(BM_ViewSplit, x, TWO_CHARS, false)->Name("BM_SplitStr/str_sep/vs_view_find_str");
BENCHMARK(BM_ReplaceStr);
BENCHMARK(BM_ViewReplace)->Name("BM_ReplaceStr/vs_view_reserve");

}  // namespace
}  // namespace bench
}  // namespace ZELT
