// SPDX-License-Identifier: Apache-2.0
// The checked copies: what they copy and refuse, and, in sanitizer builds, that what
// happens inside libsafec (which is not instrumented) is seen: an overflow under
// AddressSanitizer, a race under ThreadSanitizer.
#include "internal/checked_copy.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace ZELT {
namespace {

struct CopyCase {
  const char* name;
  size_t destSize;
  size_t count;
  bool ok;
};

const CopyCase kCopyCases[] = {
    {"exact room", 16, 16, true},     {"less than the room", 16, 5, true},
    {"nothing to copy", 16, 0, true}, {"one byte too many", 16, 17, false},
    {"no room", 0, 1, false},
};

TEST(CheckedCopyTest, CopiesWhatFitsAndRefusesTheRest) {
  for (const auto& c : kCopyCases) {
    unsigned char src[32];
    for (size_t i = 0; i < sizeof(src); ++i) {
      src[i] = static_cast<unsigned char>(i + 1);
    }
    // Exact-size blocks, so that AddressSanitizer would see a copy past either.
    std::unique_ptr<unsigned char[]> dest(new unsigned char[c.destSize ? c.destSize : 1]());
    EXPECT_EQ(internal::CheckedCopy(dest.get(), c.destSize, src, c.count), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(std::memcmp(dest.get(), src, c.count), 0) << c.name;
    }
  }
}

TEST(CheckedCopyTest, RefusesNullPointersAndOverlap) {
  unsigned char buffer[16] = {};
  EXPECT_FALSE(internal::CheckedCopy(nullptr, 16, buffer, 4));
  EXPECT_FALSE(internal::CheckedCopy(buffer, 16, nullptr, 4));
  EXPECT_FALSE(internal::CheckedCopy(buffer, 16, buffer + 2, 8));
}

struct StrcpyCase {
  const char* src;
  size_t destMax;
  bool ok;
};

const StrcpyCase kStrcpyCases[] = {
    {"region", 7, true},                         // the terminator takes the last byte
    {"region", 64, true},                        // room to spare
    {"", 1, true},        {"region", 6, false},  // no room for the terminator
    {"region", 0, false},
};

TEST(CheckedStrcpyTest, CopiesWithTheTerminatorOrRefuses) {
  for (const auto& c : kStrcpyCases) {
    std::unique_ptr<char[]> dest(new char[c.destMax ? c.destMax : 1]());
    EXPECT_EQ(internal::CheckedStrcpy(dest.get(), c.destMax, c.src) == 0, c.ok)
        << c.src << " into " << c.destMax;
    if (c.ok) {
      EXPECT_STREQ(dest.get(), c.src);
    }
  }
  char dest[8];
  EXPECT_NE(internal::CheckedStrcpy(dest, sizeof(dest), nullptr), 0);
  EXPECT_NE(internal::CheckedStrcpy(nullptr, sizeof(dest), "a"), 0);
}

#if ZELT_CHECKED_COPY_ASAN
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// A caller that tells the copy of more room than its block has: libsafec copies, returns 0
// and reports nothing; the wrapper must report the first byte past the block.
class CheckedCopyOverflowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kAddressSanitizer) {
      GTEST_SKIP() << "needs AddressSanitizer (the asan configuration): other builds do not "
                      "check the ranges";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(CheckedCopyOverflowTest, WritePastAHeapBlockIsReported) {
  EXPECT_DEATH(
      {
        unsigned char src[64] = {};
        auto* block = static_cast<unsigned char*>(malloc(8));
        const bool copied = internal::CheckedCopy(block, 64, src, sizeof(src));
        free(block);
        std::fprintf(stderr, "copy returned %d without a report\n", copied ? 1 : 0);
      },
      "AddressSanitizer: heap-buffer-overflow.*WRITE of size 64");
}

TEST_F(CheckedCopyOverflowTest, ReadPastAHeapBlockIsReported) {
  EXPECT_DEATH(
      {
        unsigned char dest[64];
        auto* block = static_cast<unsigned char*>(calloc(1, 8));
        const bool copied = internal::CheckedCopy(dest, sizeof(dest), block, 64);
        free(block);
        std::fprintf(stderr, "copy returned %d without a report\n", copied ? 1 : 0);
      },
      "AddressSanitizer: heap-buffer-overflow.*READ of size 64");
}

TEST_F(CheckedCopyOverflowTest, StrcpyPastAHeapBlockIsReported) {
  EXPECT_DEATH(
      {
        auto* block = static_cast<char*>(malloc(8));
        const bool copied =
            internal::CheckedStrcpy(block, 64, "a name longer than eight bytes") == 0;
        free(block);
        std::fprintf(stderr, "copy returned %d without a report\n", copied ? 1 : 0);
      },
      "AddressSanitizer: heap-buffer-overflow.*WRITE of size 64");
}

#if ZELT_CHECKED_COPY_TSAN
constexpr bool kThreadSanitizer = true;
}  // namespace
}  // namespace ZELT
// A race ends the program, as in the tsan test configuration, also when this program is run
// by hand: the death tests below rely on it.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() {
  return "halt_on_error=1";
}
namespace ZELT {
namespace {
#else
constexpr bool kThreadSanitizer = false;
#endif

// Two threads touch the same bytes with nothing ordering them: one through the copy, one
// directly. Unseen inside libsafec, the race must be reported through the wrapper.
class CheckedCopyRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kThreadSanitizer) {
      GTEST_SKIP() << "needs ThreadSanitizer (the tsan configuration)";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(CheckedCopyRaceTest, CopyRacingWithAReadIsReported) {
  EXPECT_DEATH(
      {
        static unsigned char shared[32];
        static const unsigned char src[32] = {1};
        std::thread copier([] { (void)internal::CheckedCopy(shared, sizeof(shared), src, 32); });
        std::thread reader([] {
          volatile unsigned char byte = shared[5];
          (void)byte;
        });
        copier.join();
        reader.join();
        std::fprintf(stderr, "no race reported\n");
      },
      "ThreadSanitizer: data race");
}

TEST_F(CheckedCopyRaceTest, StrcpyRacingWithAWriteIsReported) {
  EXPECT_DEATH(
      {
        static char name[32];
        std::thread copier([] { (void)internal::CheckedStrcpy(name, sizeof(name), "region"); });
        std::thread writer([] { name[2] = 'x'; });
        copier.join();
        writer.join();
        std::fprintf(stderr, "no race reported\n");
      },
      "ThreadSanitizer: data race");
}

}  // namespace
}  // namespace ZELT
