// SPDX-License-Identifier: Apache-2.0
// Every failure of the shared-memory functions and the exact lines it logs: text, level,
// label, and the privacy of each argument (all of them shown: a withheld one prints as
// "<private>").
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ashmem/ashmem.h"
#include "fake_ashmem_driver.h"
#include "log_capture.h"

namespace ZELT {
namespace {

using test::ClientLibrary;
using test::DeviceStat;
using test::FakeAshmemDriver;
using test::FakeDriverConfig;
using test::LogCapture;
using Lines = std::vector<std::string>;

// Drives a table of failures through one test and compares everything logged, in order, with the
// lines each case expects. A case is a closure that provokes its failure and checks the returned
// value itself; the loop hands it a freshly mapped region and starts a LogCapture just before
// calling it. Captured lines are flattened into single strings holding level, label and text, so
// one vector comparison covers them all. Cases that need particular device behaviour build a
// FakeAshmemDriver from an adjusted default configuration, which lasts until the closure or helper
// that made it returns.
constexpr int kSize = 4096;

// A line as "level tag domain type: text".
std::string Shown(const test::LogLine& line) {
  // Stays "?" for a level outside the four below, so such a line matches no expected string.
  const char* level = "?";
  switch (line.level) {
    case TarnviewDFX::TarnLogLevel::DEBUG:
      level = "D";
      break;
    case TarnviewDFX::TarnLogLevel::INFO:
      level = "I";
      break;
    case TarnviewDFX::TarnLogLevel::WARN:
      level = "W";
      break;
    case TarnviewDFX::TarnLogLevel::ERROR:
      level = "E";
      break;
  }
  // Only the label goes through this buffer, and snprintf cuts it if it is too long; the text is
  // appended afterwards, so the 256-byte names in some messages arrive whole.
  char label[64];
  snprintf(label, sizeof(label), " %s %#x %d: ", line.tag.c_str(), line.domain, line.type);
  return level + std::string(label) + line.text;
}

// An error line under the utility label.
std::string E(const std::string& text) { return "E utils_base 0xd003d00 3: " + text; }

// Comes first in every case that gets as far as AshmemCreate. The two CreateAshmem cases with
// invalid parameters lack it because they are refused before creation starts.
const std::string kNoLibrary = E("Failed to open libashmemd_client.so");
const std::string kCreateFails = E("AshmemCreate: Failed to exec AshmemOpen fd = -1");

// Takes a plain function pointer, so the lambdas passed in cannot capture anything; whatever they
// leave alone keeps its default.
FakeDriverConfig With(void (*change)(FakeDriverConfig&)) {
  FakeDriverConfig config;
  change(config);
  return config;
}

// The driver of a machine without one: regions are memory files.
FakeDriverConfig NoDriver() {
  return With([](FakeDriverConfig& c) {
    c.bootIdDevice = false;
    c.plainDevice = false;
  });
}

struct LogCase {
  const char* what;
  // Runs the failure; mapped is a mapped region of kSize bytes, made before the capture.
  std::function<void(Ashmem& mapped)> fail;
  Lines want;
};

// The fake driver lives for this one call. A failed creation yields no descriptor, so there is
// nothing to close.
void CreateWith(const FakeDriverConfig& config, const char* name, size_t size) {
  FakeAshmemDriver driver(config);
  EXPECT_LT(AshmemCreate(name, size), 0);
}

std::vector<LogCase> LogCases() {
  // Static, so lambdas can use it without capturing it. At 256 bytes it is one longer than the
  // longest name accepted.
  static const std::string longName(256, 'n');
  std::vector<LogCase> cases = {
      {"no client library",
       [](Ashmem&) {
         FakeAshmemDriver driver(FakeDriverConfig{});
         EXPECT_EQ(ProbeAshmemFdFunction(), nullptr);
       },
       {kNoLibrary}},
      {"client library without its entry point",
       [](Ashmem&) {
         // Here the library does open and the lookup of its function fails, so the line about
         // opening the library is not expected.
         FakeAshmemDriver driver(
             With([](FakeDriverConfig& c) { c.client = ClientLibrary::NO_ENTRY; }));
         EXPECT_EQ(ProbeAshmemFdFunction(), nullptr);
       },
       {E("Failed to obtain address of openFdFunction")}},
      {"device there but refused",
       [](Ashmem&) {
         // Differs from NoDriver() only in the errno. EACCES makes creation fail, whereas a
         // missing device makes it fall back to a memory file.
         CreateWith(With([](FakeDriverConfig& c) {
                      c.bootIdDevice = false;
                      c.plainDevice = false;
                      c.plainDeviceErrno = EACCES;
                    }),
                    "demo", kSize);
       },
       {kNoLibrary, E("AshmemOpenLocked: fd is invalid, fd = -1"), kCreateFails}},
      {"fstat of the device fails",
       [](Ashmem&) {
         CreateWith(With([](FakeDriverConfig& c) { c.deviceStat = DeviceStat::FAILS; }), "demo",
                    kSize);
       },
       {kNoLibrary, E("AshmemOpenLocked: Failed to exec fstat, ret = -1"), kCreateFails}},
      {"device is a regular file",
       [](Ashmem&) {
         // The expected 33188 is octal 0100644: 32768 for a regular file plus 420 for permissions
         // 0644.
         CreateWith(With([](FakeDriverConfig& c) { c.deviceStat = DeviceStat::REGULAR_FILE; }),
                    "demo", kSize);
       },
       {kNoLibrary, E("AshmemOpenLocked: stat status is invalid, st_mode = 33188"), kCreateFails}},
      {"name too long for the driver",
       [](Ashmem&) { CreateWith(FakeDriverConfig{}, longName.c_str(), kSize); },
       {kNoLibrary, E("AshmemCreate: Failed to exec strcpy_s, name= " + longName + ", ret= 406")}},
      {"name too long for a memory file",
       [](Ashmem&) { CreateWith(NoDriver(), longName.c_str(), kSize); },
       {kNoLibrary, E("AshmemCreate: Failed to exec strcpy_s, name= " + longName + ", ret= 406")}},
      {"driver refuses the name",
       [](Ashmem&) {
         CreateWith(With([](FakeDriverConfig& c) { c.setNameFails = true; }), "demo", kSize);
       },
       {kNoLibrary, E("AshmemCreate: Failed to set name, name= demo, ret= -1")}},
      {"driver refuses the size",
       [](Ashmem&) {
         CreateWith(With([](FakeDriverConfig& c) { c.setSizeFails = true; }), "demo", 777);
       },
       {kNoLibrary, E("AshmemCreate: Failed to set size, size= 777")}},
      {"memory file cannot be made",
       [](Ashmem&) {
         FakeAshmemDriver driver(NoDriver());
         rlimit saved = {};
         ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
         // dup returns the lowest free number, so every descriptor below it is in use. With 0 to 6
         // open it returns 7, and a soft limit of 7 then leaves no number to hand out.
         const int lowest = dup(0);
         close(lowest);
         rlimit none = saved;
         none.rlim_cur = static_cast<rlim_t>(lowest);  // no descriptor can be made
         ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
         int fd = AshmemCreate("demo", kSize);
         // Restored before the result is checked, so that later code can open descriptors again.
         setrlimit(RLIMIT_NOFILE, &saved);
         EXPECT_EQ(fd, -1);
       },
       {kNoLibrary, kCreateFails}},
      {"CreateAshmem without a name",
       [](Ashmem&) { EXPECT_EQ(Ashmem::CreateAshmem(nullptr, kSize), nullptr); },
       {E("CreateAshmem: Parameter is invalid, size= 4096")}},
      {"CreateAshmem of a negative size",
       [](Ashmem&) { EXPECT_EQ(Ashmem::CreateAshmem("demo", -5), nullptr); },
       {E("CreateAshmem: Parameter is invalid, size= -5")}},
      {"CreateAshmem when creation fails",
       [](Ashmem&) {
         FakeAshmemDriver driver(With([](FakeDriverConfig& c) { c.setSizeFails = true; }));
         EXPECT_EQ(Ashmem::CreateAshmem("demo", 10), nullptr);
       },
       {kNoLibrary, E("AshmemCreate: Failed to set size, size= 10"),
        E("CreateAshmem: Failed to exec AshmemCreate, fd= -1")}},
      {"mmap refuses",
       [](Ashmem&) {
         // Built directly instead of through CreateAshmem, so no creation lines are logged;
         // descriptor -1 makes mmap fail.
         sptr<Ashmem> closed = new Ashmem(-1, kSize);
         EXPECT_FALSE(closed->MapReadAndWriteAshmem());
       },
       {E("Failed to exec mmap")}},
      {"out of bounds",
       [](Ashmem& mapped) { EXPECT_FALSE(mapped.CheckValid(1, kSize, PROT_READ)); },
       {E("CheckValid: , invalid parameter, size = 1, memorySize_ = 4096, offset = 4096")}},
      {"write out of bounds",
       [](Ashmem& mapped) { EXPECT_FALSE(mapped.WriteToAshmem("x", 2, kSize - 1)); },
       {E("CheckValid: , invalid parameter, size = 2, memorySize_ = 4096, offset = 4095"),
        E("WriteToAshmem: invalid input or not map")}},
      {"write unmapped",
       [](Ashmem&) {
         // One byte at offset 0 is within bounds, so no CheckValid line comes before the refusal.
         sptr<Ashmem> unmapped = new Ashmem(-1, kSize);
         EXPECT_FALSE(unmapped->WriteToAshmem("x", 1, 0));
       },
       {E("WriteToAshmem: invalid input or not map")}},
      {"write from the bytes written",
       [](Ashmem& mapped) {
         // The source covers bytes 5 to 24 and the target bytes 0 to 19. They share 5 to 19, and
         // the copy is refused.
         const auto* base = static_cast<const char*>(mapped.ReadFromAshmem(kSize, 0));
         ASSERT_NE(base, nullptr);
         EXPECT_FALSE(mapped.WriteToAshmem(base + 5, 20, 0));
       },
       {E("WriteToAshmem: Failed to memcpy, ret = 404")}},
      {"read out of bounds",
       [](Ashmem& mapped) { EXPECT_EQ(mapped.ReadFromAshmem(-1, 0), nullptr); },
       {E("CheckValid: , invalid parameter, size = -1, memorySize_ = 4096, offset = 0"),
        E("ReadFromAshmem: invalid input or not map")}},
      {"read unmapped",
       [](Ashmem&) {
         sptr<Ashmem> unmapped = new Ashmem(-1, kSize);
         EXPECT_EQ(unmapped->ReadFromAshmem(1, 0), nullptr);
       },
       {E("ReadFromAshmem: invalid input or not map")}},
  };
  // A memory file's size is a file's: where off_t is no wider than size_t, the largest
  // sizes do not fit it.
  if (sizeof(off_t) <= sizeof(size_t)) {
    cases.push_back(
        {"size too large for a memory file",
         [](Ashmem&) { CreateWith(NoDriver(), "demo", SIZE_MAX); },
         {kNoLibrary, E("AshmemCreate: Failed to set size, size= " + std::to_string(SIZE_MAX))}});
  }
  return cases;
}

// The warm-up line is sent before any LogCapture exists, so it enters no case's list. It has to
// stay ahead of the loop because one case lowers the descriptor limit until nothing can be opened.
TEST(AshmemLogTest, EachFailureLogsItsLinesAtErrorLevelWithEveryArgumentShown) {
  // The undefined-behaviour checker needs descriptors of its own the first time it checks
  // the type of an object: a line goes through the logging path before any case runs.
  TarnviewDFX::TarnLog::Error({3, 0xD003D00, "ashmem_test"}, "before the cases");
  for (const LogCase& c : LogCases()) {
    sptr<Ashmem> mapped;
    {
      // The inner scope ends this driver before the case runs, so a case that builds its own does
      // not have two alive at once.
      FakeAshmemDriver driver(NoDriver());
      mapped = Ashmem::CreateAshmem("logged", kSize);
    }
    ASSERT_NE(mapped, nullptr);
    ASSERT_TRUE(mapped->MapReadAndWriteAshmem());
    // Made after the region, whose creation logs a line of its own that would otherwise head every
    // list.
    LogCapture log;
    c.fail(*mapped);
    Lines seen;
    for (const auto& line : log.Lines()) {
      seen.push_back(Shown(line));
    }
    // Compares whole lists, so an extra, missing or reordered line fails the case just as a wrong
    // text does.
    EXPECT_EQ(seen, c.want) << c.what;
    mapped->UnmapAshmem();
    mapped->CloseAshmem();
  }
}

}  // namespace
}  // namespace ZELT
