// SPDX-License-Identifier: Apache-2.0
// Path splitting tables, the program's path, canonical paths and the tree walkers on real
// trees: nested and linked directories, dangling links, mode changes, and a file system
// that reports no entry types.
#include "file/directory_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "file/file_util.h"
#include "file/internal/test_hooks.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace ZELT {
namespace {

using test::LogCapture;
using test::MakeDir;
using test::MakeLink;
using test::ModeOf;
using test::TempDir;
using test::WriteBytes;

struct PathCase {
  std::string (*fn)(const std::string&);
  const char* name;
  const char* in;
  const char* want;
};

const PathCase kPathCases[] = {
    {ExtractFilePath, "ExtractFilePath", "/a/b/c.txt", "/a/b/"},
    {ExtractFilePath, "ExtractFilePath", "c.txt", ""},
    {ExtractFilePath, "ExtractFilePath", "/", "/"},
    {ExtractFilePath, "ExtractFilePath", "", ""},
    {ExtractFileName, "ExtractFileName", "/a/b/c.txt", "c.txt"},
    {ExtractFileName, "ExtractFileName", "c.txt", "c.txt"},
    {ExtractFileName, "ExtractFileName", "/a/b/", ""},
    {ExtractFileExt, "ExtractFileExt", "a.tar.gz", "gz"},
    {ExtractFileExt, "ExtractFileExt", "noext", ""},
    {ExtractFileExt, "ExtractFileExt", "file.", ""},
    {ExtractFileExt, "ExtractFileExt", ".profile", "profile"},
    {ExtractFileExt, "ExtractFileExt", "dir.d/file", "d/file"},
    {ExcludeTrailingPathDelimiter, "Exclude", "/a/b//", "/a/b/"},
    {ExcludeTrailingPathDelimiter, "Exclude", "/a/b", "/a/b"},
    {ExcludeTrailingPathDelimiter, "Exclude", "/", ""},
    {ExcludeTrailingPathDelimiter, "Exclude", "", ""},
    {IncludeTrailingPathDelimiter, "Include", "/a/b", "/a/b/"},
    {IncludeTrailingPathDelimiter, "Include", "/a/b/", "/a/b/"},
    {IncludeTrailingPathDelimiter, "Include", "a", "a/"},
    {IncludeTrailingPathDelimiter, "Include", "", ""},
};

TEST(PathSplitTest, Table) {
  for (const PathCase& c : kPathCases) {
    EXPECT_EQ(c.fn(c.in), c.want) << c.name << "(\"" << c.in << "\")";
  }
}

// Under qemu-user the emulator answers /proc/self/exe with the emulated program's path.
TEST(ProcPathTest, NamesThisProgram) {
  const std::string full = GetCurrentProcFullFileName();
  EXPECT_EQ(ExtractFileName(full), "file_tests");
  EXPECT_EQ(full[0], '/');
  const std::string dir = GetCurrentProcPath();
  EXPECT_EQ(dir + "file_tests", full);
}

class DirectoryTest : public ::testing::Test {
 protected:
  // root/
  //   x            3 bytes
  //   d/y          5 bytes
  //   d/e/         empty
  //   d/f/z        1 byte
  //   to_outside -> outside (a directory with one file)
  //   to_x       -> root/x
  void MakeTree() {
    root_ = dir_.Path("root");
    outside_ = dir_.Path("outside");
    MakeDir(root_);
    MakeDir(outside_);
    WriteBytes(outside_ + "/keep", "outside");
    WriteBytes(root_ + "/x", "xxx");
    MakeDir(root_ + "/d");
    WriteBytes(root_ + "/d/y", "yyyyy");
    MakeDir(root_ + "/d/e");
    MakeDir(root_ + "/d/f");
    WriteBytes(root_ + "/d/f/z", "z");
    MakeLink(outside_, root_ + "/to_outside");
    MakeLink(root_ + "/x", root_ + "/to_x");
  }
  std::vector<std::string> TreeFiles() const {
    std::vector<std::string> want = {root_ + "/x", root_ + "/d/y", root_ + "/d/f/z",
                                     root_ + "/to_outside", root_ + "/to_x"};
    std::sort(want.begin(), want.end());
    return want;
  }

