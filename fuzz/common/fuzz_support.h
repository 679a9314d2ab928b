// SPDX-License-Identifier: Apache-2.0
// fuzz_support.h
//
// What every fuzz target shares: a check that stops the run and names the expectation that
// broke, and a quiet log. The targets drive the failure paths all the time, and each of
// those logs a line: written to stderr they would cost more than the code under test.
#ifndef ZELT_FUZZ_COMMON_FUZZ_SUPPORT_H
#define ZELT_FUZZ_COMMON_FUZZ_SUPPORT_H

#include <cstdio>
#include <cstdlib>

#include "log/tarn_log.h"

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      abort();                                                                 \
    }                                                                          \
  } while (0)

namespace ZELT {
namespace fuzz {

// No line reaches stderr and no sink receives one. (The service still formats each line
// before it looks at its outputs.)
inline void QuietLog() {
  using TarnviewDFX::TarnLog;
  TarnLog::SetStderrEnabled(false);
  TarnLog::SetLevel(TarnviewDFX::TarnLogLevel::ERROR);
  TarnLog::SetSink({});
}

}  // namespace fuzz
}  // namespace ZELT

#endif  // ZELT_FUZZ_COMMON_FUZZ_SUPPORT_H
