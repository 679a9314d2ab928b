// SPDX-License-Identifier: Apache-2.0
// What differs between the targets, where the library's results must not: the
// width of long and pointers, unaligned words in a parcel stream, and char being
// signed on x86-64 but unsigned on ARM. Times and file offsets are 64 bits on
// every target, 32-bit ARM included.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <type_traits>
#include <vector>

#include "log/tarn_log.h"
#include "log_capture.h"
#include "parcel/parcel.h"
#include "text/string_util.h"
#include "text/unicode.h"
#include "unicode_reference.h"

namespace ZELT {
namespace {

// The configuration really builds for its target: a toolchain that fell back to
// the build machine's compiler would pass every other test here untested.
TEST(TargetModelTest, TheBuildIsForItsTarget) {
  struct Model {
    const char* processor;
    size_t longBytes;
    size_t pointerBytes;
    bool charSigned;
    size_t timeBytes;    // time_t, and the seconds of a timespec
    size_t offsetBytes;  // off_t
  };
#if defined(__aarch64__)
  const Model want = {"aarch64", 8, 8, false, 8, 8};
#elif defined(__arm__)
  const Model want = {"arm", 4, 4, false, 8, 8};
#elif defined(__x86_64__)
  const Model want = {"x86_64", 8, 8, true, 8, 8};
#else
  GTEST_SKIP() << "no model for " << VARNEL_TARGET_PROCESSOR;
  const Model want = {"", 0, 0, false, 0, 0};
#endif
  EXPECT_STREQ(VARNEL_TARGET_PROCESSOR, want.processor);
  EXPECT_EQ(sizeof(long), want.longBytes);
  EXPECT_EQ(sizeof(void*), want.pointerBytes);
  EXPECT_EQ(sizeof(uintptr_t), want.pointerBytes);
  EXPECT_EQ(std::is_signed<char>::value, want.charSigned);
  EXPECT_EQ(sizeof(time_t), want.timeBytes);
  EXPECT_EQ(sizeof(timespec::tv_sec), want.timeBytes);
  EXPECT_EQ(sizeof(off_t), want.offsetBytes);
}

// Nothing in a stream is aligned by the parcel: after 0 to 7 single bytes, every
// 4- and 8-byte value is stored and read back whole, little-endian, at that offset
// (UBSan in the asan build reports any misaligned typed access on the way).
TEST(ParcelAlignmentTest, WordsAtEveryOffset) {
  std::vector<uint8_t> want = {
      0xFE, 0xFF, 0xFF, 0xFF,                    // int32 -2
      0x05, 0,    0,    0,    0, 0, 0,    0x80,  // INT64_MIN + 5
      0x00, 0x00, 0x80, 0x3E,                    // float 0.25
      0,    0,    0,    0,    0, 0, 0xF8, 0xBF,  // double -1.5
  };
  for (size_t i = 0; i < 8; ++i) {  // UINTPTR_MAX, widened with zeros
    want.push_back(i < sizeof(uintptr_t) ? 0xFF : 0x00);
  }
  for (size_t offset = 0; offset < 8; ++offset) {
    Parcel p;
    for (size_t i = 0; i < offset; ++i) {
      ASSERT_TRUE(p.WriteUint8Unaligned(0xAA));
    }
    ASSERT_TRUE(p.WriteInt32(-2));
    ASSERT_TRUE(p.WriteInt64(INT64_MIN + 5));
    ASSERT_TRUE(p.WriteFloat(0.25f));
    ASSERT_TRUE(p.WriteDouble(-1.5));
    ASSERT_TRUE(p.WritePointer(UINTPTR_MAX));
    ASSERT_EQ(p.GetDataSize(), offset + want.size()) << "offset " << offset;
    const auto* data = reinterpret_cast<const uint8_t*>(p.GetData());
    EXPECT_EQ(std::vector<uint8_t>(data + offset, data + p.GetDataSize()), want)
        << "offset " << offset;

    uint8_t byte = 0;
    for (size_t i = 0; i < offset; ++i) {
      ASSERT_TRUE(p.ReadUint8Unaligned(byte));
    }
    EXPECT_EQ(p.ReadInt32(), -2) << "offset " << offset;
    EXPECT_EQ(p.ReadInt64(), INT64_MIN + 5) << "offset " << offset;
    EXPECT_EQ(p.ReadFloat(), 0.25f) << "offset " << offset;
    EXPECT_EQ(p.ReadDouble(), -1.5) << "offset " << offset;
    EXPECT_EQ(p.ReadPointer(), UINTPTR_MAX) << "offset " << offset;
  }
}

// Keeps the many expected failure lines off stderr while a sweep runs.
class QuietLog {
 public:
  QuietLog() { TarnviewDFX::TarnLog::SetStderrEnabled(false); }
  ~QuietLog() { TarnviewDFX::TarnLog::SetStderrEnabled(true); }
  test::LogCapture capture;
};

// Text comes in as char: every byte from 0x80 up must count as the same unsigned
// byte whether char is signed or not. Every text of one and two bytes converts as
// the plain rules say.
TEST(CharSignednessTest, EveryTextOfOneAndTwoBytesConverts) {
  QuietLog log;
  size_t cutShort = 0;
  std::vector<std::string> texts;
  for (int a = 0; a < 256; ++a) {
    texts.emplace_back(1, static_cast<char>(a));
    for (int b = 0; b < 256; ++b) {
      texts.push_back({static_cast<char>(a), static_cast<char>(b)});
    }
  }
  char16_t out[4];
  for (const std::string& text : texts) {
    const int64_t units = reference::Utf16Length(text);
    const unsigned first = static_cast<unsigned char>(text[0]);
    const unsigned second = text.size() > 1 ? static_cast<unsigned char>(text[1]) : 0u;
    ASSERT_EQ(Utf8ToUtf16Length(text.data(), text.size()), units)
        << std::hex << first << " " << second << " (" << text.size() << " bytes)";
    cutShort += units < 0 ? 1 : 0;
    const auto want = reference::ToUtf16(text, 2);
    char16_t* end = Utf8ToUtf16(text.data(), text.size(), out, 2);
    ASSERT_EQ(static_cast<size_t>(end - out), want.counted) << std::hex << first << " " << second;
    ASSERT_EQ(std::u16string(out, want.stored.size()), want.stored)
        << std::hex << first << " " << second;
  }
  EXPECT_EQ(log.capture.Count("Get str16 length failed because str8 unicode is illegal!"),
            cutShort);
}

// Under the POSIX locale only ASCII letters are letters, and case changes touch
// nothing else, for every byte value.
TEST(CharSignednessTest, EveryByteKeepsItsClassAndCase) {
  QuietLog log;  // false class answers are logged
  for (int b = 0; b < 256; ++b) {
    const std::string text(1, static_cast<char>(b));
    const bool upper = b >= 'A' && b <= 'Z';
    const bool lower = b >= 'a' && b <= 'z';
    const std::string up(1, static_cast<char>(lower ? b - 32 : b));
    const std::string down(1, static_cast<char>(upper ? b + 32 : b));
    EXPECT_EQ(UpperStr(text), up) << "byte " << b;
    EXPECT_EQ(LowerStr(text), down) << "byte " << b;
    EXPECT_EQ(IsAlphaStr(text), upper || lower) << "byte " << b;
    EXPECT_EQ(IsUpperStr(text), upper) << "byte " << b;
    EXPECT_EQ(IsLowerStr(text), lower) << "byte " << b;
    EXPECT_EQ(IsAsciiString(text), b < 0x80) << "byte " << b;
    EXPECT_EQ(IsSameTextStr(text, up), true) << "byte " << b;
  }
}

std::string Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string s = TarnviewDFX::TarnLog::Format(fmt, args);
  va_end(args);
  return s;
}

// Log conversions take each argument at the target's width (long is 4 bytes on
// 32-bit ARM, 8 elsewhere): extreme values come out whole, and the arguments
// after them are still in step.
TEST(LongWidthTest, LogConversionsTakeTheTargetsWidths) {
  char want[256];
  std::snprintf(want, sizeof(want), "%ld %lu %lx %zu %td %d %s", LONG_MIN, ULONG_MAX, ULONG_MAX,
                SIZE_MAX, PTRDIFF_MIN, -7, "end");
  EXPECT_EQ(Format("%{public}ld %{public}lu %{public}lx %{public}zu %{public}td %{public}d "
                   "%{public}s",
                   LONG_MIN, ULONG_MAX, ULONG_MAX, SIZE_MAX, PTRDIFF_MIN, -7, "end"),
            want);
}

}  // namespace
}  // namespace ZELT
