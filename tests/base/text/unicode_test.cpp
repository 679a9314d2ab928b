// SPDX-License-Identifier: Apache-2.0
#include "text/unicode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"

namespace ZELT {
namespace {

using Strings = std::vector<std::string>;

// Checks the conversions between single code points, UTF-8 and UTF-16, working up from one
// character through the length counts and the copies into a caller's buffer to the allocating
// calls and the std::string wrappers. Tables pair each input with its exact result, canary values
// show how far a call wrote, and LogCapture shows which error lines it caused. Decoding is
// lenient: malformed bytes become units by fixed rules, while a sequence cut short by the end of
// the input makes the length count fail. In the other direction lone surrogates are dropped
// without an error.
const char* const LEN_ILLEGAL = "Get str16 length failed because str8length is illegal!";
const char* const UNICODE_ILLEGAL = "Get str16 length failed because str8 unicode is illegal!";
// The line a failed string conversion adds after the two that Char8ToChar16 logs for the same
// input.
const char* const STR16_TEMP_NULL = "str8 to str16 failed, str16Temp is nullptr!";

// The converted buffers are released with free(), so the default deleter of unique_ptr, which uses
// delete, would not match them.
struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};
template <typename T>
using Buffer = std::unique_ptr<T, FreeDeleter>;

// Room for the result and for a canary after it, to show what was written.
constexpr char16_t CANARY16 = 0xCCCC;
constexpr char CANARY8 = '#';

// Probes both sides of each boundary where the encoded length changes. A length of 0 marks a value
// with no encoding: the surrogates 0xD800 to 0xDFFF and everything above 0x10FFFF.
TEST(CodePointTest, Utf8Length) {
  const std::pair<char32_t, size_t> cases[] = {
      {0x0, 1},     {0x7F, 1},     {0x80, 2},     {0x7FF, 2},      {0x800, 3},
      {0xD7FF, 3},  {0xD800, 0},   {0xDFFF, 0},   {0xE000, 3},     {0xFFFF, 3},
      {0x10000, 4}, {0x10FFFF, 4}, {0x110000, 0}, {0xFFFFFFFF, 0},
  };
  for (const auto& [cp, want] : cases) {
    EXPECT_EQ(Utf32CodePointUtf8Length(cp), want) << std::hex << cp;
  }
}

// The length call supplies the count that the encoder and decoder take, so the three must agree.
// For example 0x20AC needs 3 bytes: its bits split into 0x2, 0x02 and 0x2C, giving E2 82 AC, and
// decoding those returns 0x20AC.
TEST(CodePointTest, EncodeAndDecode) {
  struct Case {
    char32_t cp;
    std::string bytes;
  } cases[] = {
      {0x41, "A"},
      {0xE9, "\xC3\xA9"},
      {0x20AC, "\xE2\x82\xAC"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    unsigned char out[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    const size_t n = Utf32CodePointUtf8Length(c.cp);
    // Fatal on a mismatch, because n is used below as a write count and as an index into out.
    ASSERT_EQ(n, c.bytes.size());
    Utf32CodePointToUtf8(out, c.cp, n);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.bytes);
    // The byte just after the sequence must keep its filler: the encoder writes exactly n bytes
    // and no terminator.
    EXPECT_EQ(out[n], 0xAA);
    EXPECT_EQ(Utf8ToUtf32CodePoint(c.bytes.data(), n), c.cp);
  }
  unsigned char out[2] = {0xAA, 0xAA};
  Utf32CodePointToUtf8(out, 0xD800, 0);  // a count of 0 writes nothing
  EXPECT_EQ(out[0], 0xAA);
}

// The decoder trusts the caller's length and only masks and shifts. With length 2, the bytes 41 41
// give the low 5 bits of the first (1) shifted by 6, plus the low 6 bits of the second (1), so
// 0x41. Lengths outside 1 to 4 give 0xFFFF.
TEST(CodePointTest, DecodeTakesTheGivenLengthAsIs) {
  struct Case {
    std::string bytes;
    size_t len;
    char32_t want;
  } cases[] = {
      {"\x80", 1, 0x80},                  // the byte itself, whatever it is
      {"\xC0\x80", 2, 0},                 // overlong zero
      {"\x41\x41", 2, (0x01u << 6) | 1},  // lead byte not checked
      {"\xED\xA0\x80", 3, 0xD800},        // encoded surrogate
      {"\xFF\xBF\xBF\xBF", 4, 0x1FFFFF},  // beyond Unicode
      {"\xE2\x82\xAC", 0, 0xFFFF},
      {"\xE2\x82\xAC\x80\x80", 5, 0xFFFF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf32CodePoint(c.bytes.data(), c.len), c.want) << c.bytes;
  }
  // A null pointer gives the same 0xFFFF as a bad length, so that value alone does not tell a
  // caller what went wrong.
  EXPECT_EQ(Utf8ToUtf32CodePoint(nullptr, 1), 0xFFFFu);
}

// The lead byte decides how many bytes a character takes. A final sequence with too few bytes
// fails the whole count, even after good text: "a" followed by three bytes of a 4-byte form gives
// -1, not 1. An embedded zero is counted like any other character.
TEST(Utf8ToUtf16LengthTest, Table) {
  struct Case {
    std::string bytes;
    int want;
    const char* line;
  } cases[] = {
      {"", 0, nullptr},
      {"abc", 3, nullptr},
      {"\x80", 1, nullptr},
      {"\xC0\x80", 1, nullptr},
      {"\xF0\x9F\x98\x80", 2, nullptr},
      {"\xF0\x80\x80\x80", 1, nullptr},  // a 4-byte form below 0x10000 is one unit
      {"\xE2\x82\xAC", 1, nullptr},
      {"\xE2\x82", -1, UNICODE_ILLEGAL},
      {"a\xF0\x9F\x98", -1, UNICODE_ILLEGAL},
      {"\xC3", -1, UNICODE_ILLEGAL},
      {std::string("a\0b", 3), 3, nullptr},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case, so that a line logged by one input cannot be taken for the
    // next one's.
    test::LogCapture log;
    EXPECT_EQ(Utf8ToUtf16Length(c.bytes.data(), c.bytes.size()), c.want) << c.bytes;
    EXPECT_EQ(log.Texts(), c.line ? Strings{c.line} : Strings{}) << c.bytes;
  }
}

// The result is an int, so 0x80000000 is the first length refused. The text has only 4 bytes, so
// the refusal must come before any of it is read.
TEST(Utf8ToUtf16LengthTest, LengthsAboveInt32MaxAreIllegal) {
  test::LogCapture log;
  const char text[] = "abc";
  EXPECT_EQ(Utf8ToUtf16Length(text, static_cast<size_t>(0x80000000u)), -1);
  EXPECT_EQ(Utf8ToUtf16Length(text, static_cast<size_t>(-1)), -1);
  EXPECT_EQ(log.Texts(), (Strings{LEN_ILLEGAL, LEN_ILLEGAL}));
}

// Surrogates count 4 bytes as a high-low pair and 0 when alone. The other units count by value:
// U+00E9 takes 2 bytes and U+20AC takes 3, hence 5.
TEST(Utf16ToUtf8LengthTest, Table) {
  struct Case {
    std::u16string units;
    int want;
  } cases[] = {
      {u"abc", 3},
      {std::u16string(1, 0xD800), 0},
      {std::u16string{0xD800, u'A'}, 1},
      {std::u16string{0xDC00, 0xD800}, 0},  // wrong order: two lone surrogates
      {std::u16string{0xD83D, 0xDE00}, 4},
      {u"\u00E9\u20AC", 5},
      {std::u16string(1, 0), 1},
  };
  test::LogCapture log;
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16ToUtf8Length(c.units.data(), c.units.size()), c.want);
  }
  // Zero units is an error here, whereas Utf8ToUtf16Length returns 0 for empty text. Neither this
  // nor the null pointer is logged.
  EXPECT_EQ(Utf16ToUtf8Length(u"a", 0), -1);
  EXPECT_EQ(Utf16ToUtf8Length(nullptr, 3), -1);
  EXPECT_TRUE(log.Texts().empty());
}

