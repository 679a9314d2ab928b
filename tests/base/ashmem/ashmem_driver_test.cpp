// SPDX-License-Identifier: Apache-2.0
// The driver path, against the tests' driver: how the driver is found (client library, boot
// id device, plain device), the check of what was opened, the requests with their order and
// values, retries on EINTR, the probe's cache and every message.
#include "ashmem/internal/ashmem_driver.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ashmem/ashmem.h"
#include "fake_ashmem_driver.h"
#include "log_capture.h"

namespace ZELT {
namespace {

using internal::ASHMEM_GET_PROT_MASK;
using internal::ASHMEM_GET_SIZE;
using internal::ASHMEM_SET_NAME;
using internal::ASHMEM_SET_PROT_MASK;
using internal::ASHMEM_SET_SIZE;
using test::ClientLibrary;
using test::DeviceStat;
using test::FakeAshmemDriver;
using test::FakeDriverConfig;
using test::LogCapture;
using test::RequestText;
using Lines = std::vector<std::string>;

// The device name is /dev/ashmem followed directly by the boot id, with no separator. The default
// FakeDriverConfig must supply this same id, because tests that leave the config alone expect this
// path.
const std::string kBootIdDevice = "/dev/ashmem0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
const std::string kNoLibrary = "Failed to open libashmemd_client.so";
const std::string kNoEntry = "Failed to obtain address of openFdFunction";

// Builds an expected entry for comparison with driver.Calls(). The flags are written as a decimal
// number, so a dropped O_CLOEXEC changes the text and fails the comparison.
std::string OpenCall(const std::string& path, int flags) {
  return "open " + path + " " + std::to_string(flags);
}
const std::string kDlopen = "dlopen libashmemd_client.so " + std::to_string(RTLD_NOW);
const std::string kOpenBootId = OpenCall("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
const std::string kReadBootId = "read boot_id 1024";
// Must stay below kBootIdDevice: these strings are built at run time before main, in their order
// of definition within the source file, and this one reads the path.
const std::string kOpenBootDevice = OpenCall(kBootIdDevice, O_RDWR | O_CLOEXEC);
const std::string kOpenPlainDevice = OpenCall("/dev/ashmem", O_RDWR | O_CLOEXEC);

// Expected entry for a request on one of the fake driver's regions; a descriptor that is no region
// is listed as "ioctl other" instead. An empty arg adds no trailing space, which is the form the
// mask query takes.
std::string Ioctl(unsigned long request, const std::string& arg) {
  return "ioctl region " + RequestText(request) + (arg.empty() ? "" : " " + arg);
}
std::string SetName(const std::string& name) { return Ioctl(ASHMEM_SET_NAME, name); }
std::string SetSize(size_t size) { return Ioctl(ASHMEM_SET_SIZE, std::to_string(size)); }

// The upper half of an ioctl number holds the argument's size. In 0x41007701 that is 0x100, or 256
// bytes, the length of the name buffer; in the size and mask setters it is 4 or 8, following the
// target's size_t. The two getters carry no size at all. A wrong argument type in a macro would
// therefore give a number that the driver does not recognise.
TEST(AshmemRequestTest, NumbersCarryTheTargetsArgumentSizes) {
  EXPECT_EQ(ASHMEM_SET_NAME, 0x41007701u);
  EXPECT_EQ(ASHMEM_GET_SIZE, 0x7704u);
  EXPECT_EQ(ASHMEM_GET_PROT_MASK, 0x7706u);
  if (sizeof(size_t) == 4) {  // 32-bit ARM: the values the driver publishes there
    EXPECT_EQ(ASHMEM_SET_SIZE, 0x40047703u);
    EXPECT_EQ(ASHMEM_SET_PROT_MASK, 0x40047705u);
  } else {
    EXPECT_EQ(ASHMEM_SET_SIZE, 0x40087703u);
    EXPECT_EQ(ASHMEM_SET_PROT_MASK, 0x40087705u);
  }
}

// Where the driver is looked for, and what each way logs.
struct OpenCase {
  const char* what;
  FakeDriverConfig config;
  // The size request that follows the check is left out here; the test appends it.
  Lines wantCalls;  // up to and including the descriptor check
  // Compared as a whole, so an empty list demands that nothing was logged.
  Lines wantLog;
};

// Starts from the default config, so a case states just what differs from it. The parameter is a
// plain function pointer, to which a lambda converts only if it captures nothing.
FakeDriverConfig With(void (*change)(FakeDriverConfig&)) {
  FakeDriverConfig config;
  change(config);
  return config;
}

// The cases walk down the search order: client library, boot id device, plain device. A failed
// open still appears in the calls, which is why the second case lists both device opens. When no
// id can be had, the boot id device is skipped without an attempt.
std::vector<OpenCase> OpenCases() {
  const std::string check = "fstat region";
  return {
      {"boot id device, white space stripped from the id",
       FakeDriverConfig{},
       {kDlopen, kOpenBootId, kReadBootId, "close boot_id", kOpenBootDevice, check},
       {kNoLibrary}},
      {"no boot id device: the plain device",
       With([](FakeDriverConfig& c) { c.bootIdDevice = false; }),
       {kDlopen, kOpenBootId, kReadBootId, "close boot_id", kOpenBootDevice, kOpenPlainDevice,
        check},
       {kNoLibrary}},
      {"no boot id file",
       With([](FakeDriverConfig& c) { c.bootIdFile = false; }),
       {kDlopen, kOpenBootId, kOpenPlainDevice, check},
       {kNoLibrary}},
      {"boot id unreadable",
       With([](FakeDriverConfig& c) { c.bootIdReadFails = true; }),
       {kDlopen, kOpenBootId, kReadBootId, "close boot_id", kOpenPlainDevice, check},
       {kNoLibrary}},
      {"boot id empty",
       With([](FakeDriverConfig& c) { c.bootId = ""; }),
       {kDlopen, kOpenBootId, kReadBootId, "close boot_id", kOpenPlainDevice, check},
       {kNoLibrary}},
      {"client library: its descriptor, no device opened",
       With([](FakeDriverConfig& c) { c.client = ClientLibrary::PRESENT; }),
       {kDlopen, "dlsym openAshmemdFd", "client open", check},
       {}},
      {"client library fails: the plain device, not the boot id one",
       With([](FakeDriverConfig& c) {
         // The entry point is found and called but yields no descriptor. That counts as a
         // successful probe, so no probe message is expected and the boot id file is not read.
         c.client = ClientLibrary::PRESENT;
         c.clientResult = -1;
       }),
       {kDlopen, "dlsym openAshmemdFd", "client open", kOpenPlainDevice, check},
       {}},
      {"client library without its entry point: closed, then the devices",
       With([](FakeDriverConfig& c) { c.client = ClientLibrary::NO_ENTRY; }),
       {kDlopen, "dlsym openAshmemdFd", "dlclose", kOpenBootId, kReadBootId, "close boot_id",
        kOpenBootDevice, check},
       {kNoEntry}},
  };
}

// Creating with a null name sends no naming request, so the size request directly follows the
// descriptor check. Comparing the complete list also catches stray calls, such as a close of the
// descriptor that is returned.
TEST(AshmemOpenTest, FindsTheDriverInOrder) {
  for (const OpenCase& c : OpenCases()) {
    LogCapture log;
    // A fresh driver is needed for each case: all of them expect a dlopen first, even those after
    // a case that found the client library, so a cached entry point must not carry over from the
    // previous driver.
    FakeAshmemDriver driver(c.config);
    int fd = AshmemCreate(nullptr, 4096);
    ASSERT_GE(fd, 0) << c.what;
    EXPECT_TRUE(driver.IsRegion(fd)) << c.what;
    Lines want = c.wantCalls;
    want.push_back(SetSize(4096));
    EXPECT_EQ(driver.Calls(), want) << c.what;
    EXPECT_EQ(log.Texts(), c.wantLog) << c.what;
    close(fd);
  }
}

// What fails in the opening, and what each failure logs and returns.
struct OpenFailureCase {
  const char* what;
  FakeDriverConfig config;
  // What follows the last open in the list. It is empty when the open itself failed, since there
  // is then no descriptor to check or close.
  Lines wantCallsAfterOpen;
  Lines wantLog;
};

// A device that exists but cannot be used makes the create fail; no memory file takes its place. A
// name is passed on purpose: its request must not show up, because the descriptor check comes
// before naming.
TEST(AshmemOpenTest, FailuresCloseWhatWasOpenedAndLog) {
  const std::string plainFails = "AshmemOpenLocked: fd is invalid, fd = -1";
  const std::string createFails = "AshmemCreate: Failed to exec AshmemOpen fd = -1";
  // The modes in the messages are decimal. 33188 is octal 0100644, a regular file (32768 + 420).
  // 8630 is octal 020666, a character device (8192 + 438), which passes the type test and is
  // refused for its missing device number.
  const OpenFailureCase cases[] = {
      {"plain device refuses the open (it exists)",
       With([](FakeDriverConfig& c) {
         c.bootIdDevice = false;
         c.plainDevice = false;
         // EACCES says that the device is there but refuses access. ENOENT, ENODEV or ENXIO in its
         // place would count as no driver and lead to a memory file.
         c.plainDeviceErrno = EACCES;
       }),
       {},
       {kNoLibrary, plainFails, createFails}},
      {"fstat fails",
       With([](FakeDriverConfig& c) { c.deviceStat = DeviceStat::FAILS; }),
       {"fstat region", "close region"},
       {kNoLibrary, "AshmemOpenLocked: Failed to exec fstat, ret = -1", createFails}},
      {"not a character device",
       With([](FakeDriverConfig& c) { c.deviceStat = DeviceStat::REGULAR_FILE; }),
       {"fstat region", "close region"},
       {kNoLibrary, "AshmemOpenLocked: stat status is invalid, st_mode = 33188", createFails}},
      {"character device without a device number",
       With([](FakeDriverConfig& c) { c.deviceStat = DeviceStat::NO_DEVICE_NUMBER; }),
       {"fstat region", "close region"},
       {kNoLibrary, "AshmemOpenLocked: stat status is invalid, st_mode = 8630", createFails}},
  };
  for (const auto& c : cases) {
    LogCapture log;
    FakeAshmemDriver driver(c.config);
    EXPECT_EQ(AshmemCreate("demo", 4096), -1) << c.what;
    Lines calls = driver.Calls();
    // Everything after the last open: the check and the close, and no request.
    size_t last = calls.size();
    // Keeps the index of the last match, as the boot id file and the devices are all opened this
    // way. The trailing space and the match at position 0 leave out entries such as "client open".
    // If nothing matches, last stays at calls.size() and the assertion below stops the test before
    // the iterator arithmetic.
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].compare(0, 5, "open ") == 0) {
        last = i;
      }
    }
    ASSERT_LT(last, calls.size()) << c.what;
    // The + 1 skips the open itself. When that open is the final entry, the range is empty, as the
    // refused open expects.
    EXPECT_EQ(Lines(calls.begin() + static_cast<long>(last) + 1, calls.end()), c.wantCallsAfterOpen)
        << c.what;
    EXPECT_EQ(log.Texts(), c.wantLog) << c.what;
  }
}

