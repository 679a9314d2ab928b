// SPDX-License-Identifier: Apache-2.0
// Regions on this machine, which has no driver: memory files, for real. Creation and names,
// sizes, mapping, bounds, writes and reads, protection and its seals, closing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ashmem/ashmem.h"
#include "log_capture.h"

namespace ZELT {
namespace {

using test::LogCapture;
using Lines = std::vector<std::string>;

// Exercises region creation and the Ashmem class on real memory files, checking the kernel's view
// through fcntl, readlink and ftruncate as well as return values and logged text. A fixture skips
// the tests where the ashmem device exists and supplies mapped regions. A typical test creates a
// region, maps it, writes and reads, compares the captured log, then unmaps and closes. Some tests
// wrap one descriptor in two objects to see the same bytes through separate mappings, and then
// just one of them closes it. Creation logs a line itself, so captures are started or cleared
// after it wherever exact lists matter.
const std::string kNoLibrary = "Failed to open libashmemd_client.so";
// Logged alone when the mapping or its protection forbids the write, and after a CheckValid line
// when the range is out of bounds.
const std::string kWriteRefused = "WriteToAshmem: invalid input or not map";
const std::string kReadRefused = "ReadFromAshmem: invalid input or not map";

// The label a memory file shows in /proc/self/fd.
std::string LabelOf(int fd) {
  char link[64];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  // readlink adds no terminator, so the returned length decides where the string ends. The longest
  // label tested has 7 + 249 + 10 = 266 bytes, well within the buffer.
  char target[512] = {};
  ssize_t len = readlink(link, target, sizeof(target) - 1);
  return len < 0 ? std::string() : std::string(target, static_cast<size_t>(len));
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// The test for the feature sits in its own nested #if because a preprocessor without __has_feature
// cannot parse the call, even behind a defined() check in the same condition.
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// F_GET_SEALS returns a mask of zero or more on a file that supports sealing and -1 on one that
// does not.
bool IsMemoryFile(int fd) { return fcntl(fd, F_GET_SEALS) >= 0; }

// The lowest free descriptor: unchanged by a call that leaks nothing.
int LowestFreeFd() {
  int fd = dup(0);
  close(fd);
  return fd;
}

class AshmemMemfdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running at all.
    if (access("/dev/ashmem", F_OK) == 0) {
      GTEST_SKIP() << "this machine has the driver: regions are not memory files here";
    }
  }