  TempDir dir_;
  std::string root_;
  std::string outside_;
};

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(DirectoryTest, GetDirFilesListsFilesDepthFirst) {
  MakeTree();
  std::vector<std::string> files = {"already there"};
  GetDirFiles(root_, files);
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files[0], "already there");
  files.erase(files.begin());
  // Links are files (to_outside is not entered); directories are never listed.
  EXPECT_EQ(Sorted(files), TreeFiles());
  // Depth first: the files of d come together, those of d/f among them.
  auto first = std::find_if(files.begin(), files.end(),
                            [&](const std::string& f) { return f.rfind(root_ + "/d/", 0) == 0; });
  ASSERT_NE(first, files.end());
  EXPECT_TRUE(std::all_of(first, first + 2,
                          [&](const std::string& f) { return f.rfind(root_ + "/d/", 0) == 0; }));

  std::vector<std::string> withSlash;
  GetDirFiles(root_ + "/", withSlash);
  EXPECT_EQ(Sorted(withSlash), TreeFiles());

  std::vector<std::string> missing = {"kept"};
  GetDirFiles(dir_.Path("missing"), missing);
  EXPECT_EQ(missing, std::vector<std::string>{"kept"});
}

TEST_F(DirectoryTest, EmptyFolderAndSize) {
  MakeTree();
  EXPECT_FALSE(IsEmptyFolder(root_));
  // x 3 + d/y 5 + d/f/z 1 + to_x (its target, 3) + to_outside (the directory's own size).
  struct stat outsideStat;
  ASSERT_EQ(stat(outside_.c_str(), &outsideStat), 0);
  EXPECT_EQ(GetFolderSize(root_), 12u + static_cast<uint64_t>(outsideStat.st_size));

  const std::string emptyTree = dir_.Path("empty_tree");
  MakeDir(emptyTree);
  MakeDir(emptyTree + "/a");
  MakeDir(emptyTree + "/a/b");
  MakeDir(emptyTree + "/c");
  EXPECT_TRUE(IsEmptyFolder(emptyTree));
  EXPECT_EQ(GetFolderSize(emptyTree), 0u);
  EXPECT_TRUE(IsEmptyFolder(dir_.Path("missing")));
  EXPECT_EQ(GetFolderSize(dir_.Path("missing")), 0u);

  // A link is listed, so a tree holding only a link to a directory is not empty; a
  // dangling link adds nothing to the size.
  MakeLink(dir_.Path("nothing"), emptyTree + "/a/b/dangling");
  EXPECT_FALSE(IsEmptyFolder(emptyTree));
  EXPECT_EQ(GetFolderSize(emptyTree), 0u);

  const std::string sized = dir_.Path("sized");
  MakeDir(sized);
  MakeDir(sized + "/sub");
  WriteBytes(sized + "/three", "333");
  WriteBytes(sized + "/sub/five", "55555");
  EXPECT_EQ(GetFolderSize(sized), 8u);
}

// New directories get 0755: shown under a umask of 0, which would let 0777 through.
TEST_F(DirectoryTest, ForceCreateDirectoryMakes0755) {
  const mode_t previous = umask(0);
  const bool made = ForceCreateDirectory(dir_.Path("a/b/c"));
  umask(previous);
  EXPECT_TRUE(made);
  for (const char* rel : {"a", "a/b", "a/b/c"}) {
    EXPECT_EQ(ModeOf(dir_.Path(rel)), 0755u) << rel;
  }
}

TEST_F(DirectoryTest, ForceCreateDirectory) {
  const std::string deep = dir_.Path("a/b/c");
  EXPECT_TRUE(ForceCreateDirectory(deep));
  EXPECT_EQ(ModeOf(deep) & 0700, 0700u);
  EXPECT_TRUE(ForceCreateDirectory(deep));
  EXPECT_TRUE(ForceCreateDirectory(dir_.Path("a/b/c2/")));
  EXPECT_TRUE(FileExists(dir_.Path("a/b/c2")));
  EXPECT_FALSE(ForceCreateDirectory(""));

  WriteBytes(dir_.Path("plain"), "file");
  EXPECT_FALSE(ForceCreateDirectory(dir_.Path("plain/sub/more")));
  EXPECT_FALSE(FileExists(dir_.Path("plain/sub")));
}