TEST(AshmemOpenTest, NoDriverAtAllGivesAMemoryFileWithoutDriverMessages) {
  FakeDriverConfig config;
  config.bootIdDevice = false;
  config.plainDevice = false;
  LogCapture log;
  FakeAshmemDriver driver(config);
  int fd = AshmemCreate("demo", 8192);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(driver.IsRegion(fd));
  // F_GET_SEALS fails on descriptors that do not support sealing, so a result of 0 or more tells a
  // memory file from an ordinary one.
  EXPECT_GE(fcntl(fd, F_GET_SEALS), 0) << "a memory file";
  // Neither device open gave a descriptor, so there is no fstat, and the memory file is named and
  // sized without any driver request.
  EXPECT_EQ(driver.Calls(), (Lines{kDlopen, kOpenBootId, kReadBootId, "close boot_id",
                                   kOpenBootDevice, kOpenPlainDevice}));
  // The driver's request comes first; the memory file answers when the driver cannot.
  driver.ClearCalls();
  EXPECT_EQ(AshmemGetSize(fd), 8192);
  EXPECT_EQ(driver.Calls(), Lines{"ioctl other " + RequestText(ASHMEM_GET_SIZE) + " 0"});
  EXPECT_EQ(log.Texts(), Lines{kNoLibrary});
  close(fd);
}

