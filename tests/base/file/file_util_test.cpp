// SPDX-License-Identifier: Apache-2.0
// Whole-file loads and saves on real files in a fresh directory per test: the 32 MiB limit
// with every loader, lengths that do not fit 32 bits, pipes and FIFOs, kernel nodes, full
// disks, read errors, and the exact log lines.
#include "file/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "file/internal/test_hooks.h"
#include "log_capture.h"
#include "temp_dir.h"
#include "test_gate.h"

namespace ZELT {
namespace {

using TarnviewDFX::TarnLogLevel;
using test::LogCapture;
using test::TempDir;
using test::WriteBytes;

constexpr off_t kLimit = 33554432;
const char kLengthAtLimitPlusOne[] = "invalid file length(33554433)!";
const char kNodeLengthAtLimitPlusOne[] = "LoadBufferFromNodeFile invalid file length(33554433)!";
const char kWriteFailed[] = "write content to file failed!file:<private>, content:<private>";

class FileUtilTest : public ::testing::Test {
 protected:
  void TearDown() override { internal::g_fileTestHooks = internal::FileTestHooks(); }
  TempDir dir_;
  LogCapture log_;
};

// ---------------------------------------------------------------------------------------
// Every loader by path, so one table drives the size limit and the fallback reads. The
// line logged one byte past the limit, and whether the output is then left as it was or
// emptied, depend on whether the loader had a length to check: a measured length above
// the limit, or a read to end of file where there is none (a FIFO, or a length that does
// not fit 32 bits; LoadBufferFromFile then hands over to the node reader).
struct Loader {
  const char* name;
  // Loads path into out (as bytes) after out's current bytes where the loader appends.
  std::function<bool(const std::string& path, std::string& out)> load;
  const char* measuredLine;
  bool measuredKeepsOutput;
  const char* unmeasuredLine;
  bool unmeasuredKeepsOutput;
};

bool ViaVector(bool (*fn)(const std::string&, std::vector<char>&), const std::string& path,
               std::string& out) {
  std::vector<char> bytes(out.begin(), out.end());
  bool ok = fn(path, bytes);
  out.assign(bytes.begin(), bytes.end());
  return ok;
}

bool ViaFd(bool (*fn)(int, std::string&), const std::string& path, std::string& out) {
  // Non-blocking, so that opening a FIFO does not wait for its writer.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    return false;
  }
  bool ok = fn(fd, out);
  close(fd);
  return ok;
}

const Loader kLoaders[] = {
    {"LoadStringFromFile",
     [](const std::string& p, std::string& o) { return LoadStringFromFile(p, o); },
     kLengthAtLimitPlusOne, true, kLengthAtLimitPlusOne, true},
    {"LoadStringFromFd",
     [](const std::string& p, std::string& o) { return ViaFd(LoadStringFromFd, p, o); },
     kLengthAtLimitPlusOne, true, kLengthAtLimitPlusOne, true},
    {"LoadStringFromFdToFile",
     [](const std::string& p, std::string& o) { return ViaFd(LoadStringFromFdToFile, p, o); },
     kLengthAtLimitPlusOne, true, kLengthAtLimitPlusOne, true},
    {"LoadBufferFromFile",
     [](const std::string& p, std::string& o) { return ViaVector(LoadBufferFromFile, p, o); },
     kLengthAtLimitPlusOne, true, kNodeLengthAtLimitPlusOne, false},
    {"LoadBufferFromNodeFile",
     [](const std::string& p, std::string& o) { return ViaVector(LoadBufferFromNodeFile, p, o); },
     kNodeLengthAtLimitPlusOne, false, kNodeLengthAtLimitPlusOne, false},
};

// Exactly 32 MiB loads with every loader; one byte more fails with the length line.
TEST_F(FileUtilTest, SizeLimitWithEveryLoader) {
  const std::string atLimit = dir_.Path("at_limit");
  const std::string overLimit = dir_.Path("over_limit");
  test::MakeSparse(atLimit, kLimit);
  test::MakeSparse(overLimit, kLimit + 1);
  for (const Loader& loader : kLoaders) {
    SCOPED_TRACE(loader.name);
    std::string out;
    EXPECT_TRUE(loader.load(atLimit, out));
    EXPECT_EQ(out.size(), static_cast<size_t>(kLimit));
    EXPECT_EQ(out.find_first_not_of('\0'), std::string::npos);

    log_.Clear();
    out = "kept";
    EXPECT_FALSE(loader.load(overLimit, out));
    EXPECT_EQ(out, loader.measuredKeepsOutput ? "kept" : "");
    EXPECT_TRUE(log_.Contains(loader.measuredLine));
  }
}

// Counts the bytes the helpers read, through the read stand-in.
std::atomic<size_t> g_bytesRead{0};
ssize_t CountingRead(int fd, void* buffer, size_t count) {
  ssize_t n = read(fd, buffer, count);
  if (n > 0) {
    g_bytesRead += static_cast<size_t>(n);
  }
  return n;
}

// A length that does not fit the signed 32-bit value: taken modulo 2^32 it would say 10
// bytes (or a negative count) and a load would "succeed" with a fraction of the file. Each
// loader refuses it with the line a read to end of file would give one byte past the limit,
// but without reading (or allocating) anything first: the length is known.
TEST_F(FileUtilTest, LengthBeyond32BitsIsRefusedUnread) {
  g_bytesRead = 0;
  internal::g_fileTestHooks.readCall = CountingRead;
  const off_t kSizes[] = {(off_t{1} << 32) + 10, (off_t{1} << 31) + 5};
  for (off_t size : kSizes) {
    const std::string path = dir_.Path("huge");
    test::MakeSparse(path, size);
    for (const Loader& loader : kLoaders) {
      SCOPED_TRACE(std::string(loader.name) + " size " + std::to_string(size));
      log_.Clear();
      std::string out = "kept";
      EXPECT_FALSE(loader.load(path, out));
      EXPECT_TRUE(log_.Contains(loader.unmeasuredLine));
      EXPECT_EQ(out, loader.unmeasuredKeepsOutput ? "kept" : "");
      EXPECT_EQ(g_bytesRead.load(), 0u);
    }
  }
}

// A file with no end (/dev/zero reports a length of 0 or none) is read to end of file: each
// loader by path stops one byte past the limit instead of taking memory without bound.
TEST_F(FileUtilTest, EndlessFileStopsAtTheLimit) {
  struct stat st;
  if (stat("/dev/zero", &st) != 0 || !S_ISCHR(st.st_mode)) {
    GTEST_SKIP() << "no /dev/zero here";
  }
  struct Case {
    const char* name;
    std::function<bool(std::string&)> load;
    std::vector<std::string> lines;
    const char* after;
  };
  const Case kCases[] = {
      {"LoadStringFromFile",
       [](std::string& o) { return LoadStringFromFile("/dev/zero", o); },
       {kLengthAtLimitPlusOne},
       "kept"},
      {"LoadStringFromFdToFile",
       [](std::string& o) { return ViaFd(LoadStringFromFdToFile, "/dev/zero", o); },
       {kLengthAtLimitPlusOne, "LoadStringFromFd get string from file failed!"},
       "kept"},
      {"LoadBufferFromFile",
       [](std::string& o) { return ViaVector(LoadBufferFromFile, "/dev/zero", o); },
       {kLengthAtLimitPlusOne},
       "kept"},
      {"LoadBufferFromNodeFile",
       [](std::string& o) { return ViaVector(LoadBufferFromNodeFile, "/dev/zero", o); },
       {kNodeLengthAtLimitPlusOne},
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    std::string out = "kept";
    EXPECT_FALSE(c.load(out));
    EXPECT_EQ(out, c.after);
    EXPECT_EQ(log_.Texts(), c.lines);
  }
}

// ---------------------------------------------------------------------------------------
TEST_F(FileUtilTest, LoadStringFromFileExactBytes) {
  const std::string path = dir_.Path("text");
  const std::string bytes("line1\r\nline2\n\0\xff tail", 20);
  WriteBytes(path, bytes);
  std::string content = "previous";
  EXPECT_TRUE(LoadStringFromFile(path, content));
  EXPECT_EQ(content, bytes);
  EXPECT_TRUE(log_.Texts().empty());
}

TEST_F(FileUtilTest, EmptyFileWithEveryLoader) {
  const std::string path = dir_.Path("empty");
  WriteBytes(path, "");
  std::string text = "previous";
  EXPECT_TRUE(LoadStringFromFile(path, text));
  EXPECT_EQ(text, "");

  // The descriptor loader leaves the content as it was for an empty file.
  text = "previous";
  int fd = open(path.c_str(), O_RDONLY);
  EXPECT_TRUE(LoadStringFromFd(fd, text));
  EXPECT_EQ(text, "previous");
  close(fd);

  std::vector<char> bytes = {'x'};
  EXPECT_TRUE(LoadBufferFromFile(path, bytes));
  EXPECT_TRUE(bytes.empty());

  bytes = {'x'};
  EXPECT_TRUE(LoadBufferFromNodeFile(path, bytes));
  EXPECT_EQ(bytes, std::vector<char>{'x'});
}

TEST_F(FileUtilTest, MissingFileLogsPerLoader) {
  const std::string path = dir_.Path("missing");
  std::string text = "kept";
  EXPECT_FALSE(LoadStringFromFile(path, text));
  EXPECT_EQ(text, "kept");
  // The one public path of the file helpers.
  EXPECT_EQ(log_.Texts(), std::vector<std::string>{"open file failed! filePath:" + path});

  log_.Clear();
  std::vector<char> bytes = {'k'};
  EXPECT_FALSE(LoadBufferFromFile(path, bytes));
  EXPECT_EQ(bytes, std::vector<char>{'k'});
  EXPECT_EQ(log_.Texts(), std::vector<std::string>{"open file failed! filePath:<private>"});

  log_.Clear();
  EXPECT_FALSE(LoadBufferFromNodeFile(path, bytes));
  EXPECT_EQ(bytes, std::vector<char>{'k'});
  EXPECT_EQ(log_.Texts(),
            (std::vector<std::string>{"path to realpath error",
                                      "filePath to realPath failed! filePath:<private>"}));
}

// A read error is a failure, never data: a loop that takes the error value for a byte
// (0xFF) would go on until the limit, or take it for end of file.
TEST_F(FileUtilTest, ReadErrorIsAFailure) {
  struct ErrorCase {
    const char* what;
    std::string path;
    const char* line;
  };
  const ErrorCase kCases[] = {
      // Reading one's own memory at address 0 fails with EIO; it has no length either.
      {"mem", "/proc/self/mem", "read file failed!errno:5, err:Input/output error"},
      // A directory opens for reading, but read() says EISDIR.
      {"directory", dir_.path(), "read file failed!errno:21, err:Is a directory"},
  };
  for (const ErrorCase& c : kCases) {
    SCOPED_TRACE(c.what);
    log_.Clear();
    std::string text = "kept";
    EXPECT_FALSE(LoadStringFromFile(c.path, text));
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(log_.Texts(), std::vector<std::string>{c.line});
    log_.Clear();
    std::vector<char> bytes = {'k'};
    EXPECT_FALSE(LoadBufferFromNodeFile(c.path, bytes));
    EXPECT_EQ(bytes, std::vector<char>{'k'});
    EXPECT_EQ(log_.Texts(), std::vector<std::string>{c.line});
  }
}

// ---------------------------------------------------------------------------------------
TEST_F(FileUtilTest, LoadStringFromFdReadsFromStartAndLeavesOffsetAtEnd) {
  const std::string path = dir_.Path("fd");
  WriteBytes(path, "0123456789");
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 4, SEEK_SET), 4);
  std::string content = "previous content that is longer";
  EXPECT_TRUE(LoadStringFromFd(fd, content));
  EXPECT_EQ(content, "0123456789");
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 10);
  close(fd);
}

