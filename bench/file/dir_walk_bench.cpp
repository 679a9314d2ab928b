// SPDX-License-Identifier: Apache-2.0
// GetDirFiles and ForceRemoveDirectory over a tree of 100,000 files in 1,000 directories
// against std::filesystem's recursive_directory_iterator and remove_all in the same run.
// The listing walks one tree made once; each removal gets a fresh tree, made outside the
// timed part.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_temp.h"
#include "file/directory_util.h"

namespace {

// Counting the root and the 10 top directories, a tree holds 1,011 directories, so a full removal
// deletes 101,011 entries.
constexpr int kTopDirs = 10;
constexpr int kLeafDirsPerTop = 100;
constexpr int kFilesPerLeaf = 100;

// root/aN/bMM/fKK: 10 x 100 leaf directories of 100 empty files each.
void MakeTree(const std::string& root) {
  mkdir(root.c_str(), 0755);
  for (int a = 0; a < kTopDirs; ++a) {
    const std::string top = root + "/a" + std::to_string(a);
    mkdir(top.c_str(), 0755);
    for (int b = 0; b < kLeafDirsPerTop; ++b) {
      const std::string leaf = top + "/b" + std::to_string(b);
      mkdir(leaf.c_str(), 0755);
      // Creating files relative to the leaf's descriptor saves resolving the whole path again for
      // each of its 100 files.
      int dirFd = open(leaf.c_str(), O_RDONLY | O_DIRECTORY);
      for (int f = 0; f < kFilesPerLeaf; ++f) {
        close(openat(dirFd, ("f" + std::to_string(f)).c_str(), O_WRONLY | O_CREAT, 0644));
      }
      close(dirFd);
    }
  }
}

// Owns the scratch directory for the whole process. The listed tree and the path for removal are
// siblings in it, so removing one leaves the other intact.
class Scratch {
 public:
  // The first call builds the listed tree, so callers reach it before their timing loop. A removal
  // benchmark run alone pays for that setup too.
  static const Scratch& Get() {
    static Scratch scratch;
    return scratch;
  }
  const std::string& ListTree() const { return listTree_; }
  // Only names a path, the same one on each call; TimeRemoval creates the tree there.
  std::string NewTreePath() const { return dir_ + "/removed"; }

 private:
  Scratch() {
    dir_ = ZELT::bench::MakeScratchDir("varnel_walk_bench");
    listTree_ = dir_ + "/listed";
    MakeTree(listTree_);
  }
  ~Scratch() {
    // With an error code, a failed removal is reported in ec instead of thrown out of the
    // destructor, which would end the process.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
  std::string listTree_;
};

void BM_GetDirFiles(benchmark::State& state) {
  const std::string& root = Scratch::Get().ListTree();
  size_t count = 0;
  for (auto _ : state) {
    std::vector<std::string> files;
    ZELT::GetDirFiles(root, files);
    count = files.size();
    benchmark::DoNotOptimize(files.data());
  }
  state.counters["files"] = static_cast<double>(count);
}

void BM_RecursiveDirectoryIterator(benchmark::State& state) {
  const std::string& root = Scratch::Get().ListTree();
  size_t count = 0;
  for (auto _ : state) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      // The iterator also yields the 1,010 directories below the root; without this test the count
      // would be 101,010, not 100,000.
      if (!entry.is_directory()) {
        files.push_back(entry.path().string());
      }
    }
    count = files.size();
    benchmark::DoNotOptimize(files.data());
  }
  state.counters["files"] = static_cast<double>(count);
}

// Times one removal of a fresh tree by remover.
template <typename Remover>
void TimeRemoval(benchmark::State& state, Remover remover) {
  const std::string root = Scratch::Get().NewTreePath();
  for (auto _ : state) {
    state.PauseTiming();
    MakeTree(root);
    // Flushes the new tree while the clock is stopped, so that writing it back does not overlap
    // the timed removal.
    sync();
    state.ResumeTiming();
    benchmark::DoNotOptimize(remover(root));
  }
}

void BM_ForceRemoveDirectory(benchmark::State& state) {
  TimeRemoval(state, [](const std::string& root) { return ZELT::ForceRemoveDirectory(root); });
}

void BM_FilesystemRemoveAll(benchmark::State& state) {
  TimeRemoval(state, [](const std::string& root) { return std::filesystem::remove_all(root); });
}

BENCHMARK(BM_GetDirFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecursiveDirectoryIterator)
    ->Name("BM_GetDirFiles/vs_filesystem")
    ->Unit(benchmark::kMillisecond);
// One fixed iteration keeps the library from repeating the removal to fill its minimum time, as
// each repeat needs another untimed tree.
BENCHMARK(BM_ForceRemoveDirectory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FilesystemRemoveAll)
    ->Name("BM_ForceRemoveDirectory/vs_filesystem")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
BENCHMARK_MAIN();
