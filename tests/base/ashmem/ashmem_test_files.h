// SPDX-License-Identifier: Apache-2.0
// ashmem_test_files.h
//
// Files of a given kind of file system for the shared-memory tests, made where this machine
// allows, wherever the checkout lives and whatever /tmp or TMPDIR is:
//
//   std::string why;
//   int fd = test::MakeUnlinkedFile(test::FileSystem::TMPFS, 4096, why);
//   if (fd < 0) GTEST_SKIP() << why;
//
// A shared-memory file (any tmpfs) answers the sealing requests; a file anywhere else does not,
// which is what tells the two apart for the region functions.
#ifndef ZELT_TESTS_ASHMEM_ASHMEM_TEST_FILES_H
#define ZELT_TESTS_ASHMEM_ASHMEM_TEST_FILES_H

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace ZELT {
namespace test {

enum class FileSystem { TMPFS, NOT_TMPFS };

// The directory of this program: inside the build tree.
inline std::string ProgramDirectory() {
  char exe[4096] = {};
  ssize_t len = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  std::string path = len > 0 ? std::string(exe, static_cast<size_t>(len)) : std::string();
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// An open file of size bytes, already unlinked, in the first place that lies on the kind of
// file system asked for: TMPDIR, the build tree, the working directory, /var/tmp, /dev/shm,
// /tmp. -1 when none does or none can be written, with the reason in why.
inline int MakeUnlinkedFile(FileSystem kind, off_t size, std::string& why) {
  std::vector<std::string> places;
  if (const char* tmpdir = getenv("TMPDIR"); tmpdir != nullptr && *tmpdir != '\0') {
    places.emplace_back(tmpdir);
  }
  places.push_back(ProgramDirectory());
  for (const char* place : {".", "/var/tmp", "/dev/shm", "/tmp"}) {
    places.emplace_back(place);
  }
  const bool wantTmpfs = kind == FileSystem::TMPFS;
  for (const std::string& dir : places) {
    struct statfs fs = {};
    if (statfs(dir.c_str(), &fs) != 0 || (fs.f_type == TMPFS_MAGIC) != wantTmpfs) {
      continue;
    }
    std::string path = dir + "/ashmem_test_XXXXXX";
    int fd = mkostemp(&path[0], O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    unlink(path.c_str());
    // A file system other than tmpfs that answers the sealing requests all the same (hugetlbfs)
    // is no plain file either.
    if (ftruncate(fd, size) != 0 || (!wantTmpfs && fcntl(fd, F_GET_SEALS) >= 0)) {
      close(fd);
      continue;
    }
    return fd;
  }
  why = std::string("no writable directory on ") +
        (wantTmpfs ? "a tmpfs" : "a file system other than tmpfs") +
        " among TMPDIR, the build tree, the working directory, /var/tmp, /dev/shm and /tmp";
  return -1;
}

}  // namespace test
}  // namespace ZELT

#endif  // ZELT_TESTS_ASHMEM_ASHMEM_TEST_FILES_H
