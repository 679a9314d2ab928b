// SPDX-License-Identifier: Apache-2.0
// Creating regions and setting or reading their protection and size: on the driver when
// the system has one, otherwise on a sealable memory file.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <safe_str_lib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "ashmem/ashmem.h"
#include "ashmem/internal/ashmem_driver.h"
#include "internal/checked_copy.h"
#include "internal/utils_log.h"

// Older headers lack the seal that stops new writable mappings but keeps existing ones.
#ifndef F_SEAL_FUTURE_WRITE
#define F_SEAL_FUTURE_WRITE 0x0010
#endif

namespace ZELT {
namespace internal {
namespace {

int SysOpen(const char* path, int flags) { return ::open(path, flags); }
ssize_t SysRead(int fd, void* buf, size_t count) { return ::read(fd, buf, count); }
int SysClose(int fd) { return ::close(fd); }
int SysFstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int SysIoctl(int fd, unsigned long request, uintptr_t arg) { return ::ioctl(fd, request, arg); }
void* SysDlopen(const char* file, int mode) { return ::dlopen(file, mode); }
void* SysDlsym(void* handle, const char* name) { return ::dlsym(handle, name); }
int SysDlclose(void* handle) { return ::dlclose(handle); }

}  // namespace

AshmemSystemCalls SystemAshmemCalls() {
  return {SysOpen, SysRead, SysClose, SysFstat, SysIoctl, SysDlopen, SysDlsym, SysDlclose};
}

// Constant-initialised, so that it is ready before any constructor of another file runs.
AshmemSystemCalls g_ashmemCalls = {SysOpen,  SysRead,   SysClose, SysFstat,
                                   SysIoctl, SysDlopen, SysDlsym, SysDlclose};

}  // namespace internal

namespace {

using internal::g_ashmemCalls;
using internal::RetryOnEintr;

constexpr const char* ASHMEM_DEVICE = "/dev/ashmem";
constexpr const char* CLIENT_LIBRARY = "libashmemd_client.so";
constexpr const char* CLIENT_ENTRY_POINT = "openAshmemdFd";
// What the boot id file is read with, at most.
constexpr size_t BOOT_ID_READ_MAX = 1024;
// memfd_create refuses labels longer than NAME_MAX less its "memfd:" prefix.
constexpr size_t MEMFD_NAME_MAX = 249;
constexpr const char* MEMFD_UNNAMED = "ashmem";
constexpr int PROT_ALL = PROT_READ | PROT_WRITE | PROT_EXEC;
// The seals every region made here carries from its creation on: its size is fixed.
constexpr int REGION_SIZE_SEALS = F_SEAL_SHRINK | F_SEAL_GROW;

// Serialises the probe, the cached entry point and the opening of the driver.
pthread_mutex_t g_ashmemLock = PTHREAD_MUTEX_INITIALIZER;
AshmemOpenFdFunction g_openFdFunction = nullptr;  // guarded by g_ashmemLock

// Holds g_ashmemLock for a scope, however the scope is left (memory can run out in a log line
// or in building a path, and the lock must not stay taken for every later caller).
class AshmemLockGuard {
 public:
  AshmemLockGuard() { pthread_mutex_lock(&g_ashmemLock); }
  ~AshmemLockGuard() { pthread_mutex_unlock(&g_ashmemLock); }
  AshmemLockGuard(const AshmemLockGuard&) = delete;
  AshmemLockGuard& operator=(const AshmemLockGuard&) = delete;
};

const std::string& BootIdPath() {
  static const std::string path("/proc/sys/kernel/random/boot_id");
  return path;
}

// The one place region names are copied: through the checked wrapper, so that the
// sanitizers see the bytes the bounds-checking library writes.
errno_t CopyRegionName(char* dest, rsize_t destSize, const char* src) {
  return internal::CheckedStrcpy(dest, destSize, src);
}

AshmemOpenFdFunction ProbeClientLibrary() {
  void* library = g_ashmemCalls.dlopen(CLIENT_LIBRARY, RTLD_NOW);
  if (library == nullptr) {
    UTILS_LOGE("Failed to open libashmemd_client.so");
    return nullptr;
  }
  void* entry = g_ashmemCalls.dlsym(library, CLIENT_ENTRY_POINT);
  if (entry == nullptr) {
    g_ashmemCalls.dlclose(library);
    UTILS_LOGE("Failed to obtain address of openFdFunction");
    return nullptr;
  }
  return reinterpret_cast<AshmemOpenFdFunction>(entry);
}

// "/dev/ashmem" followed by this boot's id, where a system names its device per boot.
int OpenBootIdDevice() {
  int idFd =
      RetryOnEintr([] { return g_ashmemCalls.open(BootIdPath().c_str(), O_RDONLY | O_CLOEXEC); });
  if (idFd < 0) {
    return -1;
  }
  char buf[BOOT_ID_READ_MAX];
  ssize_t len = RetryOnEintr([&] { return g_ashmemCalls.read(idFd, buf, sizeof(buf)); });
  g_ashmemCalls.close(idFd);
  if (len <= 0) {
    return -1;
  }
  size_t begin = 0;
  size_t end = static_cast<size_t>(len);
  while (begin < end && isspace(static_cast<unsigned char>(buf[begin]))) {
    ++begin;
  }
  while (end > begin && isspace(static_cast<unsigned char>(buf[end - 1]))) {
    --end;
  }
  std::string path(ASHMEM_DEVICE);
  path.append(buf + begin, end - begin);
  return RetryOnEintr([&] { return g_ashmemCalls.open(path.c_str(), O_RDWR | O_CLOEXEC); });
}

bool DeviceIsAbsent(int err) { return err == ENOENT || err == ENODEV || err == ENXIO; }

// A driver descriptor, or a negative value. driverAbsent tells that no driver exists here,
// which is no failure: the caller then makes a memory file.
int AshmemOpenLocked(bool& driverAbsent) {
  driverAbsent = false;
  int fd = -1;
  if (g_openFdFunction == nullptr) {
    g_openFdFunction = ProbeClientLibrary();
    if (g_openFdFunction == nullptr) {
      fd = OpenBootIdDevice();
    }
  }
  if (fd < 0 && g_openFdFunction != nullptr) {
    fd = g_openFdFunction();
  }
  if (fd < 0) {
    fd = RetryOnEintr([] { return g_ashmemCalls.open(ASHMEM_DEVICE, O_RDWR | O_CLOEXEC); });
    if (fd < 0) {
      if (DeviceIsAbsent(errno)) {
        driverAbsent = true;
        return fd;
      }
      UTILS_LOGE("%{public}s: fd is invalid, fd = %{public}d", "AshmemOpenLocked", fd);
      return fd;
    }
  }
  struct stat st = {};
  int ret = RetryOnEintr([&] { return g_ashmemCalls.fstat(fd, &st); });
  if (ret < 0) {
    g_ashmemCalls.close(fd);
    UTILS_LOGE("%{public}s: Failed to exec fstat, ret = %{public}d", "AshmemOpenLocked", ret);
    return ret;
  }
  if (!S_ISCHR(st.st_mode) || st.st_rdev == 0) {
    g_ashmemCalls.close(fd);
    UTILS_LOGE("%{public}s: stat status is invalid, st_mode = %{public}u", "AshmemOpenLocked",
               static_cast<unsigned int>(st.st_mode));
    return -1;
  }
  return fd;
}

int AshmemOpen(bool& driverAbsent) {
  AshmemLockGuard lock;
  return AshmemOpenLocked(driverAbsent);
}

// The region as a memory file: the name (already checked) labels it, cut to what memfd
// accepts.
int CreateMemfdRegion(char (&name)[internal::ASHMEM_NAME_LEN], bool named, size_t size) {
  name[MEMFD_NAME_MAX] = '\0';
  int fd = memfd_create(named ? name : MEMFD_UNNAMED, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) {
    UTILS_LOGE("%{public}s: Failed to exec AshmemOpen fd = %{public}d", "AshmemCreate", fd);
    return fd;
  }
  // off_t may be narrower than size_t (32-bit targets): a size it cannot hold is refused.
  int ret = -1;
  if (size <= static_cast<uintmax_t>(std::numeric_limits<off_t>::max())) {
    ret = RetryOnEintr([&] { return ftruncate(fd, static_cast<off_t>(size)); });
  } else {
    errno = EINVAL;
  }
  // The size is fixed from now on, as the driver fixes it: whoever else holds the region
  // could otherwise cut it under the mappings of others (who die on their next access) and
  // wipe bytes that lowered protection keeps from being written.
  if (ret >= 0) {
    ret = RetryOnEintr([&] { return fcntl(fd, F_ADD_SEALS, REGION_SIZE_SEALS); });
  }
  if (ret < 0) {
    int err = errno;
    close(fd);
    UTILS_LOGE("%{public}s: Failed to set size, size= %{public}zu", "AshmemCreate", size);
    errno = err;
    return ret;
  }
  return fd;
}

// The seals of a memory file, or false (errno kept) for any other descriptor.
bool ReadSeals(int fd, int& seals) {
  int err = errno;
  seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0) {
    errno = err;
    return false;
  }
  return true;
}

// The seals of a memory file this library made, or false (errno kept) for any other
// descriptor. Every shared-memory file answers F_GET_SEALS, a file on any tmpfs (/dev/shm)
// and a memory file made without sealing among them; those carry F_SEAL_SEAL, which the
// regions made here never do, as they must stay open to the seal that lowers protection.
// A memory file made elsewhere and left open to seals lacks one of the size seals that every
// region made here has. Those files get the driver's failures: they are none of its regions
// either, and their seals are their makers' business. A memory file sealed exactly as the
// regions made here are cannot be told from one, and its size is as fixed as theirs.
bool ReadRegionSeals(int fd, int& seals) {
  return ReadSeals(fd, seals) && (seals & F_SEAL_SEAL) == 0 &&
         (seals & REGION_SIZE_SEALS) == REGION_SIZE_SEALS;
}

int MaskFromSeals(int seals) {
  return (seals & (F_SEAL_WRITE | F_SEAL_FUTURE_WRITE)) != 0 ? PROT_READ | PROT_EXEC : PROT_ALL;
}

int MemfdSetProt(int fd, int seals, int prot) {
  int mask = MaskFromSeals(seals);
  // Read cannot be withheld from a memory file and nothing removed comes back: refused as
  // the driver refuses a mask it cannot grant.
  if ((prot & PROT_READ) == 0 || (prot & ~mask) != 0) {
    errno = EINVAL;
    return -1;
  }
  if ((prot & PROT_WRITE) == 0 && (mask & PROT_WRITE) != 0) {
    return RetryOnEintr([&] { return fcntl(fd, F_ADD_SEALS, F_SEAL_FUTURE_WRITE); });
  }
  return 0;
}

int MemfdGetSize(int fd) {
  struct stat st = {};
  if (fstat(fd, &st) < 0) {
    return -1;
  }
  if (st.st_size > INT_MAX) {
    errno = EOVERFLOW;
    return -1;
  }
  return static_cast<int>(st.st_size);
}

int DriverRequest(int fd, unsigned long request, uintptr_t arg) {
  return RetryOnEintr([&] { return g_ashmemCalls.ioctl(fd, request, arg); });
}

}  // namespace