// Utf8ToUtf16 with every capacity from 0 up, against the units it should write.
TEST(Utf8ToUtf16Test, CapacityRules) {
  // The literal is split because a hex escape takes in every hex digit that follows, and 'b' is
  // one.
  const std::string text =
      "a\xF0\x9F\x98\x80"
      "b";  // a U+1F600 b
  const std::u16string full = {u'a', 0xD83D, 0xDE00, u'b'};
  struct Case {
    size_t cap;
    size_t counted;  // units before the returned position
    size_t stored;   // units actually stored
  } cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 1, 2}, {3, 3, 3}, {4, 4, 4}, {5, 4, 4}};
  // Capacity 2 is the odd case: 'a' and the high surrogate 0xD83D are stored, but the returned
  // position is out + 1, since the pair is incomplete. Capacity 5 shows that no terminator follows
  // the four units.
  for (const auto& c : cases) {
    std::vector<char16_t> out(8, CANARY16);
    char16_t* end = Utf8ToUtf16(text.data(), text.size(), out.data(), c.cap);
    EXPECT_EQ(static_cast<size_t>(end - out.data()), c.counted) << c.cap;
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i], i < c.stored ? full[i] : CANARY16) << c.cap << " " << i;
    }
  }
}

// The returned position, not the buffer's content, tells a caller what is valid. U+1F600 less
// 0x10000 is 0xF600, whose upper bits 0x3D give 0xD83D; with room for one unit that half is stored
// and the result is still the start of the buffer.
TEST(Utf8ToUtf16Test, PairCutByTheLastUnitIsStoredButNotCounted) {
  const std::string text = "\xF0\x9F\x98\x80";
  char16_t out[2] = {CANARY16, CANARY16};
  EXPECT_EQ(Utf8ToUtf16(text.data(), text.size(), out, 1), out);
  EXPECT_EQ(out[0], 0xD83D);
  EXPECT_EQ(out[1], CANARY16);
}