// Covers the last fallback: both devices are absent and the descriptor limit stops the memory file
// too. The create must then return -1 with the general open message, and without the line that
// reports an invalid device descriptor.
TEST(AshmemOpenTest, AMemoryFileThatCannotBeMadeFailsAsAnOpen) {
  FakeDriverConfig config;
  config.bootIdDevice = false;
  config.plainDevice = false;
  LogCapture log;
  FakeAshmemDriver driver(config);
  rlimit saved = {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The undefined-behaviour checker needs descriptors of its own the first time it checks
  // the type of an object: a log line goes through the logging path once before they run
  // out.
  TarnviewDFX::TarnLog::Error({3, 0xD003D00, "ashmem_test"}, "before the limit");
  // Drops the warm-up line, which would otherwise break the exact comparison of the log at the
  // end.
  log.Clear();
  // dup returns the lowest free number, and closing it at once leaves that number free. With 0 to
  // 4 open, lowest is 5.
  const int lowest = dup(0);
  close(lowest);
  // Copied from saved so that the hard limit stays as it was; an unprivileged process that lowers
  // it cannot raise it again.
  rlimit none = saved;
  // The soft limit is one above the highest number allowed, so a limit of 5 permits 0 to 4, which
  // are all taken. Descriptors that are already open keep working.
  none.rlim_cur = static_cast<rlim_t>(lowest);  // no descriptor can be made
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  int fd = AshmemCreate("demo", 4096);
  // Restored before the checks, so that a failing one can still open what it needs to report.
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(log.Texts(), (Lines{kNoLibrary, "AshmemCreate: Failed to exec AshmemOpen fd = -1"}));
}

// Counterpart to the EACCES case above: these three errors from the plain device mean that there
// is no driver, so the create succeeds with a memory file and logs nothing beyond the missing
// client library.
TEST(AshmemOpenTest, EveryAbsentDeviceErrorMeansNoDriver) {
  for (int err : {ENOENT, ENODEV, ENXIO}) {
    FakeDriverConfig config;
    config.bootIdDevice = false;
    config.plainDevice = false;
    config.plainDeviceErrno = err;
    LogCapture log;
    FakeAshmemDriver driver(config);
    int fd = AshmemCreate("demo", 4096);
    EXPECT_GE(fd, 0) << "errno " << err;
    EXPECT_EQ(log.Texts(), Lines{kNoLibrary}) << "errno " << err;
    close(fd);
  }
}

// Interrupt(call, n) makes the next n calls of that kind fail with EINTR, and each such attempt is
// listed with an EINTR suffix. Two interruptions of the read therefore give three read entries. A
// step must repeat itself alone: the boot id file is not opened again because its read was
// interrupted.
TEST(AshmemOpenTest, RetriesEveryInterruptedCall) {
  LogCapture log;
  FakeAshmemDriver driver(FakeDriverConfig{});
  driver.Interrupt("open", 1);   // the boot id file
  driver.Interrupt("read", 2);   // its read
  driver.Interrupt("fstat", 1);  // the check
  driver.Interrupt("ioctl", 1);  // the name
  int fd = AshmemCreate("demo", 4096);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(driver.Calls(),
            (Lines{kDlopen, kOpenBootId + " EINTR", kOpenBootId, kReadBootId + " EINTR",
                   kReadBootId + " EINTR", kReadBootId, "close boot_id", kOpenBootDevice,
                   "fstat region EINTR", "fstat region", SetName("demo") + " EINTR",
                   SetName("demo"), SetSize(4096)}));
  EXPECT_EQ(log.Texts(), Lines{kNoLibrary});
  close(fd);
}

TEST(AshmemOpenTest, RetriesTheInterruptedDeviceOpen) {
  FakeDriverConfig config;
  config.client = ClientLibrary::PRESENT;
  config.clientResult = -1;  // so the first open is the plain device's
  FakeAshmemDriver driver(config);
  // Both interruptions land on the plain device, as no boot id file is opened on this path. The
  // third attempt succeeds.
  driver.Interrupt("open", 2);
  int fd = AshmemCreate(nullptr, 1);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(driver.Calls(),
            (Lines{kDlopen, "dlsym openAshmemdFd", "client open", kOpenPlainDevice + " EINTR",
                   kOpenPlainDevice + " EINTR", kOpenPlainDevice, "fstat region", SetSize(1)}));
  close(fd);
}

// Naming and sizing: the requests, their values, and their failures.
TEST(AshmemCreateTest, NamesWithAZeroPaddedBufferThenSizes) {
  FakeAshmemDriver driver(FakeDriverConfig{});
  int fd = AshmemCreate("camera", 12345);
  ASSERT_GE(fd, 0);
  Lines calls = driver.Calls();
  // Guards the end() - 2 below, which would be undefined on a shorter list.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(Lines(calls.end() - 2, calls.end()), (Lines{SetName("camera"), SetSize(12345)}));
  test::FakeRegion region = driver.Region(fd);
  // The terminator is not copied, since the zeros already provide it. Comparing all 256 bytes
  // shows that the rest of the buffer reaches the driver as zeros and not as leftover stack
  // contents.
  std::vector<char> want(256, 0);
  memcpy(want.data(), "camera", 6);
  EXPECT_EQ(region.nameBuffer, want);
  // 12345 is no multiple of a page, so this also shows that the size is passed on without
  // rounding.
  EXPECT_EQ(region.size, 12345u);
  EXPECT_EQ(AshmemGetSize(fd), 12345);
  close(fd);
}

TEST(AshmemCreateTest, PassesTheWholeSizeOfTheTarget) {
  FakeAshmemDriver driver(FakeDriverConfig{});
  // The values sit on both sides of the signed 32-bit limit and at the top of size_t, so a
  // narrowing to int on the way would show up. Zero is accepted at this level, while
  // Ashmem::CreateAshmem refuses it.
  const size_t sizes[] = {0, 1, 0x7fffffff, 0x80000000u, SIZE_MAX};
  for (size_t size : sizes) {
    driver.ClearCalls();
    int fd = AshmemCreate(nullptr, size);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(driver.Calls().back(), SetSize(size));
    EXPECT_EQ(driver.Region(fd).size, size);
    close(fd);
  }
}

TEST(AshmemCreateTest, NameLimitIs255BytesAndChecksBeforeAnyRequest) {
  const std::string longest(255, 'n');
  const std::string tooLong(256, 'n');
  {
    // Lives in its own block so that this driver is gone before the second one is made.
    FakeAshmemDriver driver(FakeDriverConfig{});
    int fd = AshmemCreate(longest.c_str(), 4096);
    ASSERT_GE(fd, 0);
    // The naming request is the last but one entry; the size request follows it.
    EXPECT_EQ(driver.Calls()[driver.Calls().size() - 2], SetName(longest));
    close(fd);
  }
  LogCapture log;
  FakeAshmemDriver driver(FakeDriverConfig{});
  EXPECT_EQ(AshmemCreate(tooLong.c_str(), 4096), -1);
  Lines calls = driver.Calls();
  // The copy of the name into the buffer fails after the device has been opened and checked, so
  // the descriptor has to be closed. 255 characters plus the terminator fill the 256 bytes
  // exactly; one more does not fit.
  EXPECT_EQ(Lines(calls.end() - 2, calls.end()), (Lines{"fstat region", "close region"}));
  EXPECT_EQ(log.Texts(), (Lines{kNoLibrary, "AshmemCreate: Failed to exec strcpy_s, name= " +
                                                tooLong + ", ret= 406"}));
}

TEST(AshmemCreateTest, RequestFailuresCloseAndLog) {
  struct Case {
    bool nameFails;
    bool sizeFails;
    // The end of the call list. A failed name request leads straight to the close, without a size
    // request; either failure has to release the descriptor.
    Lines wantTail;
    std::string wantLine;
  };
  const Case cases[] = {
      {true,
       false,
       {SetName("demo"), "close region"},
       "AshmemCreate: Failed to set name, name= demo, ret= -1"},
      {false,
       true,
       {SetName("demo"), SetSize(777), "close region"},
       "AshmemCreate: Failed to set size, size= 777"},
  };
  for (const auto& c : cases) {
    FakeDriverConfig config;
    config.setNameFails = c.nameFails;
    config.setSizeFails = c.sizeFails;
    LogCapture log;
    FakeAshmemDriver driver(config);
    EXPECT_EQ(AshmemCreate("demo", 777), -1) << c.wantLine;
    Lines calls = driver.Calls();
    ASSERT_GE(calls.size(), c.wantTail.size());
    EXPECT_EQ(Lines(calls.end() - static_cast<long>(c.wantTail.size()), calls.end()), c.wantTail);
    EXPECT_EQ(log.Texts(), (Lines{kNoLibrary, c.wantLine}));
  }
}

// The probe and its cache.
TEST(AshmemProbeTest, AFoundEntryPointIsCachedAndCalledEachTime) {
  FakeDriverConfig config;
  config.client = ClientLibrary::PRESENT;
  LogCapture log;
  FakeAshmemDriver driver(config);
  int first = AshmemCreate(nullptr, 64);
  int second = AshmemCreate(nullptr, 64);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  // The second create goes straight to the entry point: no dlopen or dlsym comes between the two
  // runs. Only the function is cached, so each region still gets its own descriptor and its own
  // check.
  EXPECT_EQ(driver.Calls(), (Lines{kDlopen, "dlsym openAshmemdFd", "client open", "fstat region",
                                   SetSize(64), "client open", "fstat region", SetSize(64)}));
  EXPECT_TRUE(log.Texts().empty());
  close(first);
  close(second);
}

// Only success is remembered. Both ways to fail, no library and a library without the entry point,
// must lead to a new dlopen and a new message on the next create, so a library that appears later
// can still be found.
TEST(AshmemProbeTest, AFailedProbeIsRepeatedByTheNextCreate) {
  const ClientLibrary clients[] = {ClientLibrary::ABSENT, ClientLibrary::NO_ENTRY};
  for (ClientLibrary client : clients) {
    FakeDriverConfig config;
    config.client = client;
    config.bootIdFile = false;
    LogCapture log;
    FakeAshmemDriver driver(config);
    for (int i = 0; i < 2; ++i) {
      int fd = AshmemCreate(nullptr, 64);
      ASSERT_GE(fd, 0);
      close(fd);
    }
    Lines probes;
    for (const auto& call : driver.Calls()) {
      if (call == kDlopen) {
        probes.push_back(call);
      }
    }
    EXPECT_EQ(probes.size(), 2u);
    const std::string& line = client == ClientLibrary::ABSENT ? kNoLibrary : kNoEntry;
    EXPECT_EQ(log.Count(line), 2u);
  }
}

TEST(AshmemProbeTest, ProbeReturnsTheEntryPointWithoutCachingIt) {
  FakeDriverConfig config;
  config.client = ClientLibrary::PRESENT;
  FakeAshmemDriver driver(config);
  AshmemOpenFdFunction entry = ProbeAshmemFdFunction();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(entry), driver.EntryAddress());
  EXPECT_EQ(driver.Calls(), (Lines{kDlopen, "dlsym openAshmemdFd"}));
  // The cache is still empty: the next create probes on its own.
  driver.ClearCalls();
  // With a filled cache the first entry would be "client open" instead of a dlopen.
  int fd = AshmemCreate(nullptr, 64);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(driver.Calls().front(), kDlopen);
  close(fd);
}