TEST_F(DirectoryTest, ForceRemoveDirectoryRemovesLinksNotTargets) {
  MakeTree();
  EXPECT_TRUE(ForceRemoveDirectory(root_ + "/"));
  EXPECT_FALSE(FileExists(root_));
  EXPECT_EQ(test::ReadBytes(outside_ + "/keep"), "outside");
  EXPECT_FALSE(ForceRemoveDirectory(root_));
}

TEST_F(DirectoryTest, ForceRemoveDirectoryLeavesADanglingLink) {
  MakeDir(dir_.Path("t"));
  MakeDir(dir_.Path("t/sub"));
  WriteBytes(dir_.Path("t/sub/f"), "f");
  MakeLink(dir_.Path("nothing"), dir_.Path("t/sub/dangling"));
  EXPECT_FALSE(ForceRemoveDirectory(dir_.Path("t")));
  // The link is skipped, so its directory is not empty and stays; the file went.
  struct stat st;
  EXPECT_EQ(lstat(dir_.Path("t/sub/dangling").c_str(), &st), 0);
  EXPECT_FALSE(FileExists(dir_.Path("t/sub/f")));
}

TEST_F(DirectoryTest, RemoveFile) {
  EXPECT_TRUE(RemoveFile(dir_.Path("missing")));
  WriteBytes(dir_.Path("f"), "f");
  EXPECT_TRUE(RemoveFile(dir_.Path("f")));
  EXPECT_FALSE(FileExists(dir_.Path("f")));
  MakeDir(dir_.Path("empty"));
  EXPECT_TRUE(RemoveFile(dir_.Path("empty")));
  MakeDir(dir_.Path("full"));
  WriteBytes(dir_.Path("full/f"), "f");
  EXPECT_FALSE(RemoveFile(dir_.Path("full")));
}

TEST_F(DirectoryTest, ChangeModes) {
  MakeTree();
  const std::string file = root_ + "/x";
  EXPECT_TRUE(ChangeMode(file, 0600));
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_TRUE(ChangeModeFile(file, 0640));
  EXPECT_EQ(ModeOf(file), 0640u);
  EXPECT_FALSE(ChangeMode(dir_.Path("missing"), 0600));
  EXPECT_FALSE(ChangeModeFile(dir_.Path("missing"), 0600));
  EXPECT_FALSE(ChangeModeDirectory(dir_.Path("missing"), 0700));

  // Every file and directory of the tree, the top too; the links are not followed, so the
  // outside directory and its file keep their modes.
  const mode_t outsideMode = ModeOf(outside_);
  const mode_t keepMode = ModeOf(outside_ + "/keep");
  EXPECT_TRUE(ChangeModeDirectory(root_, 0710));
  for (const char* rel : {"", "/x", "/d", "/d/y", "/d/e", "/d/f", "/d/f/z"}) {
    EXPECT_EQ(ModeOf(root_ + rel), 0710u) << rel;
  }
  EXPECT_EQ(ModeOf(outside_), outsideMode);
  EXPECT_EQ(ModeOf(outside_ + "/keep"), keepMode);

  // A mode without read or search rights does not stop the walk: children go first. The
  // modes are read level by level, each directory given its search right back once seen,
  // since without it only root could look inside.
  EXPECT_TRUE(ChangeModeDirectory(root_ + "/", 0));
  for (const char* rel : {"", "/d", "/d/f"}) {
    EXPECT_EQ(ModeOf(root_ + rel), 0u) << rel;
    ASSERT_TRUE(ChangeMode(root_ + rel, 0700));
  }
  for (const char* rel : {"/x", "/d/y", "/d/e", "/d/f/z"}) {
    EXPECT_EQ(ModeOf(root_ + rel), 0u) << rel;
  }
}