// Either length above the int range refuses the whole call, and so does an empty input. The start
// of the buffer comes back, which reads as zero units converted.
TEST(Utf8ToUtf16Test, IllegalLengthsWriteNothing) {
  char16_t out[4] = {CANARY16, CANARY16, CANARY16, CANARY16};
  const char text[] = "abc";
  EXPECT_EQ(Utf8ToUtf16(text, 0, out, 4), out);
  EXPECT_EQ(Utf8ToUtf16(text, static_cast<size_t>(0x80000000u), out, 4), out);
  EXPECT_EQ(Utf8ToUtf16(text, 3, out, static_cast<size_t>(0x80000000u)), out);
  EXPECT_EQ(Utf8ToUtf16(text, 3, out, static_cast<size_t>(-1)), out);
  EXPECT_EQ(out[0], CANARY16);
}

// A sequence cut short at the end is not converted, and nothing beyond the
// given length is read (the input below is an exact-size heap copy, so ASan sees
// any read past it).
TEST(Utf8ToUtf16Test, CutShortFinalSequence) {
  for (const std::string text : {"a\xE2\x82", "ab\xF0\x9F\x98", "\xC3"}) {
    std::unique_ptr<char[]> exact(new char[text.size()]);
    std::copy(text.begin(), text.end(), exact.get());
    std::vector<char16_t> out(8, CANARY16);
    char16_t* end = Utf8ToUtf16(exact.get(), text.size(), out.data(), out.size());
    // The first lead byte's index equals the number of ASCII characters before it, and so the
    // number of units expected: 1, 2 and 0 for the three inputs.
    const size_t ascii = text.find_first_of("\xC3\xE2\xF0");
    EXPECT_EQ(static_cast<size_t>(end - out.data()), ascii);
    // Must be checked before the next call, which puts its terminator in this very unit.
    EXPECT_EQ(out[ascii], CANARY16);
    char16_t* term = StrncpyStr8ToStr16(exact.get(), text.size(), out.data(), out.size());
    EXPECT_EQ(static_cast<size_t>(term - out.data()), ascii);
    EXPECT_EQ(*term, 0);
  }
}

