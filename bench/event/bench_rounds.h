// bench_rounds.h
//
// Runs each benchmark next to its baselines in interleaved rounds, keeps one figure per metric
// and round, and prints medians and the median ratio of two metrics with its min-max: on
// machines that drift within a minute, only ratios within a round mean anything.
//
//   bench::AddRound("lateness/ours/1ms", round, [](benchmark::State& s) { ... });
//   bench::Record("p99/ours/1ms", round, p99Us);          // inside the benchmark
//   bench::PrintRatio("p99 ours / bare", "p99/ours/1ms", "p99/bare/1ms");
#ifndef ZELT_BENCH_EVENT_BENCH_ROUNDS_H
#define ZELT_BENCH_EVENT_BENCH_ROUNDS_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench {

inline std::map<std::string, std::map<int, double>>& Results() {
  static std::map<std::string, std::map<int, double>> results;
  return results;
}

// The last call of a round wins: Google Benchmark may call a function more than once to size
// its iterations, and the final call is the measured one.
inline void Record(const std::string& metric, int round, double value) {
  Results()[metric][round] = value;
}

inline double Median(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

inline bool Has(const std::string& metric) { return Results().count(metric) != 0; }

inline void PrintMedian(const std::string& label, const std::string& metric, const char* unit) {
  if (!Has(metric)) {
    return;
  }
  std::vector<double> values;
  for (const auto& r : Results()[metric]) {
    values.push_back(r.second);
  }
  auto mm = std::minmax_element(values.begin(), values.end());
  std::printf("  %-44s %12.2f %s  (min %.2f, max %.2f, %zu rounds)\n", label.c_str(),
              Median(values), unit, *mm.first, *mm.second, values.size());
}

// Ratio num/den taken within each round, then the median over the rounds.
inline void PrintRatio(const std::string& label, const std::string& num, const std::string& den) {
  if (!Has(num) || !Has(den)) {
    return;
  }
  std::vector<double> ratios;
  for (const auto& r : Results()[num]) {
    auto d = Results()[den].find(r.first);
    if (d != Results()[den].end() && d->second != 0) {
      ratios.push_back(r.second / d->second);
    }
  }
  if (ratios.empty()) {
    return;
  }
  auto mm = std::minmax_element(ratios.begin(), ratios.end());
  std::printf("  %-44s %12.3f x  (min %.3f, max %.3f)\n", label.c_str(), Median(ratios), *mm.first,
              *mm.second);
}

using Body = std::function<void(benchmark::State&, int round)>;

// Registers `rounds` rounds of the given benchmarks, interleaved: a1 b1 c1 a2 b2 c2 ...
inline void AddRounds(int rounds, const std::vector<std::pair<std::string, Body>>& bodies,
                      const std::function<void(benchmark::internal::Benchmark*)>& setup) {
  for (int round = 0; round < rounds; ++round) {
    for (const auto& body : bodies) {
      Body f = body.second;
      auto* b =
          benchmark::RegisterBenchmark((body.first + "/round:" + std::to_string(round)).c_str(),
                                       [f, round](benchmark::State& s) { f(s, round); });
      setup(b);
    }
  }
}

}  // namespace bench

#endif  // ZELT_BENCH_EVENT_BENCH_ROUNDS_H
