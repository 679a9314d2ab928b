// SPDX-License-Identifier: Apache-2.0
// The tests' driver: see fake_ashmem_driver.h.
#include "fake_ashmem_driver.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace ZELT {
namespace test {
namespace {

// Stands in for the system calls of the region functions. The constructor puts static functions
// into `internal::g_ashmemCalls`; as plain function pointers they carry no object, so each finds
// the live driver through this pointer. Calls are recorded and answered from the configuration and
// the region table, or passed on to the system. One driver may live at a time, since a second
// would overwrite the pointer.
FakeAshmemDriver* g_driver = nullptr;

const char* const kClientName = "libashmemd_client.so";
const char* const kBootIdPath = "/proc/sys/kernel/random/boot_id";

// The cast matters because `isspace` is undefined for negative `char` values. Text of whitespace
// alone makes `begin` meet `end` and gives an empty string.
std::string Trimmed(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && isspace(static_cast<unsigned char>(text[begin]))) {
    ++begin;
  }
  while (end > begin && isspace(static_cast<unsigned char>(text[end - 1]))) {
    --end;
  }
  return text.substr(begin, end - begin);
}

// path (relative to the directory of this program) made absolute. Under user-mode emulation
// /proc/self/exe names the emulated program too.
std::string BesideProgram(const char* path) {
  char exe[4096] = {};
  // `readlink` adds no terminator, so the string is built from the returned length. If it fails,
  // the directory falls back to ".".
  ssize_t len = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  std::string dir = len > 0 ? std::string(exe, static_cast<size_t>(len)) : std::string();
  size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
  return dir + "/" + path;
}

}  // namespace

std::string RequestText(unsigned long request) {
  char text[32];
  snprintf(text, sizeof(text), "%#lx", request);
  return text;
}

// `saved_` copies the call table in the initializer list, before the body replaces it. `g_driver`
// is set before the table so that a redirected call finds an instance.
FakeAshmemDriver::FakeAshmemDriver(const FakeDriverConfig& config)
    : config_(config), saved_(internal::g_ashmemCalls) {
  g_driver = this;
  internal::g_ashmemCalls = {Open, Read, Close, Fstat, Ioctl, Dlopen, Dlsym, Dlclose};
  internal::ResetAshmemClientCache();
}

// Undoes the constructor in reverse: the cache is reset while the table still leads here, and
// `g_driver` is cleared last, once no new call can arrive through the table.
FakeAshmemDriver::~FakeAshmemDriver() {
  internal::ResetAshmemClientCache();
  internal::g_ashmemCalls = saved_;
  g_driver = nullptr;
}

std::vector<std::string> FakeAshmemDriver::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

void FakeAshmemDriver::ClearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

// Replaces what is left of an earlier count instead of adding to it; 0 cancels it.
void FakeAshmemDriver::Interrupt(const std::string& kind, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  interrupts_[kind] = count;
}

bool FakeAshmemDriver::IsRegion(int fd) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return regions_.count(fd) != 0;
}

// Returns a copy. An unknown descriptor gives a default region, whose mask is 7 like that of a
// fresh one, so `IsRegion` is what tells them apart.
FakeRegion FakeAshmemDriver::Region(int fd) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = regions_.find(fd);
  return it == regions_.end() ? FakeRegion{} : it->second;
}

void* FakeAshmemDriver::EntryAddress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entry_;
}

// The caller must hold `mutex_`. After `Interrupt("read", 2)`, two reads are recorded with "
// EINTR" at the end and return true; the third is recorded plainly and goes ahead.
bool FakeAshmemDriver::Interrupted(const std::string& kind, std::string call) {
  auto it = interrupts_.find(kind);
  if (it != interrupts_.end() && it->second > 0) {
    --it->second;
    calls_.push_back(call + " EINTR");
    errno = EINTR;
    return true;
  }
  calls_.push_back(std::move(call));
  return false;
}

// The caller must hold `mutex_`. The name buffer gets its full length here because `Ioctl` copies
// as many bytes as it holds. A failed open registers nothing.
int FakeAshmemDriver::OpenRegionLocked() {
  int fd = ::open("/dev/zero", O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    FakeRegion region;
    region.nameBuffer.assign(internal::ASHMEM_NAME_LEN, 0);
    regions_[fd] = region;
  }
  return fd;
}

