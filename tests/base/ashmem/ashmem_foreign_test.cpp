// SPDX-License-Identifier: Apache-2.0
// Descriptors this library did not make, as a peer may hand them over: plain files, pipes,
// files on a tmpfs and memory files made elsewhere get the driver's failures; a memory file
// that whoever holds it can still shrink is never mapped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ashmem/ashmem.h"
#include "ashmem_test_files.h"
#include "log_capture.h"

namespace ZELT {
namespace {

using test::FileSystem;
using test::LogCapture;
using test::MakeUnlinkedFile;
using Lines = std::vector<std::string>;

constexpr int kSize = 4096;

// What the driver answers a request on a descriptor that is none of its regions: the kernel
// knows no such request there (EBADF for no descriptor at all); user-mode emulation answers
// every request it does not know with ENOSYS before it looks at the descriptor.
void ExpectTheDriversFailures(int fd, const std::string& what) {
  errno = 0;
  EXPECT_EQ(AshmemGetSize(fd), -1) << what;
  const int sizeErrno = errno;
  EXPECT_EQ(AshmemSetProt(fd, PROT_READ), -1) << what;
  EXPECT_EQ(errno, sizeErrno) << what;
  const int unknown = VARNEL_UNDER_EMULATOR ? ENOSYS : ENOTTY;
  EXPECT_TRUE(errno == unknown || errno == EBADF) << what << ": " << strerror(errno);
  sptr<Ashmem> mem = new Ashmem(fd, kSize);
  EXPECT_LT(mem->GetProtection(), 0) << what;
  EXPECT_LT(mem->GetAshmemSize(), 0) << what;
}

// A memory file as another program might make one: size bytes, the given seals added.
int MemoryFile(unsigned flags, int seals, off_t size) {
  int fd = memfd_create("elsewhere", MFD_CLOEXEC | flags);
  if (fd < 0 || ftruncate(fd, size) != 0 || (seals != 0 && fcntl(fd, F_ADD_SEALS, seals) != 0)) {
    if (fd >= 0) {
      close(fd);
    }
    return -1;
  }
  return fd;
}

// Runs body in a child process and returns its exit code, or 128 plus the signal that ended it.
int InChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) {
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In a child: maps the memory file fd, cuts it to nothing as its sender could, then writes
// (when writable) and reads past the new end through the region functions. 0 when that was
// refused or harmless, 128 plus the signal when the child died of it.
int MapCutAndTouch(int fd, bool writable) {
  return InChild([fd, writable] {
    sptr<Ashmem> mem = new Ashmem(fd, 2 * kSize);
    if (!mem->MapAshmem(writable ? PROT_READ | PROT_WRITE : PROT_READ)) {
      return 0;
    }
    // Refused when the size is sealed; the reads below show which it was.
    [[maybe_unused]] const int truncated = ftruncate(fd, 0);
    if (writable) {
      (void)mem->WriteToAshmem("late", 4, kSize + 100);
    }
    const void* read = mem->ReadFromAshmem(4, kSize + 100);
    const char* want = writable ? "late" : "\0\0\0\0";
    return read == nullptr || memcmp(read, want, 4) == 0 ? 0 : 1;
  });
}

TEST(AshmemForeignTest, PipesAndClosedDescriptorsGetTheDriversFailures) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  ExpectTheDriversFailures(pipeFds[0], "pipe");
  ExpectTheDriversFailures(12345, "no descriptor");
  close(pipeFds[0]);
  close(pipeFds[1]);
}

// A mapped plain file is no region: its mask cannot be read, so nothing is granted.
TEST(AshmemForeignTest, APlainFileGetsTheDriversFailuresAndNoAccess) {
  std::string why;
  int file = MakeUnlinkedFile(FileSystem::NOT_TMPFS, kSize, why);
  if (file < 0) {
    GTEST_SKIP() << why;
  }
  ExpectTheDriversFailures(file, "plain file");
  sptr<Ashmem> mem = new Ashmem(file, kSize);
  ASSERT_TRUE(mem->MapReadAndWriteAshmem());
  LogCapture log;
  EXPECT_FALSE(mem->WriteToAshmem("x", 1, 0));
  EXPECT_EQ(mem->ReadFromAshmem(1, 0), nullptr);
  EXPECT_EQ(log.Texts(), (Lines{"WriteToAshmem: invalid input or not map",
                                "ReadFromAshmem: invalid input or not map"}));
  mem->UnmapAshmem();
  mem->CloseAshmem();
}

// Every file of shared memory answers the sealing requests, but only the memory files this
// library made are its regions. Those never carry the seal that forbids more seals.
TEST(AshmemForeignTest, AFileOnATmpfsIsNoRegion) {
  std::string why;
  int file = MakeUnlinkedFile(FileSystem::TMPFS, kSize, why);
  if (file < 0) {
    GTEST_SKIP() << why;
  }
  ASSERT_GE(fcntl(file, F_GET_SEALS), 0) << "a tmpfs file answers the sealing requests";
  ExpectTheDriversFailures(file, "tmpfs file");
  sptr<Ashmem> mem = new Ashmem(file, kSize);
  EXPECT_FALSE(mem->MapReadAndWriteAshmem()) << "whoever holds it can cut it";
  EXPECT_FALSE(mem->WriteToAshmem("x", 1, 0));
  mem->CloseAshmem();
}

TEST(AshmemForeignTest, MemoryFilesMadeElsewhereAreNoRegions) {
  struct Case {
    const char* what;
    unsigned flags;
    int seals;
  };
  // The regions made here have their size sealed and stay open to more seals; a memory file
  // open to more seals whose size its maker left free is none of them either.
  const Case cases[] = {
      {"made without sealing", 0, 0},
      {"sealed against more seals, size fixed", MFD_ALLOW_SEALING,
       F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL},
      {"open to seals, none added", MFD_ALLOW_SEALING, 0},
      {"open to seals, sealed against shrinking only", MFD_ALLOW_SEALING, F_SEAL_SHRINK},
      {"open to seals, sealed against growth only", MFD_ALLOW_SEALING, F_SEAL_GROW},
      {"open to seals, sealed against writes", MFD_ALLOW_SEALING, F_SEAL_FUTURE_WRITE},
  };
  for (const auto& c : cases) {
    int fd = MemoryFile(c.flags, c.seals, kSize);
    ASSERT_GE(fd, 0) << c.what;
    const int seals = fcntl(fd, F_GET_SEALS);
    ExpectTheDriversFailures(fd, c.what);
    EXPECT_EQ(fcntl(fd, F_GET_SEALS), seals) << c.what << ": its maker's seals are its own";
    // Whether it can be mapped is its size seal's business; nothing is granted either way.
    sptr<Ashmem> mem = new Ashmem(fd, kSize);
    EXPECT_EQ(mem->MapReadAndWriteAshmem(), (c.seals & F_SEAL_SHRINK) != 0) << c.what;
    EXPECT_FALSE(mem->WriteToAshmem("x", 1, 0)) << c.what;
    EXPECT_EQ(mem->ReadFromAshmem(1, 0), nullptr) << c.what;
    mem->UnmapAshmem();
    mem->CloseAshmem();
  }
}

// A sender that keeps the right to shrink its memory file can cut it under the receiver's
// mapping; the receiver's next access past the new end would die of SIGBUS. Such a file is
// refused at the map, whatever the rest of its seals. Each case runs in a child that, once
// mapped, is cut to nothing and written: it dies if the mapping was made.
TEST(AshmemForeignTest, AMemoryFileThatCanStillShrinkIsNotMapped) {
  struct Case {
    const char* what;
    unsigned flags;
    int seals;
    bool maps;
    // Only a file sealed as the regions made here are is one, and grants reads.
    bool reads;
  };
  const Case cases[] = {
      {"not sealed", MFD_ALLOW_SEALING, 0, false, false},
      {"sealed against growth only", MFD_ALLOW_SEALING, F_SEAL_GROW, false, false},
      {"sealed against writes only", MFD_ALLOW_SEALING, F_SEAL_FUTURE_WRITE, false, false},
      {"made without sealing", 0, 0, false, false},
      {"sealed against shrinking", MFD_ALLOW_SEALING, F_SEAL_SHRINK, true, false},
      {"size sealed, as made here", MFD_ALLOW_SEALING, F_SEAL_SHRINK | F_SEAL_GROW, true, true},
  };
  for (const auto& c : cases) {
    int fd = MemoryFile(c.flags, c.seals, 2 * kSize);
    ASSERT_GE(fd, 0) << c.what;
    {
      LogCapture log;
      sptr<Ashmem> mem = new Ashmem(fd, 2 * kSize);
      EXPECT_EQ(mem->MapReadOnlyAshmem(), c.maps) << c.what;
      EXPECT_EQ(log.Texts(), c.maps ? Lines{} : Lines{"Failed to exec mmap"}) << c.what;
      EXPECT_EQ(mem->ReadFromAshmem(1, 0) != nullptr, c.reads) << c.what;
      mem->UnmapAshmem();
    }
    EXPECT_EQ(MapCutAndTouch(fd, (c.seals & F_SEAL_FUTURE_WRITE) == 0), 0)
        << c.what << ": 128 + the signal that ended the child";
    close(fd);
  }
}

}  // namespace
}  // namespace ZELT
