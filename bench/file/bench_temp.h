// SPDX-License-Identifier: Apache-2.0
// bench_temp.h
//
// Where the file benchmarks make their scratch files: TMPDIR, else the directory of the
// benchmark program (the build tree).
#ifndef ZELT_BENCH_FILE_BENCH_TEMP_H
#define ZELT_BENCH_FILE_BENCH_TEMP_H

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace ZELT {
namespace bench {

// A fresh directory named after prefix; the caller removes it.
inline std::string MakeScratchDir(const char* prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base;
  if (tmp != nullptr && tmp[0] != '\0') {
    base = tmp;
  } else {
    char exe[4097] = {0};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    base = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string("./x");
    base.resize(base.rfind('/') == 0 ? 1 : base.rfind('/'));
  }
  std::string tmpl = base + "/" + prefix + "_XXXXXX";
  if (mkdtemp(&tmpl[0]) == nullptr) {
    throw std::runtime_error("cannot make a scratch directory at " + tmpl);
  }
  return tmpl;
}

}  // namespace bench
}  // namespace ZELT

#endif  // ZELT_BENCH_FILE_BENCH_TEMP_H