// Links met inside the tree are not followed: their targets keep their modes, a file and
// a directory alike, and the walk still succeeds.
TEST_F(DirectoryTest, ChangeModeDirectoryLeavesLinkTargetsAlone) {
  const std::string root = dir_.Path("root");
  const std::string outside = dir_.Path("outside");
  MakeDir(root);
  MakeDir(root + "/sub");
  WriteBytes(root + "/f", "f");
  MakeDir(outside);
  MakeDir(outside + "/dir");
  WriteBytes(outside + "/secret", "secret");
  ASSERT_TRUE(ChangeMode(outside + "/secret", 0640));
  ASSERT_TRUE(ChangeMode(outside + "/dir", 0755));
  MakeLink(outside + "/secret", root + "/to_secret");
  MakeLink(outside + "/dir", root + "/sub/to_dir");
  LogCapture log;
  EXPECT_TRUE(ChangeModeDirectory(root, 0777));
  for (const char* rel : {"", "/f", "/sub"}) {
    EXPECT_EQ(ModeOf(root + rel), 0777u) << rel;
  }
  EXPECT_EQ(ModeOf(outside + "/secret"), 0640u);
  EXPECT_EQ(ModeOf(outside + "/dir"), 0755u);
  EXPECT_TRUE(log.Texts().empty());
}

// A top path that is itself a link is not walked into by the walkers that change a tree:
// they fail and leave the target as it was, with or without a trailing delimiter. The
// walkers that only look still follow it.
TEST_F(DirectoryTest, TopPathThatIsALinkIsNotChanged) {
  const std::string outside = dir_.Path("outside");
  MakeDir(outside);
  MakeDir(outside + "/sub");
  WriteBytes(outside + "/keep", "keep");
  ASSERT_TRUE(ChangeMode(outside + "/keep", 0640));
  ASSERT_TRUE(ChangeMode(outside, 0755));
  const std::string link = dir_.Path("link");
  MakeLink(outside, link);
  for (const std::string& path : {link, link + "/", link + "//"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(ChangeModeDirectory(path, 0700));
    EXPECT_EQ(ModeOf(outside), 0755u);
    EXPECT_EQ(ModeOf(outside + "/keep"), 0640u);
    EXPECT_FALSE(ForceRemoveDirectory(path));
    EXPECT_EQ(test::ReadBytes(outside + "/keep"), "keep");
    EXPECT_TRUE(FileExists(outside + "/sub"));
  }
  std::vector<std::string> files;
  GetDirFiles(link, files);
  EXPECT_EQ(files, std::vector<std::string>{link + "/keep"});
  EXPECT_EQ(GetFolderSize(link), 4u);
}

// Runs call on a thread of its own that, when it runs as root, has given up overriding
// file permissions (capabilities are per thread), so that permission checks apply as they
// do to any user. As another user it simply runs the call.
void RunWithPermissionChecks(const std::function<void()>& call) {
  std::thread thread([&] {
    if (geteuid() == 0) {
      struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
      struct __user_cap_data_struct data[2] = {};
      ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
      for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        data[cap / 32].effective &= ~(1u << (cap % 32));
      }
      ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
    }
    call();
  });
  thread.join();
}

// An entry in a directory that may be read but not searched is listed, but its mode cannot
// be changed: the call fails and says so, instead of taking the entry for absent.
TEST_F(DirectoryTest, ChangeModeDirectoryReportsAnEntryItCannotReach) {
  const std::string top = dir_.Path("t");
  MakeDir(top);
  MakeDir(top + "/d");
  WriteBytes(top + "/d/f", "f");
  ASSERT_TRUE(ChangeMode(top + "/d/f", 0600));
  ASSERT_TRUE(ChangeMode(top + "/d", 0600));  // read, no search
  LogCapture log;
  bool changed = true;
  RunWithPermissionChecks([&] { changed = ChangeModeDirectory(top, 0755); });
  EXPECT_FALSE(changed);
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"Failed to exec ChangeMode"});
  ASSERT_TRUE(ChangeMode(top + "/d", 0700));
  EXPECT_EQ(ModeOf(top + "/d/f"), 0600u);
}