// A library that was opened but lacks the entry point must be closed again; when dlopen itself
// fails there is no handle to close, hence the shorter list.
TEST(AshmemProbeTest, ProbeFailuresLogAndReturnNull) {
  struct Case {
    ClientLibrary client;
    Lines wantCalls;
    std::string wantLine;
  };
  const Case cases[] = {
      {ClientLibrary::ABSENT, {kDlopen}, kNoLibrary},
      {ClientLibrary::NO_ENTRY, {kDlopen, "dlsym openAshmemdFd", "dlclose"}, kNoEntry},
  };
  for (const auto& c : cases) {
    FakeDriverConfig config;
    config.client = c.client;
    LogCapture log;
    FakeAshmemDriver driver(config);
    EXPECT_EQ(ProbeAshmemFdFunction(), nullptr);
    EXPECT_EQ(driver.Calls(), c.wantCalls);
    EXPECT_EQ(log.Texts(), Lines{c.wantLine});
  }
}

TEST(AshmemProbeTest, ConcurrentCreatesProbeOnce) {
  FakeDriverConfig config;
  config.client = ClientLibrary::PRESENT;
  FakeAshmemDriver driver(config);
  constexpr int kThreads = 8;
  // Sized before the threads start, so each one writes its own element and the storage does not
  // move. The results are read after the joins, which order those writes before the reads.
  std::vector<int> fds(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&fds, i] { fds[i] = AshmemCreate("shared", 4096); });
  }
  for (auto& t : threads) {
    t.join();
  }
  // The order in which the threads reach the driver is open, so entries are counted and not
  // compared as a sequence. Eight creates must give one probe and eight calls of the entry point.
  size_t probes = 0;
  size_t opens = 0;
  for (const auto& call : driver.Calls()) {
    probes += call == kDlopen ? 1 : 0;
    opens += call == "client open" ? 1 : 0;
  }
  EXPECT_EQ(probes, 1u);
  EXPECT_EQ(opens, static_cast<size_t>(kThreads));
  for (int fd : fds) {
    EXPECT_GE(fd, 0);
    close(fd);
  }
}

