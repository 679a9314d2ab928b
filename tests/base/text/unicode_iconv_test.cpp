// SPDX-License-Identifier: Apache-2.0
// The string conversions against glibc iconv, an independent converter: valid text
// made of code points from every plane (no U+0000, no surrogates) is encoded by
// iconv from UTF-32, and both directions must give exactly iconv's bytes.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "text/unicode.h"

namespace ZELT {
namespace {

// Converts all of in with iconv; fails the test on any error.
std::string Iconv(const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << from << " -> " << to;
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return {};
  }
  std::string out(in.size() * 2 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = &out[0];
  size_t dstLeft = out.size();
  const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  EXPECT_NE(rc, static_cast<size_t>(-1)) << "errno " << errno;
  EXPECT_EQ(srcLeft, 0u);
  iconv_close(cd);
  out.resize(out.size() - dstLeft);
  return out;
}

std::u16string FromUtf16Le(const std::string& bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return units;
}

// A random valid code point; the weights favour no plane.
char32_t RandomCodePoint(std::mt19937& rng) {
  for (;;) {
    char32_t cp = 0;
    switch (rng() % 5) {
      case 0:
        cp = 1 + rng() % 0x7F;
        break;
      case 1:
        cp = 0x80 + rng() % (0x800 - 0x80);
        break;
      case 2:
        cp = 0x800 + rng() % (0x10000 - 0x800);
        break;
      case 3:
        cp = 0x10000 + rng() % 0x10000;  // plane 1
        break;
      default:
        cp = 0x10000 + rng() % (0x110000 - 0x10000);  // all of planes 1 to 16
        break;
    }
    if (cp < 0xD800 || cp > 0xDFFF) {
      return cp;
    }
  }
}

TEST(UnicodeIconvTest, BothDirectionsAgreeWithIconv) {
  std::mt19937 rng(4242);
  bool planes[17] = {};
  for (int iter = 0; iter < 3000; ++iter) {
    // Lengths from a few code points to long runs, so the block paths take part.
    const size_t count = 1 + (iter % 10 == 0 ? rng() % 3000 : rng() % 40);
    const bool asciiRuns = iter % 4 == 0;
    std::string utf32;
    for (size_t i = 0; i < count; ++i) {
      const char32_t cp = (asciiRuns && rng() % 8 != 0) ? 0x20 + rng() % 95 : RandomCodePoint(rng);
      planes[cp >> 16] = true;
      for (int b = 0; b < 4; ++b) {
        utf32 += static_cast<char>((cp >> (8 * b)) & 0xFF);
      }
    }
    const std::string utf8 = Iconv("UTF-8", "UTF-32LE", utf32);
    const std::u16string utf16 = FromUtf16Le(Iconv("UTF-16LE", "UTF-32LE", utf32));

    std::u16string got16;
    ASSERT_TRUE(String8ToString16(utf8, got16));
    ASSERT_EQ(got16, utf16) << "iteration " << iter;
    std::string got8;
    ASSERT_TRUE(String16ToString8(utf16, got8));
    ASSERT_EQ(got8, utf8) << "iteration " << iter;
    ASSERT_EQ(Utf8ToUtf16Length(utf8.data(), utf8.size()), static_cast<int>(utf16.size()));
    ASSERT_EQ(Utf16ToUtf8Length(utf16.data(), utf16.size()), static_cast<int>(utf8.size()));
  }
  for (int p = 0; p <= 16; ++p) {
    EXPECT_TRUE(planes[p]) << "plane " << p << " never generated";
  }
}

}  // namespace
}  // namespace ZELT