TEST_F(FileUtilTest, DescriptorsBelowOneAreRefused) {
  std::string content = "kept";
  EXPECT_FALSE(LoadStringFromFd(0, content));
  EXPECT_FALSE(LoadStringFromFd(-1, content));
  EXPECT_EQ(content, "kept");
  EXPECT_FALSE(SaveStringToFd(0, "never written to stdin"));
  EXPECT_EQ(log_.Texts(),
            (std::vector<std::string>{"invalid fd:0", "invalid fd:-1", "invalid fd:0"}));

  log_.Clear();
  EXPECT_EQ(GetFileNameByFd(0), "");
  EXPECT_EQ(GetFileNameByFd(-1), "");
  EXPECT_TRUE(log_.Texts().empty());
  EXPECT_FALSE(LoadStringFromFdToFile(-1, content));
  EXPECT_EQ(log_.Texts(), std::vector<std::string>{"LoadStringFromFd get file name by fd failed!"});
}

TEST_F(FileUtilTest, GetFileNameByFd) {
  const std::string path = dir_.Path("named");
  WriteBytes(path, "x");
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(GetFileNameByFd(fd), path);
  close(fd);
  EXPECT_EQ(GetFileNameByFd(fd), "");
  EXPECT_EQ(log_.Texts(), std::vector<std::string>{"Get fileName failed, ret is: -1!"});
}