// A subdirectory that cannot be opened keeps its mode and everything in it: the call fails,
// also when a subdirectory read after it is changed. The first one the directory reading
// gives is made unreadable, so that a later one would hide its failure.
TEST_F(DirectoryTest, ChangeModeDirectoryReportsASubdirectoryItCannotOpen) {
  const std::string top = dir_.Path("t");
  MakeDir(top);
  MakeDir(top + "/a");
  MakeDir(top + "/b");
  WriteBytes(top + "/a/f", "f");
  WriteBytes(top + "/b/f", "f");
  std::string first;
  DIR* listing = opendir(top.c_str());
  ASSERT_NE(listing, nullptr);
  while (const struct dirent* entry = readdir(listing)) {
    if (entry->d_name[0] != '.') {
      first = entry->d_name;
      break;
    }
  }
  closedir(listing);
  ASSERT_FALSE(first.empty());
  const std::string second = first == "a" ? "b" : "a";
  ASSERT_TRUE(ChangeMode(top + "/" + first, 0));
  bool changed = true;
  RunWithPermissionChecks([&] { changed = ChangeModeDirectory(top, 0700); });
  EXPECT_FALSE(changed);
  EXPECT_EQ(ModeOf(top + "/" + first), 0u);
  EXPECT_EQ(ModeOf(top + "/" + second), 0700u);
  EXPECT_EQ(ModeOf(top + "/" + second + "/f"), 0700u);
}

TEST_F(DirectoryTest, ChangeModeDirectorySkipsADanglingLink) {
  MakeDir(dir_.Path("t"));
  WriteBytes(dir_.Path("t/f"), "f");
  MakeLink(dir_.Path("nothing"), dir_.Path("t/dangling"));
  // A dangling link does not exist for access, so it is skipped and is no failure.
  LogCapture log;
  EXPECT_TRUE(ChangeModeDirectory(dir_.Path("t"), 0700));
  EXPECT_EQ(ModeOf(dir_.Path("t/f")), 0700u);
  EXPECT_TRUE(log.Texts().empty());
}

// Some file systems report no entry type (DT_UNKNOWN). Such a directory is still walked as
// a directory, and a link to a directory is still a link, in every walker.
class UnknownEntryTypeTest : public DirectoryTest {
 protected:
  void SetUp() override { internal::g_fileTestHooks.hideEntryTypes = true; }
  void TearDown() override { internal::g_fileTestHooks.hideEntryTypes = false; }
};

TEST_F(UnknownEntryTypeTest, EveryWalker) {
  MakeTree();
  std::vector<std::string> files;
  GetDirFiles(root_, files);
  EXPECT_EQ(Sorted(files), TreeFiles());
  EXPECT_FALSE(IsEmptyFolder(root_));
  struct stat outsideStat;
  ASSERT_EQ(stat(outside_.c_str(), &outsideStat), 0);
  EXPECT_EQ(GetFolderSize(root_), 12u + static_cast<uint64_t>(outsideStat.st_size));
  const mode_t keepMode = ModeOf(outside_ + "/keep");
  const mode_t outsideMode = ModeOf(outside_);
  EXPECT_TRUE(ChangeModeDirectory(root_, 0750));
  EXPECT_EQ(ModeOf(root_ + "/d/f/z"), 0750u);
  EXPECT_EQ(ModeOf(root_ + "/d/e"), 0750u);
  EXPECT_EQ(ModeOf(outside_), outsideMode);
  EXPECT_EQ(ModeOf(outside_ + "/keep"), keepMode);
  EXPECT_TRUE(ForceRemoveDirectory(root_));
  EXPECT_FALSE(FileExists(root_));
  EXPECT_EQ(test::ReadBytes(outside_ + "/keep"), "outside");

  const std::string emptyTree = dir_.Path("empty_tree");
  MakeDir(emptyTree);
  MakeDir(emptyTree + "/a");
  EXPECT_TRUE(IsEmptyFolder(emptyTree));
}

// PathToRealPath accepts at most 4095 bytes; the padding "./" keeps the resolved path short.
std::string PaddedPath(const std::string& dir, const std::string& name, size_t length) {
  std::string path = dir + "/";
  const size_t fixed = path.size() + name.size();
  size_t pad = length - fixed;
  if (pad % 2 == 1) {
    path += "/";
    --pad;
  }
  for (size_t i = 0; i < pad / 2; ++i) {
    path += "./";
  }
  return path + name;
}

