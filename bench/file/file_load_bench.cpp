// SPDX-License-Identifier: Apache-2.0
// Whole-file loads of a cached 32 MiB file and a 4 KiB file against three baselines in the
// same run: one read() into a buffer sized by fstat (the copy limit: no zero fill, no
// growth), the same into a zero-filled std::string (a plain load into a string), and
// std::ifstream with rdbuf (what a user would write). Every call fills a fresh
// output, as a caller that keeps the result does.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_temp.h"
#include "file/file_util.h"

namespace {

// The two files, made once in a temporary directory and removed at exit.
class LoadFiles {
 public:
  static const LoadFiles& Get() {
    static LoadFiles files;
    return files;
  }
  const std::string& Path(int64_t size) const { return size > 4096 ? big_ : small_; }

 private:
  LoadFiles() {
    dir_ = ZELT::bench::MakeScratchDir("varnel_file_bench");
    big_ = dir_ + "/big";
    small_ = dir_ + "/small";
    Make(big_, 32 << 20);
    Make(small_, 4096);
  }
  ~LoadFiles() {
    unlink(big_.c_str());
    unlink(small_.c_str());
    rmdir(dir_.c_str());
  }
  static void Make(const std::string& path, size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
      bytes[i] = static_cast<char>('a' + (i * 7919) % 26);
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    // Read once, so that every run finds it cached.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream sink;
    sink << in.rdbuf();
  }
  std::string dir_;
  std::string big_;
  std::string small_;
};

void BM_LoadStringFromFile(benchmark::State& state) {
  const std::string& path = LoadFiles::Get().Path(state.range(0));
  for (auto _ : state) {
    std::string content;
    benchmark::DoNotOptimize(ZELT::LoadStringFromFile(path, content));
    benchmark::DoNotOptimize(content.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_LoadBufferFromFile(benchmark::State& state) {
  const std::string& path = LoadFiles::Get().Path(state.range(0));
  for (auto _ : state) {
    std::vector<char> content;
    benchmark::DoNotOptimize(ZELT::LoadBufferFromFile(path, content));
    benchmark::DoNotOptimize(content.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The baseline for the path loaders: open, fstat, one read, close.
void BM_SingleReadPath(benchmark::State& state) {
  const std::string& path = LoadFiles::Get().Path(state.range(0));
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    fstat(fd, &st);
    std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(st.st_size)]);
    benchmark::DoNotOptimize(read(fd, buffer.get(), static_cast<size_t>(st.st_size)));
    close(fd);
    benchmark::DoNotOptimize(buffer.get());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// What a plain load into a std::string costs: open, fstat, a zero-filled string of the
// file's size, one read, close. The string's zero fill is part of it, as in any load into
// a std::string or std::vector before C++23.
void BM_ZeroFilledStringRead(benchmark::State& state) {
  const std::string& path = LoadFiles::Get().Path(state.range(0));
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    fstat(fd, &st);
    std::string content(static_cast<size_t>(st.st_size), '\0');
    benchmark::DoNotOptimize(read(fd, &content[0], content.size()));
    close(fd);
    benchmark::DoNotOptimize(content.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_IfstreamRdbuf(benchmark::State& state) {
  const std::string& path = LoadFiles::Get().Path(state.range(0));
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    std::string content = out.str();
    benchmark::DoNotOptimize(content.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_LoadStringFromFd(benchmark::State& state) {
  const std::string& path = LoadFiles::Get().Path(state.range(0));
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  for (auto _ : state) {
    std::string content;
    benchmark::DoNotOptimize(ZELT::LoadStringFromFd(fd, content));
    benchmark::DoNotOptimize(content.data());
  }
  close(fd);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The baseline for the descriptor loader: fstat and one read from offset 0.
void BM_SingleReadFd(benchmark::State& state) {
  const std::string& path = LoadFiles::Get().Path(state.range(0));
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  for (auto _ : state) {
    struct stat st;
    fstat(fd, &st);
    std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(st.st_size)]);
    benchmark::DoNotOptimize(pread(fd, buffer.get(), static_cast<size_t>(st.st_size), 0));
    benchmark::DoNotOptimize(buffer.get());
  }
  close(fd);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

#define FILE_SIZES Arg(4096)->Arg(32 << 20)
// Each loader is paired with its baselines by name ("<ours>/vs_<baseline>"), the form
// scripts/bench reads.
BENCHMARK(BM_LoadStringFromFile)->FILE_SIZES;
BENCHMARK(BM_SingleReadPath)->Name("BM_LoadStringFromFile/vs_read")->FILE_SIZES;
BENCHMARK(BM_ZeroFilledStringRead)->Name("BM_LoadStringFromFile/vs_zeroread")->FILE_SIZES;
BENCHMARK(BM_IfstreamRdbuf)->Name("BM_LoadStringFromFile/vs_ifstream")->FILE_SIZES;
BENCHMARK(BM_LoadBufferFromFile)->FILE_SIZES;
BENCHMARK(BM_SingleReadPath)->Name("BM_LoadBufferFromFile/vs_read")->FILE_SIZES;
BENCHMARK(BM_ZeroFilledStringRead)->Name("BM_LoadBufferFromFile/vs_zeroread")->FILE_SIZES;
BENCHMARK(BM_IfstreamRdbuf)->Name("BM_LoadBufferFromFile/vs_ifstream")->FILE_SIZES;
BENCHMARK(BM_LoadStringFromFd)->FILE_SIZES;
BENCHMARK(BM_SingleReadFd)->Name("BM_LoadStringFromFd/vs_read")->FILE_SIZES;

}  // namespace
