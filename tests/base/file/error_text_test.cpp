// SPDX-License-Identifier: Apache-2.0
// The error texts in the file helpers' lines come from the thread-safe strerror_r, never
// from strerror, whose text another thread may overwrite. This program replaces strerror
// with one that gives a poisoned text, so that a line built with it shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "file/file_util.h"
#include "file/internal/file_io.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace {
std::atomic<int> g_strerrorCalls{0};
}  // namespace

// Replaces the C library's strerror for the whole program, the file helpers included.
extern "C" char* strerror(int) {
  ++g_strerrorCalls;
  static char poisoned[] = "text another thread may overwrite";
  return poisoned;
}

namespace ZELT {
namespace {

TEST(ErrorTextTest, LinesTakeTheThreadSafeText) {
  test::TempDir dir;
  test::LogCapture log;
  std::string text;
  EXPECT_FALSE(LoadStringFromFile(dir.path(), text));
  int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(SaveStringToFd(fd, "abc"));
  close(fd);
  EXPECT_EQ(log.Texts(),
            (std::vector<std::string>{"read file failed!errno:21, err:Is a directory",
                                      "write file failed!errno:28, err:No space left on device"}));
  EXPECT_EQ(g_strerrorCalls.load(), 0);
}

// Each thread gets its own text, a known error number or not.
TEST(ErrorTextTest, TextPerThread) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 1000; ++i) {
        const int error = t % 2 == 0 ? ENOENT : 100000 + t;
        const std::string want =
            t % 2 == 0 ? "No such file or directory" : "Unknown error " + std::to_string(error);
        if (internal::ErrorText(error) != want) {
          ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace ZELT