namespace internal {

void ResetAshmemClientCache() {
  AshmemLockGuard lock;
  g_openFdFunction = nullptr;
}

bool AshmemMappingFits(int fd, size_t length) {
  int seals = 0;
  if (!ReadSeals(fd, seals)) {
    return true;
  }
  // A memory file that whoever else holds it can still shrink could be cut under the mapping
  // at any moment, and the next access past its new end would kill this process. The seals
  // only ever grow, so once this one is seen the size read below can only grow too.
  if ((seals & F_SEAL_SHRINK) == 0) {
    return false;
  }
  struct stat st = {};
  if (fstat(fd, &st) < 0 || st.st_size < 0) {
    return false;
  }
  // In whole pages, as mappings are made: the end of the last page is still memory.
  const auto page = static_cast<uintmax_t>(sysconf(_SC_PAGESIZE));
  const uintmax_t regionPages = (static_cast<uintmax_t>(st.st_size) + page - 1) / page;
  return length / page + (length % page != 0 ? 1 : 0) <= regionPages;
}

int AshmemGetProt(int fd) {
  int ret = DriverRequest(fd, ASHMEM_GET_PROT_MASK, 0);
  int seals = 0;
  if (ret >= 0 || !ReadRegionSeals(fd, seals)) {
    return ret;
  }
  return MaskFromSeals(seals);
}

}  // namespace internal

