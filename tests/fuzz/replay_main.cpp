// SPDX-License-Identifier: Apache-2.0
// Replays a fuzz corpus through a fuzz target's entry point, without libFuzzer: every file
// of the directory given is one input, in name order. A target stops the program on a
// broken expectation, so the test passes when every input has run; an empty or missing
// corpus fails it, so that a corpus that went missing is noticed.
// 64-bit inode numbers also on 32-bit targets: without it readdir fails with EOVERFLOW on
// file systems whose inode numbers do not fit in 32 bits.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    std::fprintf(stderr, "cannot open corpus %s\n", dir.c_str());
    return 1;
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = readdir(d)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  const int readError = errno;
  closedir(d);
  if (readError != 0) {
    std::fprintf(stderr, "cannot read corpus %s: %s\n", dir.c_str(), std::strerror(readError));
    return 1;
  }
  std::sort(names.begin(), names.end());

  if (LLVMFuzzerInitialize != nullptr) {
    LLVMFuzzerInitialize(&argc, &argv);
  }
  size_t inputs = 0;
  for (const std::string& name : names) {
    std::ifstream file(dir + "/" + name, std::ios::binary);
    if (!file) {
      continue;  // a subdirectory
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    // An exact-size copy, as libFuzzer hands inputs over: a read past it is an ASan report.
    std::vector<uint8_t> input(bytes.begin(), bytes.end());
    auto* data = input.empty() ? nullptr : new uint8_t[input.size()];
    std::copy(input.begin(), input.end(), data);
    LLVMFuzzerTestOneInput(data, input.size());
    delete[] data;
    ++inputs;
  }
  std::printf("%zu inputs of %s replayed\n", inputs, dir.c_str());
  return inputs != 0 ? 0 : 1;
}
