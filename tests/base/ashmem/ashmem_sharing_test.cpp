// SPDX-License-Identifier: Apache-2.0
// A region is really shared: a forked child and a process given the descriptor over a Unix
// socket see what the parent wrote, write back, and obey the protection the parent set.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "ashmem/ashmem.h"

namespace ZELT {
namespace {

constexpr int kSize = 4096;
constexpr int RX = PROT_READ | PROT_EXEC;

// Runs body in a child process and returns its exit code: 0 when every check held, else
// the number of the first check that failed.
int InChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    _exit(body());
  }
  if (pid < 0) {
    return -1;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) {
    return -2;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool Holds(Ashmem& mem, const char* text, int offset) {
  const void* at = mem.ReadFromAshmem(static_cast<int>(strlen(text)), offset);
  return at != nullptr && memcmp(at, text, strlen(text)) == 0;
}

// The checks a process that holds a region lowered to read-only makes of it.
int ChecksOfAReadOnlyRegion(int fd, const char* text) {
  sptr<Ashmem> view = new Ashmem(fd, kSize);
  if (view->GetProtection() != RX) return 1;
  if (view->MapReadAndWriteAshmem()) return 2;
  if (!view->MapReadOnlyAshmem()) return 3;
  if (!Holds(*view, text, 0)) return 4;
  if (view->WriteToAshmem("x", 1, 0)) return 5;
  errno = 0;
  if (AshmemSetProt(fd, PROT_READ | PROT_WRITE) != -1 || errno != EINVAL) return 6;
  if (view->GetAshmemSize() != kSize) return 7;
  return 0;
}

// One byte with room for one descriptor beside it.
struct FdMessage {
  FdMessage() {
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
  }
  FdMessage(const FdMessage&) = delete;
  FdMessage& operator=(const FdMessage&) = delete;

  char byte = 'f';
  iovec iov = {&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg = {};
};

bool SendFd(int socket, int fd) {
  FdMessage m;
  cmsghdr* cmsg = CMSG_FIRSTHDR(&m.msg);
  cmsg->cmsg_level = SOL_SOCKET;
  cmsg->cmsg_type = SCM_RIGHTS;
  cmsg->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(cmsg), &fd, sizeof(int));
  return sendmsg(socket, &m.msg, 0) == 1;
}

int ReceiveFd(int socket) {
  FdMessage m;
  if (recvmsg(socket, &m.msg, MSG_CMSG_CLOEXEC) != 1) {
    return -1;
  }
  cmsghdr* cmsg = CMSG_FIRSTHDR(&m.msg);
  if (cmsg == nullptr || cmsg->cmsg_type != SCM_RIGHTS) {
    return -1;
  }
  int fd = -1;
  memcpy(&fd, CMSG_DATA(cmsg), sizeof(int));
  return fd;
}

bool SendByte(int socket) {
  char byte = 's';
  return write(socket, &byte, 1) == 1;
}

bool ReceiveByte(int socket) {
  char byte = 0;
  return read(socket, &byte, 1) == 1;
}

// The masks below are those of memory files; the driver's would differ.
bool DriverHere() { return access("/dev/ashmem", F_OK) == 0; }

TEST(AshmemSharingTest, AForkedChildSharesTheRegionAndItsProtection) {
  if (DriverHere()) {
    GTEST_SKIP() << "this machine has the driver: regions are not memory files here";
  }
  int fd = AshmemCreate("forked", kSize);
  ASSERT_GE(fd, 0);
  sptr<Ashmem> mem = new Ashmem(fd, kSize);
  ASSERT_TRUE(mem->MapReadAndWriteAshmem());
  ASSERT_TRUE(mem->WriteToAshmem("from parent", 11, 0));

  EXPECT_EQ(InChild([fd] {
              sptr<Ashmem> view = new Ashmem(fd, kSize);
              if (view->GetProtection() != (PROT_READ | PROT_WRITE | PROT_EXEC)) return 1;
              if (!view->MapReadAndWriteAshmem()) return 2;
              if (!Holds(*view, "from parent", 0)) return 3;
              if (!view->WriteToAshmem("from child", 10, 100)) return 4;
              return 0;
            }),
            0);
  EXPECT_TRUE(Holds(*mem, "from child", 100));

  ASSERT_TRUE(mem->SetProtection(PROT_READ));
  EXPECT_EQ(InChild([fd] { return ChecksOfAReadOnlyRegion(fd, "from parent"); }), 0);
  mem->UnmapAshmem();
  mem->CloseAshmem();
}

TEST(AshmemSharingTest, AProcessGivenTheDescriptorOverASocketSharesIt) {
  if (DriverHere()) {
    GTEST_SKIP() << "this machine has the driver: regions are not memory files here";
  }
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  // The child exists before the region: it can only have it from the socket.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(sockets[0]);
    int fd = ReceiveFd(sockets[1]);
    if (fd < 0) _exit(10);
    int result = ChecksOfAReadOnlyRegion(fd, "first");
    if (result != 0) _exit(result);
    if (!SendByte(sockets[1]) || !ReceiveByte(sockets[1])) _exit(11);
    // The parent wrote through the writable mapping it made before lowering protection.
    sptr<Ashmem> view = new Ashmem(fd, kSize);
    if (!view->MapReadOnlyAshmem() || !Holds(*view, "second", 0)) _exit(12);
    _exit(0);
  }
  close(sockets[1]);
  int fd = AshmemCreate("socket", kSize);
  ASSERT_GE(fd, 0);
  sptr<Ashmem> mem = new Ashmem(fd, kSize);
  ASSERT_TRUE(mem->MapReadAndWriteAshmem());
  ASSERT_TRUE(mem->WriteToAshmem("first", 5, 0));
  ASSERT_TRUE(mem->SetProtection(PROT_READ));
  ASSERT_TRUE(SendFd(sockets[0], fd));
  EXPECT_TRUE(ReceiveByte(sockets[0]));
  auto* raw = static_cast<char*>(const_cast<void*>(mem->ReadFromAshmem(6, 0)));
  ASSERT_NE(raw, nullptr);
  memcpy(raw, "second", 6);
  EXPECT_TRUE(SendByte(sockets[0]));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the first check that failed in the receiver";
  close(sockets[0]);
  mem->UnmapAshmem();
  mem->CloseAshmem();
}

}  // namespace
}  // namespace ZELT
