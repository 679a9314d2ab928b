// SPDX-License-Identifier: Apache-2.0
// Tree walkers against a directory entry swapped for a symbolic link to a directory outside
// the tree. The swap is forced into the window between reading the entry and opening it
// (through the walkers' test hook), once per walker, and is also raced by a thread for as
// long as a removal runs. A file entry is swapped for a link to an outside file or
// directory in the window between reading it and re-moding or removing it. Nothing outside
// the tree may be listed, measured, re-moded or removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "file/directory_util.h"
#include "file/file_util.h"
#include "file/internal/test_hooks.h"
#include "temp_dir.h"

namespace ZELT {
namespace {

using test::MakeDir;
using test::MakeLink;
using test::ModeOf;
using test::TempDir;
using test::WriteBytes;

const std::string kOutsideBytes(1000, 'o');

// root/sub/{a,b} inside; outside/{o1,o2} outside; scratch/link -> outside, ready to be
// exchanged with root/sub.
class SwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.Path("root");
    outside_ = dir_.Path("outside");
    MakeDir(root_);
    MakeDir(root_ + "/sub");
    WriteBytes(root_ + "/sub/a", "a");
    WriteBytes(root_ + "/sub/b", "b");
    MakeDir(outside_);
    WriteBytes(outside_ + "/o1", kOutsideBytes);
    WriteBytes(outside_ + "/o2", kOutsideBytes);
    MakeDir(dir_.Path("scratch"));
    MakeLink(outside_, dir_.Path("scratch/link"));
    swapLink_ = dir_.Path("scratch/link");
    swapped_ = false;
    internal::g_fileTestHooks.beforeDescend = [](int dirFd, const char* name) {
      if (!swapped_ && std::string(name) == "sub") {
        swapped_ = renameat2(dirFd, name, AT_FDCWD, swapLink_.c_str(), RENAME_EXCHANGE) == 0;
      }
    };
  }
  void TearDown() override { internal::g_fileTestHooks = internal::FileTestHooks(); }

  void ExpectOutsideUntouched() {
    EXPECT_EQ(test::ReadBytes(outside_ + "/o1"), kOutsideBytes);
    EXPECT_EQ(test::ReadBytes(outside_ + "/o2"), kOutsideBytes);
    EXPECT_EQ(ModeOf(outside_ + "/o1"), 0644u & ~GetUmask());
    EXPECT_EQ(ModeOf(outside_), 0755u & ~GetUmask());
  }
  static mode_t GetUmask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
  }

  TempDir dir_;
  std::string root_;
  std::string outside_;
  static std::string swapLink_;
  static bool swapped_;
};
std::string SwapTest::swapLink_;
bool SwapTest::swapped_ = false;

TEST_F(SwapTest, GetDirFilesDoesNotFollow) {
  std::vector<std::string> files;
  GetDirFiles(root_, files);
  ASSERT_TRUE(swapped_);
  EXPECT_EQ(files, std::vector<std::string>{});
  ExpectOutsideUntouched();
}

TEST_F(SwapTest, GetFolderSizeDoesNotFollow) {
  EXPECT_EQ(GetFolderSize(root_), 0u);
  ASSERT_TRUE(swapped_);
}

TEST_F(SwapTest, IsEmptyFolderDoesNotFollow) {
  EXPECT_TRUE(IsEmptyFolder(root_));
  ASSERT_TRUE(swapped_);
}

TEST_F(SwapTest, ChangeModeDirectoryDoesNotFollow) {
  // The entry that was a directory cannot be opened as one any more: that subtree fails.
  EXPECT_FALSE(ChangeModeDirectory(root_, 0700));
  ASSERT_TRUE(swapped_);
  ExpectOutsideUntouched();
  EXPECT_EQ(ModeOf(root_), 0700u);
}

TEST_F(SwapTest, ForceRemoveDirectoryDoesNotFollow) {
  EXPECT_FALSE(ForceRemoveDirectory(root_));
  ASSERT_TRUE(swapped_);
  ExpectOutsideUntouched();
}

