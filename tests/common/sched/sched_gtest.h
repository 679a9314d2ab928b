// SPDX-License-Identifier: Apache-2.0
// sched_gtest.h
//
// What every schedule test does with the scheduler, for GoogleTest programs: pick the bound,
// explore, print how many schedules took how long, and check the result.
//
//   sched::Options options = sched::OptionsForCase(plan.maxBound);
//   sched::ExploreAndCheck(plan.name, [&] { return std::make_unique<MyCase>(plan); }, options);
#ifndef ZELT_TESTS_SCHED_SCHED_GTEST_H
#define ZELT_TESTS_SCHED_SCHED_GTEST_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sched.h"

namespace ZELT {
namespace sched {

// The options from the environment, with a case's own bound (0: none): a case whose schedules
// grow too fast keeps it unless VARNEL_SCHED_PREEMPTIONS asks for another.
inline Options OptionsForCase(int maxBound) {
  Options options = OptionsFromEnvironment();
  if (maxBound != 0 && options.maxPreemptions > maxBound &&
      std::getenv("VARNEL_SCHED_PREEMPTIONS") == nullptr) {
    options.maxPreemptions = maxBound;
  }
  return options;
}

// Explores every schedule of the case, prints the count and the time, and records the count.
// Every schedule must end right; a program run against a fault compiled back in
// (VARNEL_SCHED_EXPECT_FAILURE=1) must instead find a failing one, and prints it.
inline void ExploreAndCheck(const std::string& name, const CaseFactory& make,
                            const Options& options) {
  const auto start = std::chrono::steady_clock::now();
  const Result result = Explore(make, options);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  std::printf("[ sched    ] %s: %zu schedules, %d preemptions, %lld ms\n", name.c_str(),
              result.schedules, options.maxPreemptions, static_cast<long long>(ms));
  testing::Test::RecordProperty("schedules", static_cast<int>(result.schedules));
  if (ExpectFailure()) {
    EXPECT_TRUE(result.failed) << "no schedule shows the fault compiled in";
    std::fprintf(stderr, "%s", result.report.c_str());
    return;
  }
  EXPECT_TRUE(result.ok()) << result.report;
}

}  // namespace sched
}  // namespace ZELT

#endif  // ZELT_TESTS_SCHED_SCHED_GTEST_H
