// SPDX-License-Identifier: Apache-2.0
// fake_ashmem_driver.h
//
// A driver of the tests' own, put behind the region functions' system calls while it lives.
// Its devices are /dev/zero descriptors (character devices that can be mapped shared), its
// client library is a real shared object of the build tree, found from the test program's
// own directory and loaded with dlopen, and it answers the driver's requests as the driver
// does. Every call it sees is recorded in order, descriptors named by role ("boot_id",
// "region", "other"):
//
//   FakeAshmemDriver driver(FakeDriverConfig{});      // no client library, both devices
//   int fd = AshmemCreate("demo", 4096);
//   driver.Calls();  // {"dlopen libashmemd_client.so 2", "open /proc/sys/kernel/random/boot_id
//                    //  524288", "read boot_id 1024", ..., "ioctl region 0x40087703 4096"}
//
// Calls on descriptors it did not make go to the system, so memory files work as usual.
#ifndef ZELT_TESTS_ASHMEM_FAKE_ASHMEM_DRIVER_H
#define ZELT_TESTS_ASHMEM_FAKE_ASHMEM_DRIVER_H

#include <sys/types.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ashmem/internal/ashmem_driver.h"

namespace ZELT {
namespace test {

enum class ClientLibrary { ABSENT, PRESENT, NO_ENTRY };
// What fstat tells of a device descriptor.
enum class DeviceStat { REAL, FAILS, REGULAR_FILE, NO_DEVICE_NUMBER };

struct FakeDriverConfig {
  ClientLibrary client = ClientLibrary::ABSENT;
  // What the client's entry point returns: 0 opens a region, anything else is returned.
  int clientResult = 0;
  bool bootIdFile = true;
  bool bootIdReadFails = false;
  std::string bootId = " 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\n";
  bool bootIdDevice = true;
  bool plainDevice = true;
  int plainDeviceErrno = ENOENT;  // why /dev/ashmem fails to open when it is not there
  DeviceStat deviceStat = DeviceStat::REAL;
  bool setNameFails = false;
  bool setSizeFails = false;
  bool getProtFails = false;
};

// One region of the fake driver.
struct FakeRegion {
  std::vector<char> nameBuffer;  // the 256 bytes given with the name request
  bool named = false;
  size_t size = 0;
  int mask = 7;
};

class FakeAshmemDriver {
 public:
  explicit FakeAshmemDriver(const FakeDriverConfig& config);
  ~FakeAshmemDriver();
  FakeAshmemDriver(const FakeAshmemDriver&) = delete;
  FakeAshmemDriver& operator=(const FakeAshmemDriver&) = delete;

  std::vector<std::string> Calls() const;
  void ClearCalls();
  // The next count calls of kind ("open", "read", "fstat", "ioctl") fail with EINTR.
  void Interrupt(const std::string& kind, int count);
  bool IsRegion(int fd) const;
  FakeRegion Region(int fd) const;
  // The address dlsym gave for the client's entry point, null before it was looked up.
  void* EntryAddress() const;

 private:
  static int Open(const char* path, int flags);
  static ssize_t Read(int fd, void* buf, size_t count);
  static int Close(int fd);
  static int Fstat(int fd, struct stat* st);
  static int Ioctl(int fd, unsigned long request, uintptr_t arg);
  static void* Dlopen(const char* file, int mode);
  static void* Dlsym(void* handle, const char* name);
  static int Dlclose(void* handle);
  static int ClientOpen();

  bool Interrupted(const std::string& kind, std::string call);  // records the call
  int OpenRegionLocked();
  std::string RoleLocked(int fd) const;

  mutable std::mutex mutex_;
  FakeDriverConfig config_;
  internal::AshmemSystemCalls saved_;
  std::vector<std::string> calls_;
  std::map<std::string, int> interrupts_;
  std::map<int, FakeRegion> regions_;
  int bootIdFd_ = -1;
  void* entry_ = nullptr;
};

// The request number as the fake records it ("0x41007701").
std::string RequestText(unsigned long request);

}  // namespace test
}  // namespace ZELT

#endif  // ZELT_TESTS_ASHMEM_FAKE_ASHMEM_DRIVER_H