namespace {

// AshmemCreate, which may throw std::bad_alloc (from a log line or a path) at a moment when
// it holds no descriptor: each failure closes the descriptor before it logs.
int CreateRegion(const char* name, size_t size) {
  bool driverAbsent = false;
  int fd = AshmemOpen(driverAbsent);
  if (fd < 0 && !driverAbsent) {
    UTILS_LOGE("%{public}s: Failed to exec AshmemOpen fd = %{public}d", "AshmemCreate", fd);
    return fd;
  }
  char buf[internal::ASHMEM_NAME_LEN] = {};
  if (name != nullptr) {
    errno_t copied = CopyRegionName(buf, sizeof(buf), name);
    if (copied != 0) {
      if (!driverAbsent) {
        g_ashmemCalls.close(fd);
      }
      UTILS_LOGE("%{public}s: Failed to exec strcpy_s, name= %{public}s, ret= %{public}d",
                 "AshmemCreate", name, static_cast<int>(copied));
      return -1;
    }
  }
  if (driverAbsent) {
    return CreateMemfdRegion(buf, name != nullptr, size);
  }
  if (name != nullptr) {
    int ret = DriverRequest(fd, internal::ASHMEM_SET_NAME, reinterpret_cast<uintptr_t>(buf));
    if (ret < 0) {
      g_ashmemCalls.close(fd);
      UTILS_LOGE("%{public}s: Failed to set name, name= %{public}s, ret= %{public}d",
                 "AshmemCreate", name, ret);
      return ret;
    }
  }
  int ret = DriverRequest(fd, internal::ASHMEM_SET_SIZE, static_cast<uintptr_t>(size));
  if (ret < 0) {
    g_ashmemCalls.close(fd);
    UTILS_LOGE("%{public}s: Failed to set size, size= %{public}zu", "AshmemCreate", size);
    return ret;
  }
  return fd;
}

}  // namespace

int AshmemCreate(const char* name, size_t size) {
  try {
    return CreateRegion(name, size);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
  }
}

int AshmemSetProt(int fd, int prot) {
  // The driver sees the mask as an unsigned long, as its request is declared.
  int ret = DriverRequest(fd, internal::ASHMEM_SET_PROT_MASK,
                          static_cast<uintptr_t>(static_cast<unsigned long>(prot)));
  int seals = 0;
  if (ret >= 0 || !ReadRegionSeals(fd, seals)) {
    return ret;
  }
  return MemfdSetProt(fd, seals, prot);
}

int AshmemGetSize(int fd) {
  int ret = DriverRequest(fd, internal::ASHMEM_GET_SIZE, 0);
  int seals = 0;
  if (ret >= 0 || !ReadRegionSeals(fd, seals)) {
    return ret;
  }
  return MemfdGetSize(fd);
}

AshmemOpenFdFunction ProbeAshmemFdFunction() { return ProbeClientLibrary(); }

}  // namespace ZELT
