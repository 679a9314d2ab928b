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
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "file/internal/test_hooks.h"
#include "log_capture.h"
#include "temp_dir.h"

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

// A length that does not fit the signed 32-bit value is no length: taken modulo 2^32 it
// would say 10 bytes (or a negative count) and a load would "succeed" with a fraction of
// the file. Each loader reads to end of file instead and stops one byte past the limit.
TEST_F(FileUtilTest, LengthBeyond32BitsStopsAtTheLimit) {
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
    }
  }
}

// A FIFO has no length: the loaders that open it by name (the descriptor one through its
// link target) read what its writer sends, up to the limit and not much more: a writer
// with more to send finds its reader gone after the limit (and the pipe's buffer).
TEST_F(FileUtilTest, FifoFallbackReadsStopAtTheLimit) {
  const std::string fifo = dir_.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const size_t limit = static_cast<size_t>(kLimit);
  const size_t kSends[] = {limit, limit + 1, limit + (8u << 20)};
  for (size_t send : kSends) {
    for (const Loader& loader : kLoaders) {
      SCOPED_TRACE(std::string(loader.name) + " sends " + std::to_string(send));
      log_.Clear();
      size_t accepted = 0;
      std::thread writer([&] {
        // A write to a pipe without readers fails with EPIPE instead of killing the test.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        int fd = open(fifo.c_str(), O_WRONLY);
        std::vector<char> block(1 << 16, 'f');
        while (fd >= 0 && accepted < send) {
          ssize_t n = write(fd, block.data(), std::min(send - accepted, block.size()));
          if (n <= 0) {
            break;
          }
          accepted += static_cast<size_t>(n);
        }
        close(fd);
      });
      std::string out;
      bool ok = loader.load(fifo, out);
      writer.join();
      if (send == limit) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(out.size(), limit);
        EXPECT_EQ(out.find_first_not_of('f'), std::string::npos);
      } else {
        EXPECT_FALSE(ok);
        EXPECT_TRUE(log_.Contains(loader.unmeasuredLine));
        EXPECT_LE(accepted, limit + 1 + (1u << 20));
      }
    }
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

// A pipe cannot seek, so the load goes by the descriptor's link target, "pipe:[inode]",
// which is no file to open: both failures are logged, the callee's first.
TEST_F(FileUtilTest, PipeThroughTheDescriptorFunctions) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_TRUE(SaveStringToFd(fds[1], "through a pipe"));
  char got[32] = {0};
  EXPECT_EQ(read(fds[0], got, sizeof(got)), 14);
  EXPECT_STREQ(got, "through a pipe");

  const std::string name = GetFileNameByFd(fds[0]);
  EXPECT_EQ(name.rfind("pipe:[", 0), 0u) << name;
  std::string content = "kept";
  log_.Clear();
  EXPECT_FALSE(LoadStringFromFd(fds[0], content));
  EXPECT_EQ(content, "kept");
  EXPECT_EQ(log_.Texts(),
            (std::vector<std::string>{"open file failed! filePath:" + name,
                                      "LoadStringFromFd get string from file failed!"}));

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
  internal::g_fileTestHooks.afterMeasure = [](const char*) { (void)truncate(path.c_str(), 3); };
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

// How many open descriptors of this process refer to the file.
int CountDescriptorsOf(const std::string& path) {
  struct stat target;
  if (stat(path.c_str(), &target) != 0) {
    return -1;
  }
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  while (const struct dirent* e = fds != nullptr ? readdir(fds) : nullptr) {
    struct stat st;
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    if (e->d_name[0] != '.' && stat(link.c_str(), &st) == 0 && st.st_ino == target.st_ino &&
        st.st_dev == target.st_dev) {
      ++count;
    }
  }
  if (fds != nullptr) {
    closedir(fds);
  }
  return count;
}

// Holds a thread inside a signal handler until released, to stop a loader between two
// of its calls.
std::atomic<bool> g_held{false};
std::atomic<bool> g_release{false};
void HoldUntilReleased(int) {
  g_held = true;
  while (!g_release) {
  }
}

// A FIFO whose writer has sent a short message and gone once the loader has opened it:
// every loader by path takes the message. A loader that opened the FIFO a second time by
// name would wait for a writer that never comes; the watchdog then plays that writer so
// that the test ends and fails.
TEST_F(FileUtilTest, FifoWhoseWriterHasGoneLoads) {
  const std::string fifoName = dir_.Path("fifo");
  ASSERT_EQ(mkfifo(fifoName.c_str(), 0600), 0);
  test::MakeDir(dir_.Path("d"));
  // Resolving this name takes hundreds of calls in user space, opening it none: the
  // loader is most likely held before it could open the FIFO again.
  std::string fifo = dir_.path() + "/";
  while (fifo.size() < 3900) {
    fifo += "d/../";
  }
  fifo += "fifo";
  struct sigaction hold = {};
  hold.sa_handler = HoldUntilReleased;
  hold.sa_flags = SA_RESTART;
  struct sigaction previous = {};
  ASSERT_EQ(sigaction(SIGUSR1, &hold, &previous), 0);
  for (const Loader& loader : kLoaders) {
    if (std::string(loader.name).find("Fd") != std::string::npos) {
      continue;  // the descriptor loaders open by name what the caller opened
    }
    SCOPED_TRACE(loader.name);
    // The interleaving wanted: the loader has opened the FIFO once, then the writer goes.
    // An attempt where the loader got to a second open first proves nothing; try again.
    bool forced = false;
    for (int attempt = 0; attempt < 20 && !forced; ++attempt) {
      // Reader and writer at once: the message waits in the FIFO and the loader's open
      // does not wait.
      int writer = open(fifoName.c_str(), O_RDWR);
      ASSERT_GE(writer, 0);
      ASSERT_EQ(write(writer, "hello", 5), 5);
      std::string out;
      bool ok = false;
      std::promise<void> done;
      std::future<void> finished = done.get_future();
      g_held = false;
      g_release = false;
      std::thread reader([&] {
        ok = loader.load(fifo, out);
        done.set_value();
      });
      while (CountDescriptorsOf(fifoName) < 2) {
      }
      // Held, or (where signals wait for a blocking call to end, as under a thread
      // sanitizer) blocked reading through its one descriptor.
      pthread_kill(reader.native_handle(), SIGUSR1);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      while (!g_held && std::chrono::steady_clock::now() < deadline) {
      }
      forced = CountDescriptorsOf(fifoName) == 2;
      close(writer);
      g_release = true;
      const bool inTime = finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
      if (!inTime) {
        int fd = open(fifoName.c_str(), O_WRONLY | O_NONBLOCK);
        close(fd);
      }
      reader.join();
      EXPECT_TRUE(inTime) << "the load waited for a second writer";
      EXPECT_TRUE(ok);
      EXPECT_EQ(out, "hello");
    }
    EXPECT_TRUE(forced);
  }
  ASSERT_EQ(sigaction(SIGUSR1, &previous, nullptr), 0);
  EXPECT_TRUE(log_.Texts().empty());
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

}  // namespace
}  // namespace ZELT
