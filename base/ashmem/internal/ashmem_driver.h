// SPDX-License-Identifier: Apache-2.0
// ashmem_driver.h (internal)
//
// What the region functions and Ashmem share: the driver's requests, the system calls
// through which the driver and its client library are reached, and the protection mask of a
// region whatever backs it.
//
// The calls go through AshmemSystemCalls so that tests can put a driver of their own behind
// them (this machine has none); in the module they are always the system's own.
//
//   internal::AshmemSystemCalls saved = internal::g_ashmemCalls;
//   internal::g_ashmemCalls.ioctl = FakeIoctl;
//   ...
//   internal::g_ashmemCalls = saved;
#ifndef ZELT_BASE_ASHMEM_INTERNAL_ASHMEM_DRIVER_H
#define ZELT_BASE_ASHMEM_INTERNAL_ASHMEM_DRIVER_H

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace ZELT {
namespace internal {

// The driver's requests (magic 0x77). Their numbers carry the argument's size, so they are
// computed for the target: on 32-bit ARM they are the values the driver publishes there.
constexpr unsigned long ASHMEM_NAME_LEN = 256;
constexpr unsigned long ASHMEM_SET_NAME = _IOW(0x77, 1, char[ASHMEM_NAME_LEN]);
constexpr unsigned long ASHMEM_SET_SIZE = _IOW(0x77, 3, size_t);
constexpr unsigned long ASHMEM_GET_SIZE = _IO(0x77, 4);
constexpr unsigned long ASHMEM_SET_PROT_MASK = _IOW(0x77, 5, unsigned long);
constexpr unsigned long ASHMEM_GET_PROT_MASK = _IO(0x77, 6);

static_assert(ASHMEM_SET_NAME == 0x41007701, "name request");
static_assert(ASHMEM_GET_SIZE == 0x7704 && ASHMEM_GET_PROT_MASK == 0x7706, "get requests");
static_assert(sizeof(size_t) != 4 || ASHMEM_SET_SIZE == 0x40047703, "32-bit size request");
static_assert(sizeof(long) != 4 || ASHMEM_SET_PROT_MASK == 0x40047705, "32-bit mask request");

// The system calls the driver path makes. ioctl takes its argument as an integer: a value,
// or the address of the name buffer.
struct AshmemSystemCalls {
  int (*open)(const char* path, int flags);
  ssize_t (*read)(int fd, void* buf, size_t count);
  int (*close)(int fd);
  int (*fstat)(int fd, struct stat* st);
  int (*ioctl)(int fd, unsigned long request, uintptr_t arg);
  void* (*dlopen)(const char* file, int mode);
  void* (*dlsym)(void* handle, const char* name);
  int (*dlclose)(void* handle);
};

// The system's own calls.
AshmemSystemCalls SystemAshmemCalls();
// The calls in use; tests swap them while no region function runs.
extern AshmemSystemCalls g_ashmemCalls;

// Forgets the cached client entry point, as a failed probe does (tests start from here).
void ResetAshmemClientCache();

// Calls f until it returns anything but -1 with errno EINTR.
template <typename F>
auto RetryOnEintr(F f) -> decltype(f()) {
  decltype(f()) ret;
  do {
    ret = f();
  } while (ret == -1 && errno == EINTR);
  return ret;
}

// Whether length bytes from the start of the region fd can be mapped and touched. A memory
// file answers by its size (past its last page every access would kill the process), and
// only when it is sealed against shrinking, so that nobody can cut it after the check; the
// driver refuses too long a mapping itself, and any other descriptor is left to mmap.
bool AshmemMappingFits(int fd, size_t length);

// The protection mask of the region fd: the driver's answer, or for a memory file made by
// this library the mask its seals leave. Negative (with the driver's errno) for any other
// descriptor, other shared-memory files included.
int AshmemGetProt(int fd);

}  // namespace internal
}  // namespace ZELT

#endif  // ZELT_BASE_ASHMEM_INTERNAL_ASHMEM_DRIVER_H
