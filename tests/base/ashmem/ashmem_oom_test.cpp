// SPDX-License-Identifier: Apache-2.0
// Creating regions when memory runs out: every allocation of the creating thread fails from
// the k-th on, for each k until creation no longer allocates that many times. Whatever
// fails, no exception leaves the call, no descriptor is left open, and the next creation
// on another thread is not locked out.
//
// This program replaces the global operator new, so it is kept apart from the other tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <new>
#include <thread>

#include "ashmem/ashmem.h"
#include "ashmem/internal/ashmem_driver.h"
#include "failing_allocator.h"
#include "fake_ashmem_driver.h"

namespace ZELT {
namespace {

int LowestFreeFd() {
  int fd = dup(0);
  close(fd);
  return fd;
}

// A creation on another thread ends (in generous time): nothing was left locked.
bool AnotherThreadFinishesACreate() {
  auto done = std::make_shared<std::promise<int>>();
  std::future<int> result = done->get_future();
  std::thread([done] { done->set_value(AshmemCreate("after", 4096)); }).detach();
  if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    return false;
  }
  int fd = result.get();
  if (fd >= 0) {
    close(fd);
  }
  return true;
}

// Runs create with allocations failing from the k-th on, for k = 0, 1, ... until create
// completes with allocations to spare. create tells whether it made a region (and closes it),
// which it does with memory to spare when succeeds says so.
template <typename Create>
void SweepAllocationFailures(Create create, bool succeeds = true) {
  for (long k = 0;; ++k) {
    const int lowest = LowestFreeFd();
    bool threw = false;
    bool made = false;
    t_allocationsLeft = k;
    try {
      made = create();
    } catch (...) {
      threw = true;
    }
    const bool allocationFailed = t_allocationsLeft == 0;
    t_allocationsLeft = -1;
    EXPECT_FALSE(threw) << "allocation " << k;
    EXPECT_EQ(LowestFreeFd(), lowest) << "allocation " << k << ": a descriptor was left open";
    ASSERT_TRUE(AnotherThreadFinishesACreate()) << "allocation " << k << ": creation is locked out";
    if (!allocationFailed) {
      EXPECT_EQ(made, succeeds) << "with memory to spare";
      EXPECT_GT(k, 1) << "creation allocates, so failures were injected";
      break;
    }
  }
}

TEST(AshmemOutOfMemoryTest, AshmemCreateFailsCleanly) {
  SweepAllocationFailures([] {
    int fd = AshmemCreate("oom", 4096);
    if (fd < 0) {
      return false;
    }
    close(fd);
    return true;
  });
}

TEST(AshmemOutOfMemoryTest, CreateAshmemFailsCleanly) {
  SweepAllocationFailures([] {
    sptr<Ashmem> mem = Ashmem::CreateAshmem("oom", 4096);
    if (mem == nullptr) {
      return false;
    }
    mem->CloseAshmem();
    return true;
  });
}

// The driver's failures, on the tests' driver. Its calls stand for system calls, which take
// no memory of the caller's: allocations are never failed inside them.
internal::AshmemSystemCalls g_driverCalls;

class NoFailures {
 public:
  NoFailures() : saved_(t_allocationsLeft) { t_allocationsLeft = -1; }
  ~NoFailures() { t_allocationsLeft = saved_; }
  NoFailures(const NoFailures&) = delete;
  NoFailures& operator=(const NoFailures&) = delete;

 private:
  long saved_;
};

template <typename R, typename... Args>
R Exempt(R (*call)(Args...), Args... args) {
  NoFailures none;
  return call(args...);
}

const internal::AshmemSystemCalls kExemptCalls = {
    [](const char* path, int flags) { return Exempt(g_driverCalls.open, path, flags); },
    [](int fd, void* buf, size_t count) { return Exempt(g_driverCalls.read, fd, buf, count); },
    [](int fd) { return Exempt(g_driverCalls.close, fd); },
    [](int fd, struct stat* st) { return Exempt(g_driverCalls.fstat, fd, st); },
    [](int fd, unsigned long request, uintptr_t arg) {
      return Exempt(g_driverCalls.ioctl, fd, request, arg);
    },
    [](const char* file, int mode) { return Exempt(g_driverCalls.dlopen, file, mode); },
    [](void* handle, const char* name) { return Exempt(g_driverCalls.dlsym, handle, name); },
    [](void* handle) { return Exempt(g_driverCalls.dlclose, handle); },
};

TEST(AshmemOutOfMemoryTest, DriverFailuresCloseTheRegionWhateverFails) {
  using test::DeviceStat;
  using test::FakeDriverConfig;
  struct Case {
    const char* what;
    void (*change)(FakeDriverConfig&);
    const char* name;
  };
  const std::string tooLong(256, 'n');
  const Case cases[] = {
      {"fstat fails", [](FakeDriverConfig& c) { c.deviceStat = DeviceStat::FAILS; }, "oom"},
      {"not a device", [](FakeDriverConfig& c) { c.deviceStat = DeviceStat::REGULAR_FILE; }, "oom"},
      {"name too long", [](FakeDriverConfig&) {}, tooLong.c_str()},
      {"name refused", [](FakeDriverConfig& c) { c.setNameFails = true; }, "oom"},
      {"size refused", [](FakeDriverConfig& c) { c.setSizeFails = true; }, "oom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDriverConfig config;
    c.change(config);
    test::FakeAshmemDriver driver(config);
    g_driverCalls = internal::g_ashmemCalls;
    internal::g_ashmemCalls = kExemptCalls;
    const char* name = c.name;
    SweepAllocationFailures([name] { return AshmemCreate(name, 4096) >= 0; }, false);
    internal::g_ashmemCalls = g_driverCalls;
  }
}

}  // namespace
}  // namespace ZELT