// Ashmem over the driver: every operation is the driver's request, retried on EINTR.
class AshmemOnDriverTest : public ::testing::Test {
 protected:
  AshmemOnDriverTest() : driver_(FakeDriverConfig{}) {
    // Runs in the constructor body, when driver_ already exists and can answer. GoogleTest's fatal
    // assertions cannot be used in a constructor, so the tests check fd_ first themselves.
    fd_ = AshmemCreate("region", kSize);
    // Removes the calls of the create, so tests see just the requests of their own operations.
    driver_.ClearCalls();
  }
  // Members are destroyed after this body, so driver_ still exists when its region is closed. The
  // tests of this fixture leave the closing to it and do not call CloseAshmem.
  ~AshmemOnDriverTest() override { close(fd_); }

  static constexpr int kSize = 4096;
  FakeAshmemDriver driver_;
  int fd_ = -1;
};

// The mask starts at 7 (read 1, write 2, exec 4) and can only lose bits. Going to 3 works and
// going back to 7 is refused; then 1 works, and 2 is refused because write is already gone.
TEST_F(AshmemOnDriverTest, OperationsIssueTheDriversRequests) {
  ASSERT_GE(fd_, 0);
  sptr<Ashmem> mem = new Ashmem(fd_, 100);  // the driver's size wins over the given one
  driver_.Interrupt("ioctl", 1);
  EXPECT_EQ(mem->GetAshmemSize(), kSize);
  EXPECT_EQ(mem->GetProtection(), 7);
  EXPECT_TRUE(mem->SetProtection(PROT_READ | PROT_WRITE));
  EXPECT_FALSE(mem->SetProtection(PROT_READ | PROT_WRITE | PROT_EXEC));  // exec was removed
  EXPECT_EQ(AshmemSetProt(fd_, PROT_READ), 0);
  EXPECT_EQ(AshmemSetProt(fd_, PROT_WRITE), -1);
  // errno belongs to the request just above; a call placed in between could overwrite it.
  EXPECT_EQ(errno, EINVAL);
  // The refused masks 7 and 2 are in the list too: the library leaves the decision to the driver
  // and does not filter such requests beforehand.
  EXPECT_EQ(driver_.Calls(),
            (Lines{Ioctl(ASHMEM_GET_SIZE, "0") + " EINTR", Ioctl(ASHMEM_GET_SIZE, "0"),
                   Ioctl(ASHMEM_GET_PROT_MASK, ""), Ioctl(ASHMEM_SET_PROT_MASK, "3"),
                   Ioctl(ASHMEM_SET_PROT_MASK, "7"), Ioctl(ASHMEM_SET_PROT_MASK, "1"),
                   Ioctl(ASHMEM_SET_PROT_MASK, "2")}));
}