// A tree far deeper than any path can name: root/top.txt, then kDeepLevels directories
// of long names, a file at the bottom. Made and unmade relative to descriptors, a few at
// a time, since no path reaches the bottom.
class DeepTreeTest : public DirectoryTest {
 protected:
  static constexpr int kDeepLevels = 8000;
  const std::string kName = std::string(100, 'n');

  void SetUp() override {
    // The walk holds one descriptor per level it enters.
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit_), 0);
    struct rlimit raised = limit_;
    raised.rlim_cur = std::max<rlim_t>(limit_.rlim_cur, std::min<rlim_t>(limit_.rlim_max, 20000));
    if (raised.rlim_cur < kDeepLevels + 100) {
      GTEST_SKIP() << "too few descriptors for the deep tree";
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    root_ = dir_.Path("root");
    MakeDir(root_);
    WriteBytes(root_ + "/top.txt", "top");
    int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < kDeepLevels && fd >= 0; ++i) {
      ASSERT_EQ(mkdirat(fd, kName.c_str(), 0755), 0);
      int child = openat(fd, kName.c_str(), O_RDONLY | O_DIRECTORY);
      close(fd);
      fd = child;
    }
    ASSERT_GE(fd, 0);
    int file = openat(fd, "deep.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    close(file);
    close(fd);
  }
  void TearDown() override {
    // Pull each level up into root until none is left.
    int top = open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    for (int child = -1; top >= 0 && (child = openat(top, kName.c_str(), O_RDONLY)) >= 0;) {
      (void)unlinkat(child, "deep.txt", 0);
      const bool more = renameat(child, kName.c_str(), top, "next") == 0;
      close(child);
      (void)unlinkat(top, kName.c_str(), AT_REMOVEDIR);
      if (!more || renameat(top, "next", top, kName.c_str()) != 0) {
        break;
      }
    }
    if (top >= 0) {
      close(top);
    }
    (void)setrlimit(RLIMIT_NOFILE, &limit_);
  }

  // Runs the call on a thread with a small stack, as a worker thread may have.
  static void OnSmallStack(const std::function<void()>& call) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
      (*static_cast<const std::function<void()>*>(arg))();
      return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&call)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
  }

  struct rlimit limit_ = {};
};

// The walkers go no deeper than a path can name (under 4096 bytes): what lies below is a
// directory that cannot be opened, and the walk's depth, so its stack, stays bounded.
TEST_F(DeepTreeTest, WalkersStopWherePathsEnd) {
  std::vector<std::string> files;
  OnSmallStack([&] { GetDirFiles(root_, files); });
  EXPECT_EQ(files, std::vector<std::string>{root_ + "/top.txt"});
  uint64_t size = 0;
  OnSmallStack([&] { size = GetFolderSize(root_); });
  EXPECT_EQ(size, 3u);
  bool empty = true;
  OnSmallStack([&] { empty = IsEmptyFolder(root_); });
  EXPECT_FALSE(empty);
  bool changed = true;
  OnSmallStack([&] { changed = ChangeModeDirectory(root_, 0700); });
  EXPECT_FALSE(changed);
  bool removed = true;
  OnSmallStack([&] { removed = ForceRemoveDirectory(root_); });
  EXPECT_FALSE(removed);
  EXPECT_TRUE(FileExists(root_ + "/" + kName));
}

// Makes directories of 200-byte names below root, the last one sized so that its path is
// length bytes. Returns its descriptor and sets path.
int MakeChain(const std::string& root, size_t length, std::string& path) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  path = root;
  while (fd >= 0 && path.size() < length) {
    const std::string name(std::min<size_t>(200, length - path.size() - 1), 'p');
    if (mkdirat(fd, name.c_str(), 0755) != 0) {
      close(fd);
      return -1;
    }
    int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = child;
    path += "/" + name;
  }
  return fd;
}

