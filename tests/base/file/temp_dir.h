// SPDX-License-Identifier: Apache-2.0
// temp_dir.h
//
// Fixtures for the file tests: a fresh directory under TMPDIR (or, without it, beside the
// test program) that removes itself with everything in it, and small helpers that make
// files without the code under test.
//
//   TempDir dir;
//   WriteBytes(dir.Path("a.txt"), "abc");
//   MakeSparse(dir.Path("big"), 33554432);
#ifndef ZELT_TESTS_BASE_FILE_TEMP_DIR_H
#define ZELT_TESTS_BASE_FILE_TEMP_DIR_H

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace ZELT {
namespace test {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = Base() + "/varnel_file_test_XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr) {
      throw std::runtime_error("mkdtemp failed under " + Base());
    }
    char resolved[PATH_MAX];
    path_ = realpath(tmpl.c_str(), resolved) != nullptr ? resolved : tmpl;
  }
  ~TempDir() {
    MakeRemovable(path_);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  // Where temporary directories go: TMPDIR, else the directory of the test program.
  static std::string Base() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && tmp[0] != '\0') {
      return tmp;
    }
    char exe[PATH_MAX] = {0};
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    std::string dir = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string(".");
    const size_t slash = dir.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string(".") : dir.substr(0, slash);
  }

  // Tests change modes; give every directory back its owner's rights so that removal
  // works also without root.
  static void MakeRemovable(const std::string& dir) {
    if (chmod(dir.c_str(), 0700) != 0) {
      return;
    }
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
      return;
    }
    while (const struct dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") {
        continue;
      }
      std::string child = dir + "/" + name;
      struct stat st;
      if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        MakeRemovable(child);
      }
    }
    closedir(d);
  }

  std::string path_;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file of the given length made of one hole: cheap at any size.
inline void MakeSparse(const std::string& path, off_t length) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ftruncate(fd, length) != 0) {
    throw std::runtime_error("cannot make " + path);
  }
  close(fd);
}

inline void MakeDir(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0) {
    throw std::runtime_error("cannot mkdir " + path);
  }
}

inline void MakeLink(const std::string& target, const std::string& path) {
  if (symlink(target.c_str(), path.c_str()) != 0) {
    throw std::runtime_error("cannot link " + path);
  }
}

inline mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : static_cast<mode_t>(-1);
}

}  // namespace test
}  // namespace ZELT

#endif  // ZELT_TESTS_BASE_FILE_TEMP_DIR_H