TEST_F(AshmemOnDriverTest, WritesAndReadsCheckTheDriversMaskEachTime) {
  ASSERT_GE(fd_, 0);
  sptr<Ashmem> mem = new Ashmem(fd_, kSize);
  ASSERT_TRUE(mem->MapReadAndWriteAshmem());
  // Drops whatever the mapping requested, so the counts below belong to the write and the read.
  driver_.ClearCalls();
  driver_.Interrupt("ioctl", 1);
  EXPECT_TRUE(mem->WriteToAshmem("abc", 3, 10));
  const void* read = mem->ReadFromAshmem(3, 10);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(memcmp(read, "abc", 3), 0);
  // Three mask queries: the write's interrupted attempt, its retry, and one for the read.
  EXPECT_EQ(driver_.Calls(),
            (Lines{Ioctl(ASHMEM_GET_PROT_MASK, "") + " EINTR", Ioctl(ASHMEM_GET_PROT_MASK, ""),
                   Ioctl(ASHMEM_GET_PROT_MASK, "")}));
  // Lowered by anyone holding the region: the next write is refused, the read allowed.
  LogCapture log;
  // Lowered through the descriptor and not through mem, so a mask remembered inside the object
  // would miss the change. The existing mapping was made writable, which leaves the check before
  // the write to refuse it.
  ASSERT_EQ(AshmemSetProt(fd_, PROT_READ), 0);
  EXPECT_FALSE(mem->WriteToAshmem("abc", 3, 10));
  EXPECT_NE(mem->ReadFromAshmem(3, 10), nullptr);
  EXPECT_EQ(log.Texts(), Lines{"WriteToAshmem: invalid input or not map"});
  mem->UnmapAshmem();
}