// One length rule for every entry: a path of 4095 bytes names it, one of 4096 does not. A
// directory of 4095 bytes is entered and one of 4096 is not; a file of 4095 bytes is
// measured, re-moded and removed, one of 4096 is listed (its name is only text) but not
// measured, and re-moding or removing it fails.
TEST_F(DirectoryTest, WalkersActOnPathsUpTo4095Bytes) {
  for (size_t length : {4095u, 4096u}) {
    SCOPED_TRACE(length);
    const std::string root = dir_.Path("dirs" + std::to_string(length));
    MakeDir(root);
    std::string path;
    int fd = MakeChain(root, length, path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(path.size(), length);
    close(openat(fd, "f", O_WRONLY | O_CREAT, 0644));
    std::vector<std::string> files;
    GetDirFiles(root, files);
    if (length < 4096) {
      // Entered: its file is listed, but its own path is too long to be removed.
      EXPECT_EQ(files, std::vector<std::string>{path + "/f"});
      EXPECT_FALSE(ForceRemoveDirectory(root));
      ASSERT_EQ(unlinkat(fd, "f", 0), 0);
      EXPECT_TRUE(ForceRemoveDirectory(root));
    } else {
      EXPECT_TRUE(files.empty());
      EXPECT_TRUE(IsEmptyFolder(root));
      EXPECT_FALSE(ForceRemoveDirectory(root));
    }
    close(fd);
  }

  for (size_t length : {4095u, 4096u}) {
    SCOPED_TRACE("file " + std::to_string(length));
    const std::string root = dir_.Path("files" + std::to_string(length));
    MakeDir(root);
    std::string path;
    int fd = MakeChain(root, 4000, path);
    ASSERT_GE(fd, 0);
    const std::string name(length - path.size() - 1, 'f');
    int file = openat(fd, name.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(file, "abc", 3), 3);
    close(file);
    ASSERT_EQ(fchmodat(fd, name.c_str(), 0644, 0), 0);
    std::vector<std::string> files;
    GetDirFiles(root, files);
    EXPECT_EQ(files, std::vector<std::string>{path + "/" + name});
    EXPECT_FALSE(IsEmptyFolder(root));
    LogCapture log;
    struct stat st;
    if (length < 4096) {
      EXPECT_EQ(GetFolderSize(root), 3u);
      EXPECT_TRUE(ChangeModeDirectory(root, 0700));
      ASSERT_EQ(fstatat(fd, name.c_str(), &st, 0), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      EXPECT_TRUE(log.Texts().empty());
      EXPECT_TRUE(ForceRemoveDirectory(root));
      EXPECT_FALSE(FileExists(root));
    } else {
      EXPECT_EQ(GetFolderSize(root), 0u);
      EXPECT_FALSE(ChangeModeDirectory(root, 0700));
      ASSERT_EQ(fstatat(fd, name.c_str(), &st, 0), 0);
      EXPECT_EQ(st.st_mode & 07777, 0644u);
      EXPECT_EQ(log.Texts(), std::vector<std::string>{"Failed to exec ChangeMode"});
      EXPECT_FALSE(ForceRemoveDirectory(root));
      EXPECT_EQ(fstatat(fd, name.c_str(), &st, 0), 0);
    }
    close(fd);
  }
}

TEST_F(DirectoryTest, PathToRealPath) {
  WriteBytes(dir_.Path("target"), "t");
  MakeLink(dir_.Path("target"), dir_.Path("link"));
  LogCapture log;
  std::string out = "kept";

  const std::string at4095 = PaddedPath(dir_.path(), "link", 4095);
  ASSERT_EQ(at4095.size(), 4095u);
  EXPECT_TRUE(PathToRealPath(at4095, out));
  EXPECT_EQ(out, dir_.Path("target"));
  EXPECT_TRUE(log.Texts().empty());

  out = "kept";
  const std::string at4096 = PaddedPath(dir_.path(), "link", 4096);
  ASSERT_EQ(at4096.size(), 4096u);
  EXPECT_FALSE(PathToRealPath(at4096, out));
  EXPECT_FALSE(PathToRealPath("", out));
  EXPECT_FALSE(PathToRealPath(dir_.Path("missing/x"), out));
  EXPECT_EQ(out, "kept");
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{"path len is error, the len is: [4096]",
                                                   "path is empty!", "path to realpath error"}));

  // Dot segments go, in the test's own directory: no fixed path such as /tmp need exist.
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(dir_.path().c_str(), resolved), nullptr);
  const std::string name = dir_.path().substr(dir_.path().rfind('/') + 1);
  EXPECT_TRUE(PathToRealPath(dir_.path() + "/../" + name + "/./", out));
  EXPECT_EQ(out, resolved);
}