std::string FakeAshmemDriver::RoleLocked(int fd) const {
  // `bootIdFd_` is -1 while no boot id file is open, so without the second test descriptor -1
  // would be called "boot_id".
  if (fd == bootIdFd_ && fd >= 0) {
    return "boot_id";
  }
  return regions_.count(fd) != 0 ? "region" : "other";
}

int FakeAshmemDriver::Open(const char* path, int flags) {
  FakeAshmemDriver& d = *g_driver;
  std::lock_guard<std::mutex> lock(d.mutex_);
  if (d.Interrupted("open", std::string("open ") + path + " " + std::to_string(flags))) {
    return -1;
  }
  const std::string p(path);
  if (p == kBootIdPath) {
    if (!d.config_.bootIdFile) {
      errno = ENOENT;
      return -1;
    }
    // `/dev/null` only supplies a real descriptor number; `Read` serves the contents.
    d.bootIdFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return d.bootIdFd_;
  }
  // The device name carries the boot id without its surrounding whitespace. A blank id would yield
  // the plain path, which is left to the `plainDevice` settings below.
  if (p == "/dev/ashmem" + Trimmed(d.config_.bootId) && p != "/dev/ashmem") {
    if (!d.config_.bootIdDevice) {
      errno = ENOENT;
      return -1;
    }
    return d.OpenRegionLocked();
  }
  if (p == "/dev/ashmem") {
    if (!d.config_.plainDevice) {
      errno = d.config_.plainDeviceErrno;
      return -1;
    }
    return d.OpenRegionLocked();
  }
  errno = ENOENT;
  return -1;
}

ssize_t FakeAshmemDriver::Read(int fd, void* buf, size_t count) {
  FakeAshmemDriver& d = *g_driver;
  std::lock_guard<std::mutex> lock(d.mutex_);
  if (d.Interrupted("read", "read " + d.RoleLocked(fd) + " " + std::to_string(count))) {
    return -1;
  }
  if (fd != d.bootIdFd_) {
    return ::read(fd, buf, count);
  }
  if (d.config_.bootIdReadFails) {
    errno = EIO;
    return -1;
  }
  // Copies the smaller of the two lengths: the default id has 38 bytes, so a read of 1024 returns
  // 38. No terminator is added and no position is kept, so another read starts from the beginning
  // again.
  size_t n = d.config_.bootId.size() < count ? d.config_.bootId.size() : count;
  memcpy(buf, d.config_.bootId.data(), n);
  return static_cast<ssize_t>(n);
}

int FakeAshmemDriver::Close(int fd) {
  FakeAshmemDriver& d = *g_driver;
  std::lock_guard<std::mutex> lock(d.mutex_);
  // The role has to be taken before the descriptor is forgotten, or it would be recorded as
  // "other". Forgetting it matters because the system may reuse the number.
  d.calls_.push_back("close " + d.RoleLocked(fd));
  if (fd == d.bootIdFd_) {
    d.bootIdFd_ = -1;
  }
  d.regions_.erase(fd);
  return ::close(fd);
}

int FakeAshmemDriver::Fstat(int fd, struct stat* st) {
  FakeAshmemDriver& d = *g_driver;
  std::lock_guard<std::mutex> lock(d.mutex_);
  if (d.Interrupted("fstat", "fstat " + d.RoleLocked(fd))) {
    return -1;
  }
  int ret = ::fstat(fd, st);
  // Only regions get an altered answer; the real result stands for other descriptors.
  if (ret < 0 || d.regions_.count(fd) == 0) {
    return ret;
  }
  switch (d.config_.deviceStat) {
    case DeviceStat::REAL:
      break;
    case DeviceStat::FAILS:
      errno = EIO;
      return -1;
    case DeviceStat::REGULAR_FILE:
      st->st_mode = S_IFREG | 0644;
      st->st_rdev = 0;
      break;
    case DeviceStat::NO_DEVICE_NUMBER:
      st->st_mode = S_IFCHR | 0666;
      st->st_rdev = 0;
      break;
  }
  return 0;
}