// A pipe cannot seek, so it is read through the descriptor itself (its link target,
// "pipe:[inode]", is no file to open by name): what is queued, while the writer stays.
TEST_F(FileUtilTest, PipeThroughTheDescriptorFunctions) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_TRUE(SaveStringToFd(fds[1], "through a pipe"));
  char got[32] = {0};
  EXPECT_EQ(read(fds[0], got, sizeof(got)), 14);
  EXPECT_STREQ(got, "through a pipe");

  const std::string name = GetFileNameByFd(fds[0]);
  EXPECT_EQ(name.rfind("pipe:[", 0), 0u) << name;
  EXPECT_TRUE(SaveStringToFd(fds[1], "queued"));
  std::string content = "kept";
  log_.Clear();
  EXPECT_TRUE(LoadStringFromFd(fds[0], content));
  EXPECT_EQ(content, "queued");
  EXPECT_TRUE(log_.Texts().empty());

  // A short write is a failure: a non-blocking pipe takes only what fits.
  ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  int capacity = fcntl(fds[1], F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  log_.Clear();
  const std::string big(static_cast<size_t>(capacity) * 2, 'p');
  EXPECT_FALSE(SaveStringToFd(fds[1], big));
  EXPECT_EQ(log_.Texts(),
            std::vector<std::string>{"the length write to file is not equal to fileLength!len:" +
                                     std::to_string(capacity) +
                                     ", fileLen:" + std::to_string(big.size())});
  close(fds[0]);
  close(fds[1]);
}

// ---------------------------------------------------------------------------------------
TEST_F(FileUtilTest, SaveTruncatesOrAppends) {
  const std::string path = dir_.Path("saved");
  EXPECT_TRUE(SaveStringToFile(path, "first"));
  EXPECT_TRUE(SaveStringToFile(path, "+more", false));
  EXPECT_EQ(test::ReadBytes(path), "first+more");
  EXPECT_TRUE(SaveStringToFile(path, "new", true));
  EXPECT_EQ(test::ReadBytes(path), "new");

  EXPECT_TRUE(SaveBufferToFile(path, {'b', '\0', 'c'}, true));
  EXPECT_TRUE(SaveBufferToFile(path, {'d'}, false));
  EXPECT_EQ(test::ReadBytes(path), std::string("b\0cd", 4));
  EXPECT_TRUE(log_.Texts().empty());
}

TEST_F(FileUtilTest, SaveEmptyContentTouchesNothing) {
  const std::string path = dir_.Path("never");
  EXPECT_TRUE(SaveStringToFile(path, ""));
  EXPECT_TRUE(SaveBufferToFile(path, {}));
  EXPECT_TRUE(SaveStringToFd(1, ""));
  EXPECT_FALSE(FileExists(path));
  auto lines = log_.Lines();
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.level, TarnLogLevel::INFO);
    EXPECT_EQ(line.text, "content is empty, no need to save!");
    EXPECT_EQ(line.tag, "utils_base");
    EXPECT_EQ(line.domain, 0xD003D00u);
  }
}

TEST_F(FileUtilTest, SaveOpenFailure) {
  const std::string path = dir_.Path("no/such/dir");
  EXPECT_FALSE(SaveStringToFile(path, "x"));
  EXPECT_FALSE(SaveBufferToFile(path, {'x'}, true));
  EXPECT_FALSE(SaveBufferToFile(path, {'x'}, false));
  EXPECT_EQ(log_.Texts(),
            (std::vector<std::string>{"open file failed! filePath:<private>",
                                      "open file failed! filePath:<private>, mode:<private>",
                                      "open file failed! filePath:<private>, mode:<private>"}));
}

// A save whose bytes did not reach the file reports it, small content (which a buffered
// stream would only fail to flush at close) and large alike.
class FullDiskTest : public FileUtilTest {
 protected:
  void SetUp() override {
    mountPoint_ = dir_.Path("tmpfs");
    test::MakeDir(mountPoint_);
    if (mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, "size=64k") == 0) {
      mounted_ = true;
      // Fill it, so that even one byte does not fit.
      int fd = open((mountPoint_ + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
      std::vector<char> block(4096, 'z');
      while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
      }
      close(fd);
    }
  }
  void TearDown() override {
    if (mounted_) {
      umount2(mountPoint_.c_str(), MNT_DETACH);
    }
  }
  // The full places to save into: /dev/full always, a full tmpfs where we may mount one.
  std::vector<std::string> Targets() const {
    std::vector<std::string> targets = {"/dev/full"};
    if (mounted_) {
      targets.push_back(mountPoint_ + "/new_file");
    }
    return targets;
  }
  std::string mountPoint_;
  bool mounted_ = false;
};

TEST_F(FullDiskTest, SaveReportsAFullDisk) {
  if (!mounted_) {
    std::cout << "no tmpfs could be mounted here; /dev/full only\n";
  }
  const std::string kContents[] = {"abc", std::string(256 * 1024, 'L')};
  for (const std::string& target : Targets()) {
    for (const std::string& content : kContents) {
      for (bool truncated : {true, false}) {
        SCOPED_TRACE(target + " size " + std::to_string(content.size()) +
                     (truncated ? " truncate" : " append"));
        log_.Clear();
        EXPECT_FALSE(SaveStringToFile(target, content, truncated));
        EXPECT_FALSE(
            SaveBufferToFile(target, std::vector<char>(content.begin(), content.end()), truncated));
        EXPECT_EQ(log_.Texts(), (std::vector<std::string>{kWriteFailed, kWriteFailed}));
      }
    }
  }
  int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  log_.Clear();
  EXPECT_FALSE(SaveStringToFd(fd, "abc"));
  EXPECT_EQ(log_.Texts(),
            std::vector<std::string>{"write file failed!errno:28, err:No space left on device"});
  close(fd);
}

// ---------------------------------------------------------------------------------------
TEST_F(FileUtilTest, LoadBufferFromFileExactBytes) {
  const std::string path = dir_.Path("bin");
  const std::string bytes("\0\1\2\xfe\xff\r\n", 7);
  WriteBytes(path, bytes);
  std::vector<char> out(100, 'x');
  EXPECT_TRUE(LoadBufferFromFile(path, out));
  EXPECT_EQ(std::string(out.begin(), out.end()), bytes);
}

// A file cut short between measuring and reading fails, and the output is left as it was,
// rather than the measured length with zero bytes for what was missing.
TEST_F(FileUtilTest, LoadBufferFromFileThatShrinksFails) {
  static std::string path;
  path = dir_.Path("shrinks");
  WriteBytes(path, "0123456789");
  internal::g_fileTestHooks.afterMeasure = [](const char*) {
    ASSERT_EQ(truncate(path.c_str(), 3), 0);
  };
  std::vector<char> out = {'k'};
  bool ok = LoadBufferFromFile(path, out);
  internal::g_fileTestHooks.afterMeasure = nullptr;
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, std::vector<char>{'k'});
  EXPECT_EQ(log_.Texts(),
            std::vector<std::string>{
                "the length read from file is not equal to fileLength!len:3,fileLen:10"});
}