int FailReMode(int, mode_t) {
  errno = EPERM;
  return -1;
}

// Every line of the directory and path helpers, failure by failure: its level, its label
// and its exact text (a private argument shows as "<private>").
TEST_F(DirectoryTest, EveryLineWithItsLevel) {
  WriteBytes(dir_.Path("file"), "f");
  const std::string longFileDir = dir_.Path("long");
  MakeDir(longFileDir);
  std::string chain;
  int fd = MakeChain(longFileDir, 4000, chain);
  ASSERT_GE(fd, 0);
  close(openat(fd, std::string(4096 - chain.size() - 1, 'f').c_str(), O_WRONLY | O_CREAT, 0644));
  close(fd);
  static std::string toRemove;
  toRemove = dir_.Path("file");
  const std::string emptyDir = dir_.Path("empty");
  MakeDir(emptyDir);
  const std::string subDirTop = dir_.Path("with_sub");
  MakeDir(subDirTop);
  MakeDir(subDirTop + "/sub");

  const int E = static_cast<int>(TarnviewDFX::TarnLogLevel::ERROR);
  using Lines = std::vector<std::pair<int, std::string>>;
  struct Case {
    const char* failure;
    std::function<void()> provoke;
    Lines lines;
  };
  std::string out;
  const Case kCases[] = {
      {"GetCurrentProcFullFileName: link",
       [] {
         internal::g_fileTestHooks.readLinkCall = [](const char*, char*, size_t) -> ssize_t {
           errno = EACCES;
           return -1;
         };
         GetCurrentProcFullFileName();
       },
       {{E, "Get proc name failed, ret is: -1!"}}},
      {"ChangeModeDirectory: entry",
       [&] { ChangeModeDirectory(longFileDir, 0755); },
       {{E, "Failed to exec ChangeMode"}}},
      {"ChangeModeDirectory: top",
       [&] {
         internal::g_fileTestHooks.fchmodCall = FailReMode;
         ChangeModeDirectory(emptyDir, 0755);
       },
       {{E, "Failed to exec ChangeMode"}}},
      {"ChangeModeDirectory: subdirectory, then top",
       [&] {
         internal::g_fileTestHooks.fchmodCall = FailReMode;
         ChangeModeDirectory(subDirTop, 0755);
       },
       {{E, "Failed to exec ChangeMode"}, {E, "Failed to exec ChangeMode"}}},
      {"PathToRealPath: empty", [&] { PathToRealPath("", out); }, {{E, "path is empty!"}}},
      {"PathToRealPath: length",
       [&] { PathToRealPath(std::string(4096, 'a'), out); },
       {{E, "path len is error, the len is: [4096]"}}},
      {"PathToRealPath: resolve",
       [&] { PathToRealPath(dir_.Path("missing"), out); },
       {{E, "path to realpath error"}}},
      {"PathToRealPath: check",
       [&] {
         internal::g_fileTestHooks.afterResolve = [](const char*) { unlink(toRemove.c_str()); };
         PathToRealPath(toRemove, out);
       },
       {{E, "check realpath (<private>) error"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.failure);
    LogCapture log;
    c.provoke();
    internal::g_fileTestHooks = internal::FileTestHooks();
    Lines got;
    for (const auto& line : log.Lines()) {
      got.emplace_back(static_cast<int>(line.level), line.text);
      EXPECT_EQ(line.tag, "utils_base");
      EXPECT_EQ(line.domain, 0xD003D00u);
      EXPECT_EQ(line.type, 3);
    }
    EXPECT_EQ(got, c.lines);
  }
  // The resolved path is kept when its check fails.
  EXPECT_EQ(out, toRemove);
}

}  // namespace
}  // namespace ZELT