int FakeAshmemDriver::Ioctl(int fd, unsigned long request, uintptr_t arg) {
  FakeAshmemDriver& d = *g_driver;
  std::lock_guard<std::mutex> lock(d.mutex_);
  std::string call = "ioctl " + d.RoleLocked(fd) + " " + RequestText(request);
  // A name is recorded as text up to its terminator, other arguments as decimal numbers. The
  // protection query is recorded without one.
  if (request == internal::ASHMEM_SET_NAME) {
    call += " " + std::string(reinterpret_cast<const char*>(arg));
  } else if (request != internal::ASHMEM_GET_PROT_MASK) {
    call += " " + std::to_string(arg);
  }
  if (d.Interrupted("ioctl", call)) {
    return -1;
  }
  auto it = d.regions_.find(fd);
  if (it == d.regions_.end()) {
    return ::ioctl(fd, request, arg);
  }
  FakeRegion& region = it->second;
  if (request == internal::ASHMEM_SET_NAME) {
    if (d.config_.setNameFails) {
      errno = EINVAL;
      return -1;
    }
    // Reads the whole buffer length, not just the string, so the caller must pass a full
    // `ASHMEM_NAME_LEN` bytes.
    memcpy(region.nameBuffer.data(), reinterpret_cast<const char*>(arg), region.nameBuffer.size());
    region.named = true;
    return 0;
  }
  if (request == internal::ASHMEM_SET_SIZE) {
    if (d.config_.setSizeFails) {
      errno = EINVAL;
      return -1;
    }
    region.size = arg;
    return 0;
  }
  if (request == internal::ASHMEM_GET_SIZE) {
    return static_cast<int>(region.size);
  }
  if (request == internal::ASHMEM_SET_PROT_MASK) {
    // The driver only ever takes bits away.
    if ((static_cast<uintptr_t>(region.mask) & arg) != arg) {
      errno = EINVAL;
      return -1;
    }
    region.mask = static_cast<int>(arg);
    return 0;
  }
  if (request == internal::ASHMEM_GET_PROT_MASK) {
    if (d.config_.getProtFails) {
      errno = EIO;
      return -1;
    }
    return region.mask;
  }
  errno = ENOTTY;
  return -1;
}

void* FakeAshmemDriver::Dlopen(const char* file, int mode) {
  FakeAshmemDriver& d = *g_driver;
  std::lock_guard<std::mutex> lock(d.mutex_);
  d.calls_.push_back(std::string("dlopen ") + file + " " + std::to_string(mode));
  if (std::string(file) != kClientName || d.config_.client == ClientLibrary::ABSENT) {
    return nullptr;
  }
  const std::string path = BesideProgram(
      d.config_.client == ClientLibrary::PRESENT ? FAKE_CLIENT_WITH_ENTRY : FAKE_CLIENT_NO_ENTRY);
  void* handle = ::dlopen(path.c_str(), mode);
  if (handle != nullptr && d.config_.client == ClientLibrary::PRESENT) {
    // The library cannot reach the driver itself, so it is handed `ClientOpen`. The system's
    // `dlsym` is used directly, which keeps this lookup out of the record and out of `entry_`.
    auto setOpen = reinterpret_cast<void (*)(int (*)())>(::dlsym(handle, "FakeClientSetOpen"));
    if (setOpen != nullptr) {
      setOpen(ClientOpen);
    }
  }
  return handle;
}

void* FakeAshmemDriver::Dlsym(void* handle, const char* name) {
  FakeAshmemDriver& d = *g_driver;
  std::lock_guard<std::mutex> lock(d.mutex_);
  d.calls_.push_back(std::string("dlsym ") + name);
  void* entry = ::dlsym(handle, name);
  // A failed lookup leaves the last address found in place.
  if (entry != nullptr) {
    d.entry_ = entry;
  }
  return entry;
}

int FakeAshmemDriver::Dlclose(void* handle) {
  FakeAshmemDriver& d = *g_driver;
  std::lock_guard<std::mutex> lock(d.mutex_);
  d.calls_.push_back("dlclose");
  return ::dlclose(handle);
}

// Reached through the client library's entry point. It takes `mutex_` itself, so that entry point
// must not be called with the lock held.
int FakeAshmemDriver::ClientOpen() {
  FakeAshmemDriver& d = *g_driver;
  std::lock_guard<std::mutex> lock(d.mutex_);
  d.calls_.push_back("client open");
  if (d.config_.clientResult != 0) {
    return d.config_.clientResult;
  }
  return d.OpenRegionLocked();
}

}  // namespace test
}  // namespace ZELT