// Lenient decoding: the values the class table gives, byte for byte.
TEST(Utf8ToUtf16Test, MalformedInputIsConvertedByTheRules) {
  // Values above 0x10FFFF still go through the surrogate formula and can leave the normal ranges.
  // 0x1FFFFF less 0x10000 is 0x1EFFFF; shifted right by 10 that is 0x7BF, and 0xD800 + 0x7BF is
  // 0xDFBF. In C3 29 the second byte gives its low 6 bits, so 0xC0 + 0x29 is 0xE9.
  struct Case {
    std::string bytes;
    std::u16string want;
  } cases[] = {
      {"\x80\xBF", {0x80, 0xBF}},              // stray continuation bytes
      {"\xC0\x80", {0x0}},                     // overlong zero
      {"\xC3\x29", {0xE9}},                    // continuation bits ignored
      {"\xED\xA0\x80", {0xD800}},              // encoded surrogate
      {"\xF8\x88\x80\x80", {0x8000}},          // 0xF8 lead: only its low 3 bits
      {"\xF9\x80\x80\x80", {0xD8C0, 0xDC00}},  // 0x40000
      {"\xFF\xBF\xBF\xBF", {0xDFBF, 0xDFFF}},  // 0x1FFFFF: first unit above 0xDBFF
      {"\xF4\x90\x80\x80", {0xDC00, 0xDC00}},  // 0x110000
  };
  for (const auto& c : cases) {
    std::vector<char16_t> out(8, CANARY16);
    char16_t* end = Utf8ToUtf16(c.bytes.data(), c.bytes.size(), out.data(), out.size());
    // Built from the returned end rather than up to a terminator, so the zero unit from C0 80 is
    // kept and compared.
    EXPECT_EQ(std::u16string(out.data(), end), c.want) << c.bytes;
    EXPECT_EQ(Utf8ToUtf16Length(c.bytes.data(), c.bytes.size()), static_cast<int>(c.want.size()));
  }
}

// The size includes the terminator, so size 3 holds "ab" and a zero. The returned pointer is the
// terminator's position, except for size 0, where nothing is written. The calls share one buffer,
// and its last unit must stay untouched even at size 5.
TEST(StrncpyStr8ToStr16Test, SizeRules) {
  const std::string text = "abc";
  char16_t out[5] = {CANARY16, CANARY16, CANARY16, CANARY16, CANARY16};
  EXPECT_EQ(StrncpyStr8ToStr16(text.data(), 3, out, 0), out);  // size 0 writes nothing
  EXPECT_EQ(out[0], CANARY16);
  EXPECT_EQ(StrncpyStr8ToStr16(text.data(), 3, out, 1), out);  // only the terminator
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], CANARY16);
  EXPECT_EQ(StrncpyStr8ToStr16(text.data(), 3, out, 3), out + 2);
  EXPECT_EQ(std::u16string(out, 3), std::u16string(u"ab\0", 3));
  EXPECT_EQ(StrncpyStr8ToStr16(text.data(), 3, out, 5), out + 3);
  EXPECT_EQ(std::u16string(out, 5), (std::u16string{u'a', u'b', u'c', 0, CANARY16}));
}

TEST(StrncpyStr16ToStr8Test, SizeRules) {
  // 'a', U+20AC (3 bytes), lone high surrogate (dropped), 'b'
  const std::u16string text = {u'a', 0x20AC, 0xD800, u'b'};
  // A character is written only if it fits whole with the terminator after it. At size 4, 'a'
  // leaves 3 bytes, but the euro sign and the terminator need 4, so copying ends there and the
  // later 'b' is not tried.
  struct Case {
    size_t size;
    std::string want;  // bytes up to and including the terminator
  } cases[] = {
      {1, std::string("\0", 1)},
      {2, std::string("a\0", 2)},
      {4, std::string("a\0", 2)},  // the euro sign needs 3 bytes: stop there
      {5, std::string("a\xE2\x82\xAC\0", 5)},
      {6, std::string("a\xE2\x82\xAC"
                      "b\0",
                      6)},
      {8, std::string("a\xE2\x82\xAC"
                      "b\0",
                      6)},
  };
  for (const auto& c : cases) {
    // Two bytes longer than the largest size, so that a write past the limit would show as a
    // changed canary.
    std::string out(10, CANARY8);
    StrncpyStr16ToStr8(text.data(), text.size(), &out[0], c.size);
    EXPECT_EQ(out.substr(0, c.want.size()), c.want) << c.size;
    EXPECT_EQ(out.substr(c.want.size()), std::string(10 - c.want.size(), CANARY8)) << c.size;
  }
  std::string out(4, CANARY8);
  StrncpyStr16ToStr8(text.data(), text.size(), &out[0], 0);  // size 0 writes nothing
  EXPECT_EQ(out, "####");
  StrncpyStr16ToStr8(text.data(), 0, &out[0], 4);  // no units: only the terminator
  EXPECT_EQ(out, std::string("\0###", 4));
  out = "####";
  // A count above the int range is treated as no units: only the terminator is written, and the
  // four real units are never overrun.
  StrncpyStr16ToStr8(text.data(), static_cast<size_t>(0x80000000u), &out[0], 4);
  EXPECT_EQ(out, std::string("\0###", 4));
}

