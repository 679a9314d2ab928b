// Descriptors this library did not make, as a peer may hand them over: a memory file that
// whoever holds it can still shrink is never mapped.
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
#include "log_capture.h"

namespace ZELT {
namespace {

using test::LogCapture;
using Lines = std::vector<std::string>;

constexpr int kSize = 4096;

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
    (void)ftruncate(fd, 0);  // refused when the size is sealed
    if (writable) {
      (void)mem->WriteToAshmem("late", 4, kSize + 100);
    }
    const void* read = mem->ReadFromAshmem(4, kSize + 100);
    const char* want = writable ? "late" : "\0\0\0\0";
    return read == nullptr || memcmp(read, want, 4) == 0 ? 0 : 1;
  });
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
  };
  const Case cases[] = {
      {"not sealed", MFD_ALLOW_SEALING, 0, false},
      {"sealed against growth only", MFD_ALLOW_SEALING, F_SEAL_GROW, false},
      {"sealed against writes only", MFD_ALLOW_SEALING, F_SEAL_FUTURE_WRITE, false},
      {"made without sealing", 0, 0, false},
      {"sealed against shrinking", MFD_ALLOW_SEALING, F_SEAL_SHRINK, true},
      {"size sealed, as made here", MFD_ALLOW_SEALING, F_SEAL_SHRINK | F_SEAL_GROW, true},
  };
  for (const auto& c : cases) {
    int fd = MemoryFile(c.flags, c.seals, 2 * kSize);
    ASSERT_GE(fd, 0) << c.what;
    {
      LogCapture log;
      sptr<Ashmem> mem = new Ashmem(fd, 2 * kSize);
      EXPECT_EQ(mem->MapReadOnlyAshmem(), c.maps) << c.what;
      EXPECT_EQ(log.Texts(), c.maps ? Lines{} : Lines{"Failed to exec mmap"}) << c.what;
      EXPECT_EQ(mem->ReadFromAshmem(1, 0) != nullptr, c.maps) << c.what;
      mem->UnmapAshmem();
    }
    EXPECT_EQ(MapCutAndTouch(fd, (c.seals & F_SEAL_FUTURE_WRITE) == 0), 0)
        << c.what << ": 128 + the signal that ended the child";
    close(fd);
  }
}

}  // namespace
}  // namespace ZELT