// Kernel nodes: seq files report no end offset and go through the node reader; the node
// reader appends after what the vector held.
TEST_F(FileUtilTest, KernelNodes) {
  const std::string expected = test::ReadBytes("/proc/version");
  ASSERT_FALSE(expected.empty());
  std::vector<char> out = {'k'};
  EXPECT_TRUE(LoadBufferFromFile("/proc/version", out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "k" + expected);

  out = {'>'};
  EXPECT_TRUE(LoadBufferFromNodeFile("/proc/sys/kernel/ostype", out));
  EXPECT_EQ(std::string(out.begin(), out.end()), ">Linux\n");

  std::string text;
  EXPECT_TRUE(LoadStringFromFile("/proc/sys/kernel/ostype", text));
  EXPECT_EQ(text, "Linux\n");
  EXPECT_TRUE(log_.Texts().empty());
}

// Runs call on a thread. A call that still waits on a FIFO after a bound far above what
// it needs ends the program with the reason: no peer will ever come to set it free, and a
// hang must fail the test, not stall the suite.
void RunBounded(const std::string& what, const std::function<void()>& call) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread thread([&] {
    call();
    done.set_value();
  });
  if (finished.wait_for(test::LONG_WAIT) != std::future_status::ready) {
    std::fprintf(stderr, "%s still waits on a FIFO after %lld s\n", what.c_str(),
                 static_cast<long long>(test::LONG_WAIT.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  thread.join();
}

// What a FIFO gives each helper by path. Nothing waits: with nobody at the other end a
// load finds nothing and a save cannot open; with a writer that stays (here the test's
// own descriptor, opened for reading and writing) a load takes the bytes queued and a
// save queues bytes that fit. The loaders that append (the node reader, and
// LoadBufferFromFile, which hands a file without a length to it) keep "kept" before them.
struct FifoCase {
  const char* name;
  bool writerStays;  // the test holds the FIFO open with "abc" queued
  std::function<bool(const std::string& fifo, std::string& out)> call;
  bool ok;
  const char* out;
  std::vector<std::string> lines;
  const char* leftQueued;  // what the test reads from the FIFO afterwards
};

const FifoCase kFifoCases[] = {
    {"LoadStringFromFile alone",
     false,
     [](const std::string& f, std::string& o) { return LoadStringFromFile(f, o); },
     true,
     "",
     {},
     ""},
    {"LoadBufferFromFile alone",
     false,
     [](const std::string& f, std::string& o) { return ViaVector(LoadBufferFromFile, f, o); },
     true,
     "kept",
     {},
     ""},
    {"LoadBufferFromNodeFile alone",
     false,
     [](const std::string& f, std::string& o) { return ViaVector(LoadBufferFromNodeFile, f, o); },
     true,
     "kept",
     {},
     ""},
    {"CountStrInFile alone",
     false,
     [](const std::string& f, std::string& o) {
       o = std::to_string(CountStrInFile(f, "a"));
       return StringExistsInFile(f, "a") == false;
     },
     true,
     "0",
     {},
     ""},
    {"SaveStringToFile alone",
     false,
     [](const std::string& f, std::string&) { return SaveStringToFile(f, "xyz"); },
     false,
     "kept",
     {"open file failed! filePath:<private>"},
     ""},
    {"SaveBufferToFile alone",
     false,
     [](const std::string& f, std::string&) { return SaveBufferToFile(f, {'x'}, false); },
     false,
     "kept",
     {"open file failed! filePath:<private>, mode:<private>"},
     ""},
    {"LoadStringFromFile with a writer",
     true,
     [](const std::string& f, std::string& o) { return LoadStringFromFile(f, o); },
     true,
     "abc",
     {},
     ""},
    {"LoadBufferFromFile with a writer",
     true,
     [](const std::string& f, std::string& o) { return ViaVector(LoadBufferFromFile, f, o); },
     true,
     "keptabc",
     {},
     ""},
    {"LoadBufferFromNodeFile with a writer",
     true,
     [](const std::string& f, std::string& o) { return ViaVector(LoadBufferFromNodeFile, f, o); },
     true,
     "keptabc",
     {},
     ""},
    {"StringExistsInFile with a writer",
     true,
     [](const std::string& f, std::string& o) {
       o = StringExistsInFile(f, "B", false) ? "found" : "not found";
       return true;
     },
     true,
     "found",
     {},
     ""},
    {"CountStrInFile with a writer",
     true,
     [](const std::string& f, std::string& o) {
       o = std::to_string(CountStrInFile(f, "bc"));
       return true;
     },
     true,
     "1",
     {},
     ""},
    {"SaveStringToFile with a reader",
     true,
     [](const std::string& f, std::string&) { return SaveStringToFile(f, "xyz", false); },
     true,
     "kept",
     {},
     "abcxyz"},
    // More than a FIFO holds: it takes what fits, and the save fails instead of waiting.
    {"SaveStringToFile too much",
     true,
     [](const std::string& f, std::string&) {
       return SaveStringToFile(f, std::string(4u << 20, 'y'), false);
     },
     false,
     "kept",
     {kWriteFailed},
     nullptr},
};

TEST_F(FileUtilTest, FifoByPathNeverWaits) {
  const std::string fifo = dir_.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const FifoCase& c : kFifoCases) {
    SCOPED_TRACE(c.name);
    int mine = -1;
    if (c.writerStays) {
      mine = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
      ASSERT_GE(mine, 0);
      ASSERT_EQ(write(mine, "abc", 3), 3);
    }
    log_.Clear();
    std::string out = "kept";
    bool ok = !c.ok;
    RunBounded(c.name, [&] { ok = c.call(fifo, out); });
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(log_.Texts(), c.lines);
    if (mine >= 0) {
      std::string left(1u << 16, '\0');
      ssize_t n = read(mine, &left[0], left.size());
      left.resize(n > 0 ? static_cast<size_t>(n) : 0);
      if (c.leftQueued != nullptr) {
        EXPECT_EQ(left, c.leftQueued);
      }
      close(mine);
    }
  }
}

// A FIFO read through the caller's descriptor: the bytes queued, whether the writer has
// gone (a load that opened the FIFO again by name would wait for a writer that never
// comes) or stays (the caller's own descriptor, open for writing too, or another writer),
// whether the descriptor blocks or not, and whether the FIFO still has its name (the load
// reads the descriptor, not a name).
TEST_F(FileUtilTest, FifoThroughTheDescriptorNeverWaits) {
  const std::string fifo = dir_.Path("fifo");
  struct Case {
    const char* name;
    int readerFlags;  // how the caller opened it (O_NONBLOCK is cleared unless kept)
    bool keepNonBlocking;
    bool writerStays;
    bool unnamed;  // the FIFO's name is removed before the load
  };
  const Case kCases[] = {
      {"writer gone, blocking", O_RDONLY, false, false, false},
      {"writer gone, non-blocking", O_RDONLY, true, false, false},
      {"writer stays, blocking", O_RDONLY, false, true, false},
      {"own writer, blocking", O_RDWR, false, false, false},
      {"own writer, non-blocking", O_RDWR, true, false, false},
      {"name removed", O_RDONLY, false, false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = open(fifo.c_str(), c.readerFlags | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    if (!c.keepNonBlocking) {
      ASSERT_EQ(fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK), 0);
    }
    int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "abc", 3), 3);
    if (!c.writerStays) {
      close(writer);
      writer = -1;
    }
    if (c.unnamed) {
      ASSERT_EQ(unlink(fifo.c_str()), 0);
    }
    log_.Clear();
    std::string out = "kept";
    bool ok = false;
    RunBounded(c.name, [&] { ok = LoadStringFromFd(reader, out); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "abc");
    EXPECT_TRUE(log_.Texts().empty());
    if (writer >= 0) {
      close(writer);
    }
    close(reader);
  }
}

// A terminal is a stream as a FIFO is. The pseudo-terminal multiplexer, which anyone may
// open (so a link to it may stand wherever a file is loaded), gives a new terminal with
// no input: every loader by path, and by descriptor, ends with nothing instead of waiting
// for input that never comes. A terminal with a line queued gives that line.
TEST_F(FileUtilTest, TerminalsNeverWait) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr) {
    GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
  }
  const std::string terminal = ptsname(master);
  for (const Loader& loader : kLoaders) {
    SCOPED_TRACE(loader.name);
    const bool appends = loader.unmeasuredKeepsOutput == false;
    log_.Clear();
    std::string out = "kept";
    bool ok = false;
    RunBounded(std::string(loader.name) + " of /dev/ptmx",
               [&] { ok = loader.load("/dev/ptmx", out); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, appends ? "kept" : "");
    EXPECT_TRUE(log_.Texts().empty());

    ASSERT_EQ(write(master, "line\n", 5), 5);
    out = "kept";
    RunBounded(std::string(loader.name) + " of a terminal",
               [&] { ok = loader.load(terminal, out); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, appends ? "keptline\n" : "line\n");
    EXPECT_TRUE(log_.Texts().empty());
  }
  close(master);
}

// A process that leads a session without a controlling terminal (a daemon) and loads a
// terminal by path does not take it for its controlling terminal.
TEST_F(FileUtilTest, LoadingATerminalDoesNotMakeItTheControllingOne) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr) {
    GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
  }
  const std::string terminal = ptsname(master);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string out;
    if (setsid() < 0 || !LoadStringFromFile(terminal, out)) {
      _exit(2);
    }
    // With a controlling terminal, /dev/tty opens it; without one the open fails.
    _exit(open("/dev/tty", O_RDONLY | O_NONBLOCK) < 0 ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(master);
}

// Another reader of the FIFO that takes the queued bytes after the load has seen them and
// before its read gets them. The caller's descriptor waits and the writer stays (the
// caller's own descriptor, open for reading and writing), so a read that waits would wait
// for ever: the load ends with what it got instead.
std::atomic<int> g_otherReader{-1};

ssize_t ReadAfterAnotherReader(int fd, void* buffer, size_t count) {
  char sink[64];
  // Whatever it takes, if anything: the FIFO may be empty by now.
  const ssize_t taken = read(g_otherReader.load(), sink, sizeof(sink));
  (void)taken;
  return read(fd, buffer, count);
}

TEST_F(FileUtilTest, FifoDrainedByAnotherReaderDoesNotMakeTheDescriptorLoadWait) {
  const std::string fifo = dir_.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int reader = open(fifo.c_str(), O_RDWR);
  ASSERT_GE(reader, 0);
  g_otherReader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(g_otherReader.load(), 0);
  ASSERT_EQ(write(reader, "abc", 3), 3);
  internal::g_fileTestHooks.readCall = ReadAfterAnotherReader;
  std::string out = "kept";
  bool ok = false;
  RunBounded("a load of a FIFO drained by another reader",
             [&] { ok = LoadStringFromFd(reader, out); });
  internal::g_fileTestHooks.readCall = nullptr;
  EXPECT_TRUE(ok);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(log_.Texts().empty());
  // The caller's descriptor is as it was: it still waits, and still reads the FIFO.
  EXPECT_EQ(fcntl(reader, F_GETFL) & O_NONBLOCK, 0);
  ASSERT_EQ(write(reader, "d", 1), 1);
  char c = 0;
  EXPECT_EQ(read(reader, &c, 1), 1);
  EXPECT_EQ(c, 'd');
  close(g_otherReader.exchange(-1));
  close(reader);
}

// A save through the caller's descriptor that waits (an unnamed pipe, or a FIFO the caller
// opened for reading and writing) to a FIFO that nobody reads: it takes what fits now and
// fails with the line for what it could not take, instead of waiting for ever for room.
TEST_F(FileUtilTest, SaveThroughTheDescriptorToAFullFifoNeverWaits) {
  const std::string fifo = dir_.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::function<void(int& reader, int& writer)> open;
  };
  const Case kCases[] = {
      {"unnamed pipe",
       [](int& reader, int& writer) {
         int fds[2] = {-1, -1};
         ASSERT_EQ(pipe(fds), 0);
         reader = fds[0];
         writer = fds[1];
       }},
      {"FIFO open for reading and writing",
       [&](int& reader, int& writer) {
         writer = open(fifo.c_str(), O_RDWR);
         ASSERT_GE(writer, 0);
         reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
         ASSERT_GE(reader, 0);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int reader = -1;
    int writer = -1;
    c.open(reader, writer);
    if (HasFatalFailure()) {
      return;
    }
    const int capacity = fcntl(writer, F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);
    // More than fits: the part that fits is taken.
    log_.Clear();
    const std::string big(static_cast<size_t>(capacity) + 1, 'p');
    bool ok = true;
    RunBounded(c.name, [&] { ok = SaveStringToFd(writer, big); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(log_.Texts(),
              std::vector<std::string>{"the length write to file is not equal to fileLength!len:" +
                                       std::to_string(capacity) +
                                       ", fileLen:" + std::to_string(big.size())});
    // Full: nothing is taken.
    log_.Clear();
    ok = true;
    RunBounded(c.name, [&] { ok = SaveStringToFd(writer, "x"); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(log_.Texts(),
              std::vector<std::string>{"write file failed!errno:" + std::to_string(EAGAIN) +
                                       ", err:" + std::strerror(EAGAIN)});
    // The caller's descriptor still waits, and the FIFO holds what was taken.
    EXPECT_EQ(fcntl(writer, F_GETFL) & O_NONBLOCK, 0);
    std::string queued(static_cast<size_t>(capacity) * 2, '\0');
    const ssize_t n = read(reader, &queued[0], queued.size());
    EXPECT_EQ(n, capacity);
    close(reader);
    close(writer);
  }
}

// ---------------------------------------------------------------------------------------
TEST_F(FileUtilTest, FileExistsFollowsLinks) {
  const std::string file = dir_.Path("file");
  WriteBytes(file, "x");
  test::MakeLink(file, dir_.Path("good_link"));
  test::MakeLink(dir_.Path("nothing"), dir_.Path("dangling"));
  EXPECT_TRUE(FileExists(file));
  EXPECT_TRUE(FileExists(dir_.Path("good_link")));
  EXPECT_TRUE(FileExists(dir_.path()));
  EXPECT_FALSE(FileExists(dir_.Path("dangling")));
  EXPECT_FALSE(FileExists(dir_.Path("nothing")));
}

TEST(CountStrInStrTest, Table) {
  struct Case {
    const char* text;
    const char* sub;
    int want;
  };
  const Case kCases[] = {
      {"aaaa", "aa", 2}, {"aaa", "aa", 1}, {"abc", "d", 0},   {"abcabc", "abc", 2},
      {"", "a", 0},      {"ab", "abc", 0}, {"a.b.c", ".", 2},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(CountStrInStr(c.text, c.sub), c.want) << c.text << " / " << c.sub;
  }
  LogCapture log;
  EXPECT_EQ(CountStrInStr("abc", ""), 0);
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"subStr is empty"});
}

TEST_F(FileUtilTest, SearchInFile) {
  const std::string path = dir_.Path("search");
  WriteBytes(path, "Abc abc ABC");
  struct Case {
    const char* sub;
    bool caseSensitive;
    int count;
  };
  const Case kCases[] = {
      {"abc", true, 1}, {"abc", false, 3}, {"ABC", false, 3}, {"xyz", false, 0}, {"c A", true, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.sub) + (c.caseSensitive ? " sensitive" : " insensitive"));
    EXPECT_EQ(CountStrInFile(path, c.sub, c.caseSensitive), c.count);
    EXPECT_EQ(StringExistsInFile(path, c.sub, c.caseSensitive), c.count > 0);
  }
  EXPECT_TRUE(log_.Texts().empty());

  EXPECT_EQ(CountStrInFile(path, "", true), -1);
  EXPECT_FALSE(StringExistsInFile(path, "", true));
  EXPECT_EQ(log_.Texts(), (std::vector<std::string>{"String is empty", "String is empty"}));

  log_.Clear();
  const std::string missing = dir_.Path("missing");
  EXPECT_FALSE(StringExistsInFile(missing, "a"));
  EXPECT_EQ(CountStrInFile(missing, "a"), -1);
  const std::vector<std::string> twoLines = {"open file failed! filePath:" + missing,
                                             "File load fail, filePath:<private>"};
  std::vector<std::string> want = twoLines;
  want.insert(want.end(), twoLines.begin(), twoLines.end());
  EXPECT_EQ(log_.Texts(), want);
}

// ---------------------------------------------------------------------------------------
// The system calls cut short or failed on purpose, through the stand-ins.

// Every other call is interrupted; the others move at most 3 bytes.
std::atomic<int> g_calls{0};
ssize_t ChoppyRead(int fd, void* buffer, size_t count) {
  if (g_calls++ % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  return read(fd, buffer, std::min<size_t>(count, 3));
}
ssize_t ChoppyWrite(int fd, const void* buffer, size_t count) {
  if (g_calls++ % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  return write(fd, buffer, std::min<size_t>(count, 3));
}

// 1000 bytes that tell every position apart.
std::string Numbered() {
  std::string bytes;
  for (int i = 0; bytes.size() < 1000; ++i) {
    bytes += std::to_string(i) + ",";
  }
  bytes.resize(1000);
  return bytes;
}

// Reads that stop short or are interrupted do not end a load: every loader takes the whole
// file, measured ones too.
TEST_F(FileUtilTest, ShortAndInterruptedReadsLoadTheWholeFile) {
  const std::string path = dir_.Path("numbered");
  const std::string bytes = Numbered();
  WriteBytes(path, bytes);
  internal::g_fileTestHooks.readCall = ChoppyRead;
  for (const Loader& loader : kLoaders) {
    SCOPED_TRACE(loader.name);
    std::string out;
    EXPECT_TRUE(loader.load(path, out));
    EXPECT_EQ(out, bytes);
  }
  EXPECT_TRUE(log_.Texts().empty());
}

// The path loaders take a regular file's length from the descriptor they opened, so they
// need no seek, and read it in one call that stops short of its ask: no read after it to
// meet an end already met. A file that grew after it was measured is still read to its
// new end by LoadStringFromFile, which takes everything up to end of file.
std::atomic<int> g_reads{0};
std::atomic<int> g_seeks{0};
std::string g_growPath;
ssize_t CountedRead(int fd, void* buffer, size_t count) {
  ++g_reads;
  return read(fd, buffer, count);
}
off_t CountedSeek(int fd, off_t offset, int whence) {
  ++g_seeks;
  return lseek(fd, offset, whence);
}
ssize_t GrowingRead(int fd, void* buffer, size_t count) {
  if (g_reads++ == 0) {
    int out = open(g_growPath.c_str(), O_WRONLY | O_APPEND);
    EXPECT_EQ(write(out, "+grown", 6), 6);
    close(out);
  }
  return read(fd, buffer, count);
}

TEST_F(FileUtilTest, PathLoadsOfARegularFileReadOnceAndNeverSeek) {
  const std::string path = dir_.Path("numbered");
  const std::string bytes = Numbered();
  WriteBytes(path, bytes);
  internal::g_fileTestHooks.readCall = CountedRead;
  internal::g_fileTestHooks.seekCall = CountedSeek;
  for (const Loader& loader : kLoaders) {
    if (std::string(loader.name) != "LoadStringFromFile" &&
        std::string(loader.name) != "LoadBufferFromFile") {
      continue;
    }
    SCOPED_TRACE(loader.name);
    g_reads = 0;
    g_seeks = 0;
    std::string out;
    EXPECT_TRUE(loader.load(path, out));
    EXPECT_EQ(out, bytes);
    EXPECT_EQ(g_reads.load(), 1);
    EXPECT_EQ(g_seeks.load(), 0);
  }

  g_reads = 0;
  g_growPath = path;
  internal::g_fileTestHooks.readCall = GrowingRead;
  std::string out;
  EXPECT_TRUE(LoadStringFromFile(path, out));
  EXPECT_EQ(out, bytes + "+grown");
  EXPECT_TRUE(log_.Texts().empty());
}

// Writes that take fewer bytes or are interrupted do not end a save.
TEST_F(FileUtilTest, ShortAndInterruptedWritesSaveEverything) {
  const std::string path = dir_.Path("saved");
  const std::string bytes = Numbered();
  internal::g_fileTestHooks.writeCall = ChoppyWrite;
  EXPECT_TRUE(SaveStringToFile(path, bytes));
  EXPECT_TRUE(SaveStringToFile(path, "+tail", false));
  EXPECT_EQ(test::ReadBytes(path), bytes + "+tail");
  EXPECT_TRUE(SaveBufferToFile(path, std::vector<char>(bytes.begin(), bytes.end()), true));
  EXPECT_TRUE(SaveBufferToFile(path, {'!'}, false));
  EXPECT_EQ(test::ReadBytes(path), bytes + "!");
  EXPECT_TRUE(log_.Texts().empty());
}

// A write that takes nothing, or a close that fails (where some file systems report a
// failed write-back), is a failed save: the bytes may not be in the file.
TEST_F(FileUtilTest, WriteThatTakesNothingOrFailedCloseFailsTheSave) {
  struct Case {
    const char* name;
    ssize_t (*write)(int, const void*, size_t);
    int (*close)(int);
  };
  const Case kCases[] = {
      {"write takes nothing", [](int, const void*, size_t) -> ssize_t { return 0; }, nullptr},
      {"close fails", nullptr,
       [](int fd) {
         (void)close(fd);
         errno = EIO;
         return -1;
       }},
  };
  const std::string path = dir_.Path("saved");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    internal::g_fileTestHooks.writeCall = c.write;
    internal::g_fileTestHooks.closeCall = c.close;
    log_.Clear();
    EXPECT_FALSE(SaveStringToFile(path, "abc"));
    EXPECT_FALSE(SaveStringToFile(path, "abc", false));
    EXPECT_FALSE(SaveBufferToFile(path, {'a'}, true));
    EXPECT_FALSE(SaveBufferToFile(path, {'a'}, false));
    EXPECT_EQ(log_.Texts(), std::vector<std::string>(4, kWriteFailed));
  }
}

// Kernel pseudo files report a length that says nothing of what they hold: 0 for
// /proc/self/environ, 4096 for a sysfs attribute of a few bytes. They load what they hold,
// and one that reports 0 does so by descriptor too.
TEST_F(FileUtilTest, PseudoFilesLoadWhatTheyHold) {
  std::vector<std::string> paths;
  struct stat st;
  if (stat("/proc/self/environ", &st) == 0 && st.st_size == 0 &&
      !test::ReadBytes("/proc/self/environ").empty()) {
    paths.push_back("/proc/self/environ");
  }
  for (const char* sysfs : {"/sys/devices/system/cpu/possible", "/sys/devices/system/cpu/online",
                            "/sys/kernel/mm/transparent_hugepage/enabled", "/sys/power/state"}) {
    if (stat(sysfs, &st) == 0 && st.st_size == 4096 && !test::ReadBytes(sysfs).empty()) {
      paths.push_back(sysfs);
      break;
    }
  }
  if (paths.empty()) {
    GTEST_SKIP() << "neither /proc/self/environ (with an environment) nor a sysfs attribute here";
  }
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const std::string expected = test::ReadBytes(path);
    std::vector<char> out = {'k'};
    EXPECT_TRUE(LoadBufferFromFile(path, out));
    EXPECT_EQ(std::string(out.begin(), out.end()), expected);
    if (stat(path.c_str(), &st) == 0 && st.st_size == 0) {
      std::string text = "kept";
      EXPECT_TRUE(ViaFd(LoadStringFromFd, path, text));
      EXPECT_EQ(text, expected);
    }
  }
  EXPECT_TRUE(log_.Texts().empty());
}

// ---------------------------------------------------------------------------------------
// Every line of the file content helpers, failure by failure: its level, its label and
// its exact text (a private argument shows as "<private>").

off_t FailSeekToStart(int fd, off_t offset, int whence) {
  if (whence == SEEK_SET) {
    errno = EIO;
    return -1;
  }
  return lseek(fd, offset, whence);
}

// A device that reports an end offset (as a block device does) and cannot seek back: the
// path loaders learn a regular file's length without seeking, so only such a file takes
// them to the seek back.
off_t SizedDeviceFailsSeekToStart(int fd, off_t offset, int whence) {
  if (whence == SEEK_END) {
    return 10;
  }
  return FailSeekToStart(fd, offset, whence);
}

// A bound Unix socket in dir: a name that resolves but does not open.
std::string MakeSocket(const TempDir& dir) {
  int dirFd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // Through the directory's descriptor, so that a long temporary path still fits.
  std::snprintf(addr.sun_path, sizeof(addr.sun_path), "/proc/self/fd/%d/sock", dirFd);
  const bool bound = bind(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == 0;
  close(sock);
  close(dirFd);
  return bound ? dir.Path("sock") : std::string();
}

TEST_F(FileUtilTest, EveryLineWithItsLevel) {
  const std::string file = dir_.Path("ten");
  WriteBytes(file, "0123456789");
  const std::string missing = dir_.Path("missing");
  const std::string tooLong = dir_.Path("too_long");
  test::MakeSparse(tooLong, kLimit + 1);
  const std::string noDir = dir_.Path("no/such/file");
  const std::string sock = MakeSocket(dir_);
  ASSERT_FALSE(sock.empty());
  int closedFd = 900;
  while (fcntl(closedFd, F_GETFD) != -1) {
    ++closedFd;
  }
  const std::string deleted = dir_.Path("deleted");
  WriteBytes(deleted, "d");
  const int deletedFd = open(deleted.c_str(), O_RDONLY);
  unlink(deleted.c_str());

  // Levels as numbers, so that a failure prints them: error 6, info 4.
  const int E = static_cast<int>(TarnLogLevel::ERROR);
  const int I = static_cast<int>(TarnLogLevel::INFO);
  using Lines = std::vector<std::pair<int, std::string>>;
  struct Case {
    const char* failure;
    std::function<void()> provoke;
    Lines lines;
  };
  std::string text;
  std::vector<char> bytes;
  const Case kCases[] = {
      {"LoadStringFromFile: open",
       [&] { LoadStringFromFile(missing, text); },
       {{E, "open file failed! filePath:" + missing}}},
      {"LoadStringFromFile: length",
       [&] { LoadStringFromFile(tooLong, text); },
       {{E, "invalid file length(33554433)!"}}},
      {"LoadStringFromFile: read",
       [&] { LoadStringFromFile(dir_.path(), text); },
       {{E, "read file failed!errno:21, err:Is a directory"}}},
      {"GetFileNameByFd: closed",
       [&] { GetFileNameByFd(closedFd); },
       {{E, "Get fileName failed, ret is: -1!"}}},
      {"LoadStringFromFdToFile: no name",
       [&] { LoadStringFromFdToFile(closedFd, text); },
       {{E, "Get fileName failed, ret is: -1!"},
        {E, "LoadStringFromFd get file name by fd failed!"}}},
      {"LoadStringFromFdToFile: no file",
       [&] { LoadStringFromFdToFile(deletedFd, text); },
       {{E, "open file failed! filePath:" + deleted + " (deleted)"},
        {E, "LoadStringFromFd get string from file failed!"}}},
      {"LoadStringFromFd: fd", [&] { LoadStringFromFd(-1, text); }, {{E, "invalid fd:-1"}}},
      {"LoadStringFromFd: seek",
       [&] {
         internal::g_fileTestHooks.seekCall = FailSeekToStart;
         int fd = open(file.c_str(), O_RDONLY);
         LoadStringFromFd(fd, text);
         close(fd);
       },
       {{E, "lseek file to begin failed!"}}},
      {"LoadStringFromFd: short",
       [&] {
         internal::g_fileTestHooks.readCall = [](int, void*, size_t) -> ssize_t { return 0; };
         int fd = open(file.c_str(), O_RDONLY);
         LoadStringFromFd(fd, text);
         close(fd);
       },
       {{E, "the length read from file is not equal to fileLength!len:0,fileLen:10"}}},
      {"LoadStringFromFd: length",
       [&] {
         int fd = open(tooLong.c_str(), O_RDONLY);
         LoadStringFromFd(fd, text);
         close(fd);
       },
       {{E, "invalid file length(33554433)!"}}},
      {"saves: empty",
       [&] {
         SaveStringToFile(file, "");
         SaveStringToFd(1, "");
         SaveBufferToFile(file, {});
       },
       {{I, "content is empty, no need to save!"},
        {I, "content is empty, no need to save!"},
        {I, "content is empty, no need to save!"}}},
      {"SaveStringToFile: open",
       [&] { SaveStringToFile(noDir, "x"); },
       {{E, "open file failed! filePath:<private>"}}},
      {"SaveStringToFile: write",
       [&] { SaveStringToFile("/dev/full", "x"); },
       {{E, "write content to file failed!file:<private>, content:<private>"}}},
      {"SaveStringToFd: fd", [&] { SaveStringToFd(0, "x"); }, {{E, "invalid fd:0"}}},
      {"SaveStringToFd: write",
       [&] {
         int fd = open("/dev/full", O_WRONLY);
         SaveStringToFd(fd, "x");
         close(fd);
       },
       {{E, "write file failed!errno:28, err:No space left on device"}}},
      {"SaveStringToFd: short",
       [&] {
         internal::g_fileTestHooks.writeCall = [](int, const void*, size_t) -> ssize_t {
           return 1;
         };
         int fd = open("/dev/null", O_WRONLY);
         SaveStringToFd(fd, "abc");
         close(fd);
       },
       {{E, "the length write to file is not equal to fileLength!len:1, fileLen:3"}}},
      {"LoadBufferFromNodeFile: resolve",
       [&] { LoadBufferFromNodeFile(missing, bytes); },
       {{E, "path to realpath error"}, {E, "filePath to realPath failed! filePath:<private>"}}},
      {"LoadBufferFromNodeFile: open",
       [&] { LoadBufferFromNodeFile(sock, bytes); },
       {{E, "open file failed! filePath:<private>"}}},
      {"LoadBufferFromNodeFile: length",
       [&] { LoadBufferFromNodeFile(tooLong, bytes); },
       {{E, "LoadBufferFromNodeFile invalid file length(33554433)!"}}},
      {"LoadBufferFromNodeFile: read",
       [&] { LoadBufferFromNodeFile(dir_.path(), bytes); },
       {{E, "read file failed!errno:21, err:Is a directory"}}},
      {"LoadBufferFromFile: open",
       [&] { LoadBufferFromFile(sock, bytes); },
       {{E, "open file failed! filePath:<private>"}}},
      {"LoadBufferFromFile: length",
       [&] { LoadBufferFromFile(tooLong, bytes); },
       {{E, "invalid file length(33554433)!"}}},
      {"LoadBufferFromFile: seek",
       [&] {
         internal::g_fileTestHooks.seekCall = SizedDeviceFailsSeekToStart;
         LoadBufferFromFile("/dev/zero", bytes);
       },
       {{E, "seekg file to begin failed!filePath:<private>"}}},
      {"LoadBufferFromFile: short",
       [&] {
         internal::g_fileTestHooks.afterMeasure = [](const char* path) {
           ASSERT_EQ(truncate(path, 4), 0);
         };
         LoadBufferFromFile(file, bytes);
         WriteBytes(file, "0123456789");
       },
       {{E, "the length read from file is not equal to fileLength!len:4,fileLen:10"}}},
      {"SaveBufferToFile: open",
       [&] { SaveBufferToFile(noDir, {'x'}, false); },
       {{E, "open file failed! filePath:<private>, mode:<private>"}}},
      {"SaveBufferToFile: write",
       [&] { SaveBufferToFile("/dev/full", {'x'}); },
       {{E, "write content to file failed!file:<private>, content:<private>"}}},
      {"searches: empty",
       [&] {
         StringExistsInFile(file, "");
         CountStrInFile(file, "");
       },
       {{E, "String is empty"}, {E, "String is empty"}}},
      {"searches: load",
       [&] {
         StringExistsInFile(missing, "a");
         CountStrInFile(missing, "a", false);
       },
       {{E, "open file failed! filePath:" + missing},
        {E, "File load fail, filePath:<private>"},
        {E, "open file failed! filePath:" + missing},
        {E, "File load fail, filePath:<private>"}}},
      {"CountStrInStr: empty", [&] { CountStrInStr("abc", ""); }, {{E, "subStr is empty"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.failure);
    log_.Clear();
    c.provoke();
    internal::g_fileTestHooks = internal::FileTestHooks();
    Lines got;
    for (const auto& line : log_.Lines()) {
      got.emplace_back(static_cast<int>(line.level), line.text);
      EXPECT_EQ(line.tag, "utils_base");
      EXPECT_EQ(line.domain, 0xD003D00u);
      EXPECT_EQ(line.type, 3);
    }
    EXPECT_EQ(got, c.lines);
  }
  close(deletedFd);
}

}  // namespace
}  // namespace ZELT
