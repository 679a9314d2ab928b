// SPDX-License-Identifier: Apache-2.0
// check.h
//
// What every example uses to check its own results: CHECK(condition) prints the failed
// condition with its line and counts it; an example returns ExitCode() from main, so a
// wrong result makes it exit non-zero. ScratchDir() makes a private directory under
// TMPDIR (or the current directory) and RemoveScratchDir() removes it.
#ifndef VARNEL_EXAMPLES_CHECK_H
#define VARNEL_EXAMPLES_CHECK_H

#include <cstdio>
#include <cstdlib>
#include <string>

#include "file/directory_util.h"

namespace example {

inline int& Failures() {
  static int failures = 0;
  return failures;
}

inline int ExitCode() {
  if (Failures() != 0) {
    std::fprintf(stderr, "%d check(s) failed\n", Failures());
    return 1;
  }
  return 0;
}

inline std::string ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : ".") +
                        "/varnel-example-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  return pattern;
}

inline void RemoveScratchDir(const std::string& dir) { ZELT::ForceRemoveDirectory(dir); }

}  // namespace example

#define CHECK(condition)                                                              \
  do {                                                                                \
    if (!(condition)) {                                                               \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++example::Failures();                                                          \
    }                                                                                 \
  } while (0)

#endif  // VARNEL_EXAMPLES_CHECK_H