  // A new mapped region of size bytes, or an empty pointer (with a failed assertion).
  sptr<Ashmem> Mapped(int size, int prot = PROT_READ | PROT_WRITE) {
    // A function that returns a value cannot use ASSERT macros, so failures are recorded and
    // execution goes on. Callers must check for null themselves, and a region whose mapping failed
    // is still returned.
    sptr<Ashmem> mem = Ashmem::CreateAshmem("test", size);
    EXPECT_NE(mem, nullptr);
    if (mem != nullptr) {
      EXPECT_TRUE(mem->MapAshmem(prot));
    }
    return mem;
  }
};

TEST_F(AshmemMemfdTest, CreateGivesASealableMemoryFileOfTheSize) {
  LogCapture log;
  // Zero is a legal size, and 4097 shows that the exact size is reported instead of one rounded up
  // to whole pages.
  const size_t sizes[] = {0, 1, 4096, 4097, 1 << 20};
  for (size_t size : sizes) {
    int fd = AshmemCreate("sized", size);
    ASSERT_GE(fd, 0) << size;
    EXPECT_TRUE(IsMemoryFile(fd));
    // F_SEAL_SEAL must be absent: lowering the protection later adds another seal, which the
    // kernel would then refuse.
    EXPECT_EQ(fcntl(fd, F_GET_SEALS), F_SEAL_SHRINK | F_SEAL_GROW)
        << "sealable, only its size sealed";
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(AshmemGetSize(fd), static_cast<int>(size));
    close(fd);
  }
  // Each creation looked for the client library first, as on a system with the driver.
  EXPECT_EQ(log.Count(kNoLibrary), 5u);
  // The total equals the count of that one text, so a successful creation logs nothing else.
  EXPECT_EQ(log.Texts().size(), 5u);
}

TEST_F(AshmemMemfdTest, NamesLabelTheRegionCutToWhatMemfdTakes) {
  struct Case {
    const char* what;
    std::string name;
    bool null;
    std::string wantLabel;
  };
  // The kernel takes at most 249 bytes of name, 255 less the six of "memfd:". In the last case 249
  // letters plus "cdefgh" make 255, and those six are dropped. Null and empty differ: null gets a
  // default label, empty stays empty.
  const Case cases[] = {
      {"plain", "camera", false, "/memfd:camera (deleted)"},
      {"null", "", true, "/memfd:ashmem (deleted)"},
      {"empty", "", false, "/memfd: (deleted)"},
      {"249 bytes fit", std::string(249, 'a'), false,
       "/memfd:" + std::string(249, 'a') + " (deleted)"},
      {"255 bytes are cut to 249", std::string(249, 'b') + "cdefgh", false,
       "/memfd:" + std::string(249, 'b') + " (deleted)"},
  };
  for (const auto& c : cases) {
    int fd = AshmemCreate(c.null ? nullptr : c.name.c_str(), 4096);
    ASSERT_GE(fd, 0) << c.what;
    EXPECT_EQ(LabelOf(fd), c.wantLabel) << c.what;
    close(fd);
  }
}

TEST_F(AshmemMemfdTest, ANameOver255BytesFailsBeforeCreatingAnything) {
  const std::string name(256, 'x');
  // The same number must be free after both failures, which shows that neither left a descriptor
  // open.
  int lowest = LowestFreeFd();
  LogCapture log;
  EXPECT_EQ(AshmemCreate(name.c_str(), 4096), -1);
  EXPECT_EQ(Ashmem::CreateAshmem(name.c_str(), 4096), nullptr);
  EXPECT_EQ(LowestFreeFd(), lowest);
  const std::string copyFailed =
      "AshmemCreate: Failed to exec strcpy_s, name= " + name + ", ret= 406";
  // Both calls log the library line and the copy failure; CreateAshmem then adds its own line
  // about the descriptor it got back.
  EXPECT_EQ(log.Texts(), (Lines{kNoLibrary, copyFailed, kNoLibrary, copyFailed,
                                "CreateAshmem: Failed to exec AshmemCreate, fd= -1"}));
}

TEST_F(AshmemMemfdTest, SizeAboveWhatAFileTakesFails) {
  // With a 4-byte size_t and an 8-byte off_t, even SIZE_MAX is a valid file size, so this failure
  // could not be expected.
  if (sizeof(off_t) > sizeof(size_t)) {
    GTEST_SKIP() << "every size_t fits in off_t here";
  }
  LogCapture log;
  EXPECT_EQ(AshmemCreate("huge", SIZE_MAX), -1);
  EXPECT_TRUE(log.Contains("AshmemCreate: Failed to set size, size= " + std::to_string(SIZE_MAX)));
}

TEST_F(AshmemMemfdTest, WritesReadBackInPlace) {
  sptr<Ashmem> mem = Mapped(8192);
  ASSERT_NE(mem, nullptr);
  const char text[] = "shared bytes";
  ASSERT_TRUE(mem->WriteToAshmem(text, sizeof(text), 4000));  // across a page boundary
  const void* read = mem->ReadFromAshmem(sizeof(text), 4000);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(memcmp(read, text, sizeof(text)), 0);
  // ReadFromAshmem returns a pointer into the mapping, not a copy: offset 4000 lies exactly 4000
  // bytes past the pointer for offset 0. Such a pointer is good only while the mapping lasts.
  EXPECT_EQ(read,
            static_cast<const void*>(static_cast<const char*>(mem->ReadFromAshmem(0, 0)) + 4000));
  EXPECT_EQ(mem->GetAshmemSize(), 8192);
  mem->UnmapAshmem();
  mem->CloseAshmem();
}

TEST_F(AshmemMemfdTest, MappingsAreSharedBetweenObjectsOfOneRegion) {
  int fd = AshmemCreate("two views", 4096);
  ASSERT_GE(fd, 0);
  sptr<Ashmem> writer = new Ashmem(fd, 4096);
  sptr<Ashmem> reader = new Ashmem(fd, 4096);
  ASSERT_TRUE(writer->MapReadAndWriteAshmem());
  ASSERT_TRUE(reader->MapReadOnlyAshmem());
  ASSERT_TRUE(writer->WriteToAshmem("view", 4, 100));
  const void* read = reader->ReadFromAshmem(4, 100);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(memcmp(read, "view", 4), 0);
  writer->UnmapAshmem();
  reader->UnmapAshmem();
  // One close is enough because both objects hold the same descriptor number. A second would act
  // on a number that no longer belongs to this region.
  writer->CloseAshmem();
}

TEST_F(AshmemMemfdTest, MappingModesDecideWhatIsAllowed) {
  struct Case {
    int prot;
    bool write;
    bool read;
  };
  const Case cases[] = {
      {PROT_READ | PROT_WRITE, true, true},
      {PROT_READ, false, true},
      {PROT_WRITE, true, false},
  };
  for (const auto& c : cases) {
    LogCapture log;
    sptr<Ashmem> mem = Mapped(4096, c.prot);
    ASSERT_NE(mem, nullptr);
    // Drops the line logged while Mapped created the region, leaving just what the next two calls
    // log.
    log.Clear();
    EXPECT_EQ(mem->WriteToAshmem("w", 1, 0), c.write) << c.prot;
    EXPECT_EQ(mem->ReadFromAshmem(1, 0) != nullptr, c.read) << c.prot;
    // Filled in the order of the calls above, write before read. It stays empty for the read-write
    // mapping, where nothing may be logged.
    Lines want;
    if (!c.write) {
      want.push_back(kWriteRefused);
    }
    if (!c.read) {
      want.push_back(kReadRefused);
    }
    EXPECT_EQ(log.Texts(), want) << c.prot;
    mem->UnmapAshmem();
    mem->CloseAshmem();
  }
}

TEST_F(AshmemMemfdTest, UnmappedRefusesWithoutABoundsMessage) {
  sptr<Ashmem> mem = Ashmem::CreateAshmem("unmapped", 4096);
  ASSERT_NE(mem, nullptr);
  LogCapture log;
  EXPECT_FALSE(mem->CheckValid(1, 0, PROT_READ));
  EXPECT_FALSE(mem->WriteToAshmem("x", 1, 0));
  EXPECT_EQ(mem->ReadFromAshmem(1, 0), nullptr);
  EXPECT_FALSE(mem->WriteToAshmem(nullptr, 1, 0));  // null data: no message either
  // Four refusals give two lines: CheckValid is silent when the range fits but nothing is mapped,
  // and the write of null data logs nothing.
  EXPECT_EQ(log.Texts(), (Lines{kWriteRefused, kReadRefused}));
  ASSERT_TRUE(mem->MapReadAndWriteAshmem());
  mem->UnmapAshmem();
  log.Clear();
  EXPECT_FALSE(mem->WriteToAshmem("x", 1, 0));
  EXPECT_EQ(log.Texts(), Lines{kWriteRefused});
  mem->CloseAshmem();
}

// The valid flag is the result expected from both CheckValid and ReadFromAshmem, on a region
// mapped readable.
struct BoundsCase {
  int size;
  int offset;
  bool valid;
};

std::string BoundsLine(int size, int memorySize, int offset) {
  return "CheckValid: , invalid parameter, size = " + std::to_string(size) +
         ", memorySize_ = " + std::to_string(memorySize) + ", offset = " + std::to_string(offset);
}

void ExpectBounds(Ashmem& mem, int memorySize, const BoundsCase& c) {
  LogCapture log;
  EXPECT_EQ(mem.CheckValid(c.size, c.offset, PROT_READ), c.valid)
      << "size " << c.size << " offset " << c.offset;
  EXPECT_EQ(mem.ReadFromAshmem(c.size, c.offset) != nullptr, c.valid);
  Lines want;
  if (!c.valid) {
    // The bounds line appears twice because ReadFromAshmem repeats the check that was just called
    // directly; its own refusal follows.
    want = {BoundsLine(c.size, memorySize, c.offset), BoundsLine(c.size, memorySize, c.offset),
            kReadRefused};
  }
  EXPECT_EQ(log.Texts(), want) << "size " << c.size << " offset " << c.offset;
}

TEST_F(AshmemMemfdTest, BoundsAreCheckedWithoutOverflow) {
  constexpr int kSize = 4096;
  sptr<Ashmem> mem = Mapped(kSize);
  ASSERT_NE(mem, nullptr);
  // A range is valid when neither number is negative and their sum is at most 4096: {1, 4095} ends
  // exactly at the end, {4096, 1} one byte past it. For two INT32_MAX values a wrapped 32-bit sum
  // would be -2 and look small enough.
  const BoundsCase cases[] = {
      {0, 0, true},          {kSize, 0, true},
      {0, kSize, true},      {1, kSize - 1, true},
      {kSize, 1, false},     {1, kSize, false},
      {kSize + 1, 0, false}, {0, kSize + 1, false},
      {-1, 0, false},        {0, -1, false},
      {INT32_MIN, 0, false}, {INT32_MAX, 0, false},
      {0, INT32_MAX, false}, {INT32_MAX, INT32_MAX, false},
  };
  for (const auto& c : cases) {
    ExpectBounds(*mem, kSize, c);
  }
  mem->UnmapAshmem();
  mem->CloseAshmem();
}

TEST_F(AshmemMemfdTest, BoundsNearInt32MaxDoNotWrap) {
  // A region as large as the 32-bit size field allows; mapping it needs address space only.
  sptr<Ashmem> mem = Ashmem::CreateAshmem("largest", INT32_MAX);
  ASSERT_NE(mem, nullptr);
  if (!mem->MapReadOnlyAshmem()) {
    // GTEST_SKIP returns from the test at once, so the region has to be closed before it.
    mem->CloseAshmem();
    GTEST_SKIP() << "no 2 GiB of free address space to map the region";
  }
  EXPECT_EQ(mem->GetAshmemSize(), INT32_MAX);
  // {INT32_MAX - 1, 1} adds up to exactly the size and fits. {2, INT32_MAX - 1} is one more,
  // 2147483648, which would wrap to a negative number in 32 bits. ExpectBounds only compares the
  // returned pointers with null, so no page of the huge region is touched.
  const BoundsCase cases[] = {
      {INT32_MAX, 0, true},          {INT32_MAX, 1, false},    {1, INT32_MAX, false},
      {0, INT32_MAX, true},          {INT32_MAX - 1, 1, true}, {2, INT32_MAX - 1, false},
      {INT32_MAX, INT32_MAX, false},
  };
  for (const auto& c : cases) {
    ExpectBounds(*mem, INT32_MAX, c);
  }
  mem->UnmapAshmem();
  mem->CloseAshmem();
}

TEST_F(AshmemMemfdTest, WritesOutOfBoundsLeaveTheRegionAlone) {
  constexpr int kSize = 4096;
  sptr<Ashmem> mem = Mapped(kSize);
  ASSERT_NE(mem, nullptr);
  // One byte longer than the region, so that even the larger write is given a source of full
  // length.
  std::vector<char> data(kSize + 1, 'z');
  LogCapture log;
  EXPECT_FALSE(mem->WriteToAshmem(data.data(), kSize, 1));
  EXPECT_FALSE(mem->WriteToAshmem(data.data(), kSize + 1, 0));
  EXPECT_EQ(log.Texts(), (Lines{BoundsLine(kSize, kSize, 1), kWriteRefused,
                                BoundsLine(kSize + 1, kSize, 0), kWriteRefused}));
  const auto* bytes = static_cast<const char*>(mem->ReadFromAshmem(kSize, 0));
  ASSERT_NE(bytes, nullptr);
  // A new memory file reads as zeros, so a single 'z' would reveal a partial write.
  EXPECT_EQ(std::vector<char>(bytes, bytes + kSize), std::vector<char>(kSize, 0));
  // A write of nothing at the very end is in bounds.
  EXPECT_TRUE(mem->WriteToAshmem(data.data(), 0, kSize));
  mem->UnmapAshmem();
  mem->CloseAshmem();
}

TEST_F(AshmemMemfdTest, ASourceInsideTheRegionIsCopiedOrRefusedWithoutDamage) {
  constexpr int kSize = 4096;
  sptr<Ashmem> mem = Mapped(kSize);
  ASSERT_NE(mem, nullptr);
  std::vector<char> pattern(kSize);
  for (int i = 0; i < kSize; ++i) {
    // The pattern repeats every 26 bytes, and neither 1000 nor 5 is a multiple of that, so a copy
    // between those positions changes what is there. Byte 1000 is 'm' (1000 % 26 = 12) while byte
    // 0 is 'a'.
    pattern[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
  }
  ASSERT_TRUE(mem->WriteToAshmem(pattern.data(), kSize, 0));
  const auto* base = static_cast<const char*>(mem->ReadFromAshmem(kSize, 0));
  ASSERT_NE(base, nullptr);

  // From further on in the region to its start: the ranges do not meet, so it copies.
  ASSERT_TRUE(mem->WriteToAshmem(base + 1000, 10, 0));
  std::vector<char> want = pattern;
  memcpy(want.data(), pattern.data() + 1000, 10);
  EXPECT_EQ(std::vector<char>(base, base + kSize), want);

  // Overlapping ranges are refused and nothing changes.
  LogCapture log;
  // Both directions of overlap are tried: source 5 to 24 onto 0 to 19, then source 0 to 19 onto 5
  // to 24.
  EXPECT_FALSE(mem->WriteToAshmem(base + 5, 20, 0));
  EXPECT_FALSE(mem->WriteToAshmem(base, 20, 5));
  EXPECT_EQ(log.Texts(), (Lines{"WriteToAshmem: Failed to memcpy, ret = 404",
                                "WriteToAshmem: Failed to memcpy, ret = 404"}));
  EXPECT_EQ(std::vector<char>(base, base + kSize), want);
  mem->UnmapAshmem();
  mem->CloseAshmem();
}

TEST_F(AshmemMemfdTest, Writes300MiBInFull) {
  if (kThreadSanitizer) {
    GTEST_SKIP() << "ThreadSanitizer keeps four bytes of shadow per byte checked (2.4 GiB "
                    "here) and this test has no threads; the other builds run it";
  }
  constexpr int kSize = 300 << 20;
  constexpr size_t kMiB = 1 << 20;
  sptr<Ashmem> mem = Mapped(kSize);
  ASSERT_NE(mem, nullptr);
  // The source: zero pages with a marker in each MiB and around the 256 MiB piece boundary,
  // so that a piece copied twice or to the wrong place shows.
  void* src = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(src, MAP_FAILED);
  auto* in = static_cast<uint8_t*>(src);
  std::vector<size_t> marks;
  for (size_t mib = 0; mib < 300; ++mib) {
    // The offset within the MiB changes from one MiB to the next, so data displaced by a whole MiB
    // does not line up. Positions must be distinct, or a later marker would overwrite an earlier
    // one: at MiB 256 the offset is 62, clear of the boundary marks.
    marks.push_back(mib * kMiB + mib % 97);
  }
  const size_t piece = size_t{256} << 20;
  for (size_t at : {piece - 1, piece, piece + 1, size_t{kSize} - 1}) {
    marks.push_back(at);
  }
  for (size_t i = 0; i < marks.size(); ++i) {
    // Values run from 1 to 251 and so are never the zero of the surrounding pages; marker 300, for
    // instance, holds 1 + 49 = 50.
    in[marks[i]] = static_cast<uint8_t>(1 + i % 251);
  }
  auto* out = static_cast<uint8_t*>(const_cast<void*>(mem->ReadFromAshmem(kSize, 0)));
  ASSERT_NE(out, nullptr);
  // A new region is all zeros, like most of the source. Without this fill, a piece that was never
  // copied could go unnoticed.
  memset(out, 0xee, kSize);

  ASSERT_TRUE(mem->WriteToAshmem(src, kSize, 0));
  // Markers are checked before the full comparison because a failure here names the position,
  // which memcmp cannot do.
  for (size_t i = 0; i < marks.size(); ++i) {
    ASSERT_EQ(out[marks[i]], static_cast<uint8_t>(1 + i % 251)) << "at " << marks[i];
  }
  EXPECT_EQ(memcmp(out, src, kSize), 0);
  munmap(src, kSize);
  mem->UnmapAshmem();
  mem->CloseAshmem();
}

// Protection: each step's request, its result and the mask read back.
struct ProtStep {
  int prot;
  int wantResult;  // 0, or -1 with EINVAL
  int wantMask;
};

TEST_F(AshmemMemfdTest, ProtectionOnlyEverLosesWrite) {
  constexpr int RWX = PROT_READ | PROT_WRITE | PROT_EXEC;
  constexpr int RX = PROT_READ | PROT_EXEC;
  // Order matters, as every step starts from the mask the previous one left. With read 1, write 2
  // and exec 4, a request for 3 reads back as 7 and a request for 1 as 5.
  const ProtStep steps[] = {
      {RWX, 0, RWX},
      {PROT_READ | PROT_WRITE, 0, RWX},  // exec cannot be withheld: it reads back as set
      {PROT_WRITE, -1, RWX},             // no read: refused, never silently accepted
      {0, -1, RWX},
      {RWX | 8, -1, RWX},  // a bit the mask never had
      {PROT_READ, 0, RX},
      {PROT_READ | PROT_WRITE, -1, RX},  // write does not come back
      {RWX, -1, RX},
      {PROT_READ, 0, RX},
      {RX, 0, RX},
  };
  int fd = AshmemCreate("prot", 4096);
  ASSERT_GE(fd, 0);
  sptr<Ashmem> mem = new Ashmem(fd, 4096);
  EXPECT_EQ(mem->GetProtection(), RWX);
  for (const auto& s : steps) {
    // Cleared so that an EINVAL left by an earlier step cannot satisfy the check below.
    errno = 0;
    EXPECT_EQ(AshmemSetProt(fd, s.prot), s.wantResult) << "prot " << s.prot;
    if (s.wantResult < 0) {
      EXPECT_EQ(errno, EINVAL) << "prot " << s.prot;
    }
    EXPECT_EQ(mem->GetProtection(), s.wantMask) << "after prot " << s.prot;
  }
  // Giving up write puts this seal on the file itself, so it binds everyone who holds the
  // descriptor, not just this object.
  EXPECT_NE(fcntl(fd, F_GET_SEALS) & F_SEAL_FUTURE_WRITE, 0);
  mem->CloseAshmem();
}

TEST_F(AshmemMemfdTest, LoweredProtectionRefusesLaterWritableMappingsOnly) {
  int fd = AshmemCreate("lowered", 4096);
  ASSERT_GE(fd, 0);
  sptr<Ashmem> before = new Ashmem(fd, 4096);
  // Must be mapped before the protection is lowered: the seal stops new writable shared mappings
  // and leaves existing ones writable.
  ASSERT_TRUE(before->MapReadAndWriteAshmem());
  ASSERT_TRUE(before->WriteToAshmem("old", 3, 0));

  ASSERT_TRUE(before->SetProtection(PROT_READ));
  EXPECT_FALSE(before->SetProtection(PROT_READ | PROT_WRITE));
  sptr<Ashmem> after = new Ashmem(fd, 4096);
  LogCapture log;
  EXPECT_FALSE(after->MapReadAndWriteAshmem());
  EXPECT_FALSE(after->MapAshmem(PROT_WRITE));
  EXPECT_EQ(log.Texts(), (Lines{"Failed to exec mmap", "Failed to exec mmap"}));
  ASSERT_TRUE(after->MapReadOnlyAshmem());

  // The mapping made before keeps working; WriteToAshmem follows the region's mask.
  log.Clear();
  EXPECT_FALSE(before->WriteToAshmem("new", 3, 0));
  EXPECT_EQ(log.Texts(), Lines{kWriteRefused});
  // Goes around WriteToAshmem, which now refuses, and stores through the old mapping directly. The
  // other object then sees the bytes, so the mapping is still both writable and shared.
  memcpy(const_cast<void*>(before->ReadFromAshmem(3, 0)), "raw", 3);
  const void* seen = after->ReadFromAshmem(3, 0);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(memcmp(seen, "raw", 3), 0);
  before->UnmapAshmem();
  after->UnmapAshmem();
  before->CloseAshmem();
}

TEST_F(AshmemMemfdTest, ASecondMapKeepsTheFirstMapped) {
  sptr<Ashmem> mem = Mapped(4096);
  ASSERT_NE(mem, nullptr);
  ASSERT_TRUE(mem->WriteToAshmem("first", 5, 0));
  const void* first = mem->ReadFromAshmem(5, 0);
  ASSERT_TRUE(mem->MapReadOnlyAshmem());
  const void* second = mem->ReadFromAshmem(5, 0);
  ASSERT_NE(second, nullptr);
  // The addresses differ because the first mapping still occupies its own range when the second is
  // made.
  EXPECT_NE(first, second);
  EXPECT_EQ(memcmp(first, "first", 5), 0);  // still mapped
  EXPECT_FALSE(mem->WriteToAshmem("x", 1, 0)) << "the read-only mapping is the current one";
  mem->UnmapAshmem();
  // UnmapAshmem releases just the current mapping. The object no longer knows the first one, so
  // the test unmaps it by hand.
  munmap(const_cast<void*>(first), 4096);
  mem->CloseAshmem();
}

TEST_F(AshmemMemfdTest, CloseTwiceIsHarmlessAndForgetsTheRegion) {
  int fd = AshmemCreate("closing", 4096);
  ASSERT_GE(fd, 0);
  sptr<Ashmem> mem = new Ashmem(fd, 4096);
  ASSERT_TRUE(mem->MapReadAndWriteAshmem());
  mem->CloseAshmem();
  // Has to follow the close directly: a descriptor opened in between could be given the same
  // number and make it look open.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
  mem->CloseAshmem();
  LogCapture log;
  EXPECT_FALSE(mem->WriteToAshmem("x", 1, 0));
  EXPECT_LT(mem->GetAshmemSize(), 0);
  EXPECT_LT(mem->GetProtection(), 0);
  EXPECT_FALSE(mem->MapReadAndWriteAshmem());
  // Asking for the size or the protection of a closed region gives a negative value without
  // logging, so only the write and the map leave lines.
  EXPECT_EQ(log.Texts(), (Lines{kWriteRefused, "Failed to exec mmap"}));
}

// Descriptor 0 is never the region's to close: an object that holds 0 has been given a
// descriptor it does not own (usually standard input, by a caller that took 0 for "none").
TEST_F(AshmemMemfdTest, CloseLeavesDescriptorZeroOpen) {
  int fd = AshmemCreate("zero", 4096);
  ASSERT_GE(fd, 0);
  const int savedStdin = dup(0);
  ASSERT_GE(savedStdin, 0);
  ASSERT_EQ(dup2(fd, 0), 0);
  sptr<Ashmem> mem = new Ashmem(0, 4096);
  ASSERT_TRUE(mem->MapReadAndWriteAshmem());
  mem->UnmapAshmem();
  mem->CloseAshmem();
  // Both facts are read while the region still sits at descriptor 0, then standard input is put
  // back, and only then are they checked.
  const bool stillOpen = fcntl(0, F_GETFD) != -1;
  const int sizeAtZero = AshmemGetSize(0);
  dup2(savedStdin, 0);
  close(savedStdin);
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(sizeAtZero, 4096) << "descriptor 0 is still the region";
  EXPECT_FALSE(mem->WriteToAshmem("x", 1, 0)) << "the object forgot its mapping all the same";
  close(fd);
}

// A map that fails leaves the current mapping and its protection as they were. The second
// map is made to fail by putting a region too small for the object under its descriptor.
TEST_F(AshmemMemfdTest, AFailedMapChangesNothing) {
  int region = AshmemCreate("kept", 4096);
  int tooSmall = AshmemCreate("too small", 0);
  ASSERT_GE(region, 0);
  ASSERT_GE(tooSmall, 0);
  // A duplicate is used so that the region stays reachable through its own descriptor once dup2
  // replaces this one.
  const int fd = dup(region);
  ASSERT_GE(fd, 0);
  sptr<Ashmem> mem = new Ashmem(fd, 4096);
  // Write-only on purpose: had a failed map recorded its own protection, the read below would be
  // allowed.
  ASSERT_TRUE(mem->MapAshmem(PROT_WRITE));
  // The number now refers to the empty region, while the existing mapping keeps the first file
  // alive by itself.
  ASSERT_EQ(dup2(tooSmall, fd), fd);

  LogCapture log;
  EXPECT_FALSE(mem->MapAshmem(PROT_READ));
  EXPECT_FALSE(mem->MapReadAndWriteAshmem());
  EXPECT_EQ(log.Texts(), (Lines{"Failed to exec mmap", "Failed to exec mmap"}));
  // Still the write-only mapping of the first region: reads refused, writes land there.
  log.Clear();
  EXPECT_EQ(mem->ReadFromAshmem(4, 0), nullptr);
  EXPECT_TRUE(mem->WriteToAshmem("kept", 4, 0));
  EXPECT_EQ(log.Texts(), Lines{kReadRefused});
  // A separate mapping of the first region shows that the write landed there.
  sptr<Ashmem> view = new Ashmem(region, 4096);
  ASSERT_TRUE(view->MapReadOnlyAshmem());
  const void* seen = view->ReadFromAshmem(4, 0);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(memcmp(seen, "kept", 4), 0);
  view->UnmapAshmem();
  mem->UnmapAshmem();
  mem->CloseAshmem();
  close(region);
  close(tooSmall);
}

// An Ashmem told a size larger than its region: touching the part past the region's end
// would kill the process (SIGBUS), so the mapping is refused, as the driver refuses it.
TEST_F(AshmemMemfdTest, AMappingLargerThanTheRegionIsRefused) {
  const long page = sysconf(_SC_PAGESIZE);
  struct Case {
    long regionSize;
    long claimedSize;
    bool maps;
  };
  // A claim fits if it stays within the region's size rounded up to whole pages. With 4096-byte
  // pages, a region of 4095 can be mapped as 4096, while 4097 on a region of 4096 would need a
  // second page that does not exist.
  const Case cases[] = {
      {page, page, true},      {page, 1, true},
      {page - 1, page, true},  // the last page is whole in memory
      {page, page + 1, false}, {page, 3 * page, false},
      {0, 1, false},
  };
  for (const auto& c : cases) {
    int fd = AshmemCreate("claimed", static_cast<size_t>(c.regionSize));
    ASSERT_GE(fd, 0);
    sptr<Ashmem> mem = new Ashmem(fd, static_cast<int>(c.claimedSize));
    LogCapture log;
    EXPECT_EQ(mem->MapReadAndWriteAshmem(), c.maps)
        << "region " << c.regionSize << " claimed " << c.claimedSize;
    if (c.maps) {
      EXPECT_TRUE(log.Texts().empty());
      // Writing the full claimed size touches every mapped page, so a page without memory behind
      // it would end the test with SIGBUS.
      std::vector<char> bytes(static_cast<size_t>(c.claimedSize), 'm');
      EXPECT_TRUE(mem->WriteToAshmem(bytes.data(), static_cast<int>(c.claimedSize), 0));
      mem->UnmapAshmem();
    } else {
      EXPECT_EQ(log.Texts(), Lines{"Failed to exec mmap"});
      // A zero-length read at offset 0 is in bounds for any size, so null here can only mean that
      // there is no mapping.
      EXPECT_EQ(mem->ReadFromAshmem(0, 0), nullptr) << "nothing mapped";
    }
    mem->CloseAshmem();
  }
}

// Whoever holds the descriptor (another process, given it) cannot cut the region under the
// mappings of others, which would kill them on their next access and wipe the bytes that
// lowered protection keeps from being written.
TEST_F(AshmemMemfdTest, TheSizeIsFixedOnceMade) {
  constexpr int kSize = 8192;
  int fd = AshmemCreate("fixed", kSize);
  ASSERT_GE(fd, 0);
  sptr<Ashmem> mem = new Ashmem(fd, kSize);
  ASSERT_TRUE(mem->MapReadAndWriteAshmem());
  // Placed in the last four bytes, which a cut to either 0 or 4096 would remove.
  ASSERT_TRUE(mem->WriteToAshmem("kept", 4, kSize - 4));
  ASSERT_TRUE(mem->SetProtection(PROT_READ));
  // Covers both size seals: 0 and 4096 would shrink the region, 16384 would grow it.
  for (off_t size : {off_t{0}, off_t{kSize / 2}, off_t{kSize * 2}}) {
    errno = 0;
    EXPECT_EQ(ftruncate(fd, size), -1) << size;
    EXPECT_EQ(errno, EPERM) << size;
  }
  EXPECT_EQ(mem->GetAshmemSize(), kSize);
  const void* read = mem->ReadFromAshmem(4, kSize - 4);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(memcmp(read, "kept", 4), 0);
  mem->UnmapAshmem();
  mem->CloseAshmem();
}

}  // namespace
}  // namespace ZELT