TEST(Char8ToChar16Test, BuffersAndLogs) {
  {
    // Lives in its own block so that this capture has ended before the one for the failing call
    // begins.
    test::LogCapture log;
    // Length 0 succeeds with an allocated buffer that holds just the terminator, so it must be
    // freed like any other.
    Buffer<char16_t> empty(Char8ToChar16("abc", 0));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty.get()[0], 0);
    Buffer<char16_t> buf(Char8ToChar16("h\xC3\xA9\xF0\x9F\x98\x80", 7));
    ASSERT_NE(buf, nullptr);
    // The string is read up to the first zero, so this checks the terminator as well as the four
    // units.
    EXPECT_EQ(std::u16string(buf.get()), (std::u16string{u'h', 0xE9, 0xD83D, 0xDE00}));
    EXPECT_TRUE(log.Texts().empty());
  }
  test::LogCapture log;
  EXPECT_EQ(Char8ToChar16("\xE2\x82", 2), nullptr);
  // The length count logs the cause first, then its caller logs the -1 it received.
  EXPECT_EQ(log.Texts(), (Strings{UNICODE_ILLEGAL, "Get str16 length failed,length is: -1"}));
}

// Unlike Char8ToChar16, a length of 0 gives null here. Units that are all dropped still give a
// buffer, holding an empty string, so null means refused input and not empty output.
TEST(Char16ToChar8Test, BuffersWithoutLogs) {
  test::LogCapture log;
  EXPECT_EQ(Char16ToChar8(u"abc", 0), nullptr);
  EXPECT_EQ(Char16ToChar8(nullptr, 3), nullptr);
  const std::u16string text = {u'x', 0xDE00, 0x20AC, 0xD83D, 0xDE00};
  Buffer<char> buf(Char16ToChar8(text.data(), text.size()));
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(std::string(buf.get()), "x\xE2\x82\xAC\xF0\x9F\x98\x80");
  Buffer<char> dropped(Char16ToChar8(text.data() + 1, 1));  // only a lone surrogate
  ASSERT_NE(dropped, nullptr);
  EXPECT_EQ(dropped.get()[0], '\0');
  EXPECT_TRUE(log.Texts().empty());
}

// Outputs start as "old" to show that a success replaces the content instead of appending. A zero
// character in the input ends the result there, even though the std::string carries on past it.
TEST(StringConversionTest, RoundTripsAndZeroEndsTheResult) {
  struct Case {
    std::string u8;
    std::u16string u16;
  } cases[] = {
      {"abc", u"abc"},
      {"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80", u"h\u00E9llo \u20AC \U0001F600"},
      {"\xD0\x9F\xD1\x80\xD0\xB8", u"\u041F\u0440\u0438"},
      {"\xE4\xBD\xA0\xE5\xA5\xBD", u"\u4F60\u597D"},
  };
  for (const auto& c : cases) {
    std::u16string u16 = u"old";
    EXPECT_TRUE(String8ToString16(c.u8, u16));
    EXPECT_EQ(u16, c.u16);
    std::string u8 = "old";
    EXPECT_TRUE(String16ToString8(c.u16, u8));
    EXPECT_EQ(u8, c.u8);
    EXPECT_EQ(Str8ToStr16(c.u8), c.u16);
    EXPECT_EQ(Str16ToStr8(c.u16), c.u8);
  }
  EXPECT_EQ(Str8ToStr16(std::string("a\0b", 3)), u"a");
  EXPECT_EQ(Str8ToStr16("a\xC0\x80"
                        "b"),
            u"a");  // overlong zero ends it too
  EXPECT_EQ(Str16ToStr8(std::u16string(u"a\0b", 3)), "a");
}

// No high surrogate here is directly followed by a low one, so nothing pairs up and everything is
// dropped. That counts as success and clears the output, while an empty input is a failure.
TEST(StringConversionTest, LoneSurrogatesGiveAnEmptySuccess) {
  const std::u16string lone = {0xDC00, 0xDFFF, 0xD800, 0xDBFF};
  std::string out = "old";
  EXPECT_TRUE(String16ToString8(lone, out));
  EXPECT_EQ(out, "");
  EXPECT_EQ(Str16ToStr8(lone), "");
}