// The file root/sub/a becomes a link to an outside file or directory just before the walker
// re-modes or removes it: the link is skipped or removed as a link, and what it points to
// stays as it was.
TEST_F(SwapTest, FileSwappedForALinkIsNotFollowed) {
  internal::g_fileTestHooks.beforeDescend = nullptr;
  internal::g_fileTestHooks.beforeEntryChange = [](int dirFd, const char* name) {
    if (!swapped_ && std::string(name) == "a") {
      swapped_ = renameat2(dirFd, name, AT_FDCWD, swapLink_.c_str(), RENAME_EXCHANGE) == 0;
    }
  };
  for (const std::string& target : {outside_, outside_ + "/o1"}) {
    for (bool remove : {false, true}) {
      SCOPED_TRACE(target + (remove ? " remove" : " re-mode"));
      std::error_code ec;
      std::filesystem::remove_all(root_, ec);
      std::filesystem::remove(swapLink_, ec);
      MakeDir(root_);
      MakeDir(root_ + "/sub");
      WriteBytes(root_ + "/sub/a", "a");
      WriteBytes(root_ + "/sub/b", "b");
      MakeLink(target, swapLink_);
      swapped_ = false;
      if (remove) {
        EXPECT_TRUE(ForceRemoveDirectory(root_));
      } else {
        EXPECT_TRUE(ChangeModeDirectory(root_, 0777));
        EXPECT_EQ(ModeOf(root_ + "/sub/b"), 0777u);
      }
      ASSERT_TRUE(swapped_);
      ExpectOutsideUntouched();
    }
  }
}

// The top directory becomes a link to the outside just before its own mode is changed:
// the directory that was walked gets the mode, the outside keeps its own.
TEST_F(SwapTest, TopSwappedForALinkIsNotFollowed) {
  internal::g_fileTestHooks.beforeDescend = nullptr;
  internal::g_fileTestHooks.beforeEntryChange = [](int dirFd, const char* name) {
    if (!swapped_ && dirFd == AT_FDCWD) {
      swapped_ = renameat2(AT_FDCWD, name, AT_FDCWD, swapLink_.c_str(), RENAME_EXCHANGE) == 0;
    }
  };
  EXPECT_TRUE(ChangeModeDirectory(root_, 0700));
  ASSERT_TRUE(swapped_);
  ExpectOutsideUntouched();
  EXPECT_EQ(ModeOf(swapLink_), 0700u);  // where the walked directory went
}

// A thread keeps exchanging subdirectories of the tree with links to the outside directory
// while the tree is removed. Whatever the interleaving, the outside survives.
TEST(WalkerRaceTest, ForceRemoveDirectoryNeverLeavesTheTree) {
  TempDir dir;
  const std::string outside = dir.Path("outside");
  MakeDir(outside);
  constexpr int kOutsideFiles = 16;
  for (int i = 0; i < kOutsideFiles; ++i) {
    WriteBytes(outside + "/o" + std::to_string(i), "outside");
  }
  const std::string scratch = dir.Path("scratch");
  MakeDir(scratch);
  constexpr int kSubdirs = 8;
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    const std::string root = dir.Path("root");
    MakeDir(root);
    std::vector<std::string> subs;
    std::vector<std::string> links;
    for (int i = 0; i < kSubdirs; ++i) {
      subs.push_back(root + "/sub" + std::to_string(i));
      links.push_back(scratch + "/link" + std::to_string(i));
      MakeDir(subs.back());
      MakeDir(subs.back() + "/nested");
      for (int f = 0; f < 8; ++f) {
        WriteBytes(subs.back() + "/f" + std::to_string(f), "in");
        WriteBytes(subs.back() + "/nested/f" + std::to_string(f), "in");
      }
      MakeLink(outside, links.back());
    }
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        for (int i = 0; i < kSubdirs; ++i) {
          (void)renameat2(AT_FDCWD, subs[i].c_str(), AT_FDCWD, links[i].c_str(), RENAME_EXCHANGE);
        }
      }
    });
    (void)ForceRemoveDirectory(root);
    stop = true;
    swapper.join();
    for (int i = 0; i < kOutsideFiles; ++i) {
      ASSERT_TRUE(FileExists(outside + "/o" + std::to_string(i))) << "round " << round;
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    for (const std::string& link : links) {
      std::filesystem::remove_all(link, ec);
    }
  }
}

}  // namespace
}  // namespace ZELT