TEST(AshmemDriverMaskTest, AMaskThatCannotBeReadGrantsNothing) {
  FakeDriverConfig config;
  config.getProtFails = true;
  FakeAshmemDriver driver(config);
  int fd = AshmemCreate("region", 4096);
  ASSERT_GE(fd, 0);
  sptr<Ashmem> mem = new Ashmem(fd, 4096);
  // Mapping succeeds even though the mask cannot be read, so the refusals below come from the
  // access checks and not from a missing mapping.
  ASSERT_TRUE(mem->MapReadAndWriteAshmem());
  // In two's complement -1 has all bits set, so a bare bit test against PROT_READ or PROT_WRITE
  // would succeed. The failure has to be recognised as such before the value is used as a mask.
  EXPECT_EQ(mem->GetProtection(), -1);
  EXPECT_FALSE(mem->CheckValid(1, 0, PROT_WRITE));
  EXPECT_FALSE(mem->CheckValid(1, 0, PROT_READ));
  EXPECT_FALSE(mem->WriteToAshmem("x", 1, 0));
  EXPECT_EQ(mem->ReadFromAshmem(1, 0), nullptr);
  mem->UnmapAshmem();
  mem->CloseAshmem();
}

TEST(AshmemCreateAshmemTest, ParameterAndCreateFailuresLog) {
  struct Case {
    const char* name;
    int size;
    std::string wantLine;
  };
  const Case cases[] = {
      {nullptr, 4096, "CreateAshmem: Parameter is invalid, size= 4096"},
      {"x", 0, "CreateAshmem: Parameter is invalid, size= 0"},
      {"x", -1, "CreateAshmem: Parameter is invalid, size= -1"},
      {"x", INT32_MIN, "CreateAshmem: Parameter is invalid, size= -2147483648"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    FakeAshmemDriver driver(FakeDriverConfig{});
    EXPECT_EQ(Ashmem::CreateAshmem(c.name, c.size), nullptr);
    // Bad parameters are refused before the driver is looked for, so there is not even a dlopen.
    EXPECT_TRUE(driver.Calls().empty()) << c.wantLine;
    EXPECT_EQ(log.Texts(), Lines{c.wantLine});
  }
  FakeDriverConfig config;
  config.setSizeFails = true;
  LogCapture log;
  FakeAshmemDriver driver(config);
  EXPECT_EQ(Ashmem::CreateAshmem("x", 10), nullptr);
  // The messages come from the inside out: the missing library, the failed size request, then the
  // caller that received -1.
  EXPECT_EQ(log.Texts(), (Lines{kNoLibrary, "AshmemCreate: Failed to set size, size= 10",
                                "CreateAshmem: Failed to exec AshmemCreate, fd= -1"}));
}

}  // namespace
}  // namespace ZELT