TEST(StringConversionTest, FailuresLeaveTheOutputAndLogInOrder) {
  test::LogCapture log;
  std::u16string u16 = u"old";
  EXPECT_FALSE(String8ToString16("", u16));
  std::string u8 = "old";
  EXPECT_FALSE(String16ToString8(u"", u8));
  EXPECT_TRUE(log.Texts().empty());  // the empty input is not logged

  EXPECT_FALSE(String8ToString16("ok\xF0\x9F", u16));
  // Still the initial value after two failed calls: the empty input above and the cut sequence.
  EXPECT_EQ(u16, u"old");
  EXPECT_EQ(log.Texts(),
            (Strings{UNICODE_ILLEGAL, "Get str16 length failed,length is: -1", STR16_TEMP_NULL}));
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.level, TarnviewDFX::TarnLogLevel::ERROR);
    EXPECT_EQ(line.tag, "utils_base");
  }
  log.Clear();
  // The by-value form returns an empty string for empty input and for a failure alike; only the
  // log tells them apart.
  EXPECT_EQ(Str8ToStr16(""), u"");
  EXPECT_TRUE(log.Texts().empty());
  EXPECT_EQ(Str8ToStr16("\xE2\x82"), u"");
  EXPECT_EQ(log.Texts().size(), 3u);
}

// Long texts cross the block paths at every alignment: ASCII runs broken by one
// multi-byte character at each position, checked against the plain result.
TEST(StringConversionTest, LongTextsWithOneCharacterAtEveryPosition) {
  const std::string insert = "\xE2\x82\xAC";
  // Position 70 is included, so the character also lands after the last 'x'. The totals stay fixed
  // wherever it lands: 70 + 1 units and 70 + 3 bytes.
  for (size_t pos = 0; pos <= 70; ++pos) {
    std::string u8(70, 'x');
    u8.insert(pos, insert);
    std::u16string u16(70, u'x');
    u16.insert(pos, 1, 0x20AC);
    EXPECT_EQ(Str8ToStr16(u8), u16) << pos;
    EXPECT_EQ(Str16ToStr8(u16), u8) << pos;
    EXPECT_EQ(Utf8ToUtf16Length(u8.data(), u8.size()), 71);
    EXPECT_EQ(Utf16ToUtf8Length(u16.data(), u16.size()), 73);
    std::string z = u8;
    // Overwrites the lead byte of the inserted character and leaves its two continuation bytes
    // behind. Everything before pos is ASCII, so pos is the same index in both encodings.
    z[pos] = '\0';
    EXPECT_EQ(Str8ToStr16(z), u16.substr(0, pos));
    std::u16string z16 = u16;
    z16[pos] = 0;
    EXPECT_EQ(Str16ToStr8(z16), u8.substr(0, pos));
  }
}

}  // namespace
}  // namespace ZELT

namespace ZELT {
namespace {

// Null pointers are refused by result, never dereferenced.
TEST(NullPointerTest, RefusedByResult) {
  char16_t out16[2] = {CANARY16, CANARY16};
  char out8[2] = {CANARY8, CANARY8};
  EXPECT_EQ(Utf8ToUtf16Length(nullptr, 3), -1);
  EXPECT_EQ(Utf8ToUtf16(nullptr, 3, out16, 2), out16);
  EXPECT_EQ(Utf8ToUtf16("ab", 2, nullptr, 2), nullptr);
  EXPECT_EQ(StrncpyStr8ToStr16("ab", 2, nullptr, 2), nullptr);
  // Checked before the next call, which does write to out16: with a null source and room
  // available, StrncpyStr8ToStr16 still stores a terminator.
  EXPECT_EQ(out16[0], CANARY16);
  EXPECT_EQ(StrncpyStr8ToStr16(nullptr, 2, out16, 2), out16);
  EXPECT_EQ(out16[0], 0);
  StrncpyStr16ToStr8(u"ab", 2, nullptr, 2);
  StrncpyStr16ToStr8(nullptr, 2, out8, 2);
  EXPECT_EQ(out8[0], '\0');
  EXPECT_EQ(out8[1], CANARY8);
  EXPECT_EQ(Char8ToChar16(nullptr, 3), nullptr);
  EXPECT_EQ(Utf8ToUtf32CodePoint(nullptr, 2), 0xFFFFu);
  // Has no result to check; returning without a crash is the test. The same goes for the null
  // destination passed to StrncpyStr16ToStr8 above.
  Utf32CodePointToUtf8(nullptr, 0x41, 1);
}

}  // namespace
}  // namespace ZELT
