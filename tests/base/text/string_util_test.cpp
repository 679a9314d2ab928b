// SPDX-License-Identifier: Apache-2.0
#include "text/string_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "log_capture.h"

namespace ZELT {
namespace {

using Strings = std::vector<std::string>;
// Expected position in the GetFirstSubStrBetween rows where a delimiter has no match; the same
// rows expect the output string to stay as it was.
const std::string::size_type NPOS = std::string::npos;

// C3 A9 and C3 89 are the UTF-8 forms of one accented letter in lower and upper case. A conversion
// that knew more than ASCII would turn one into the other and fail here.
TEST(CaseTest, UpperLowerChangeAsciiLettersOnly) {
  EXPECT_EQ(UpperStr("abc1\xC3\xA9"), "ABC1\xC3\xA9");
  EXPECT_EQ(LowerStr("ABC1\xC3\x89"), "abc1\xC3\x89");
  // The length is passed because a string built from the literal alone would end at the zero byte.
  // The 'b' behind the zero must be converted too.
  EXPECT_EQ(UpperStr(std::string("a\0b", 3)), std::string("A\0B", 3));
  EXPECT_EQ(UpperStr(""), "");
}

// Only ASCII case is ignored: the last row holds the two cases of one accented letter and still
// expects false.
TEST(IsSameTextStrTest, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool want;
  } cases[] = {
      {"Hello", "hELLO", true}, {"abc", "abcd", false}, {"", "", true},
      {"a1-", "A1-", true},     {"ab", "ac", false},    {"\xC3\xA9", "\xC3\x89", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSameTextStr(c.a, c.b), c.want) << c.a << " / " << c.b;
  }
}

// In the "aaa" row with "aa", the first two letters become "b" and the single "a" left over cannot
// match, giving "ba". In the "abab" row each of the two matches grows to four letters, so the
// result has eight.
TEST(ReplaceStrTest, Table) {
  struct Case {
    const char* text;
    const char* src;
    const char* dst;
    const char* want;
  } cases[] = {
      {"aaa", "a", "aa", "aaaaaa"},  // inserted text is never searched again
      {"abc", "", "x", "abc"},       // empty substring: unchanged
      {"a-b-c", "-", "", "abc"},     // empty replacement deletes
      {"aaaa", "aa", "b", "bb"},     // no overlap
      {"aaa", "aa", "b", "ba"},      // left to right
      {"xyz", "q", "r", "xyz"},      // not found
      {"abab", "ab", "abab", "abababab"},
      {"", "a", "b", ""},
      {"a::b::", "::", "+", "a+b+"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReplaceStr(c.text, c.src, c.dst), c.want) << c.text << " " << c.src << "->" << c.dst;
  }
}

// Only the one given character is removed, and only from the ends: with a space as that character,
// the leading tab of "\ta " stays.
TEST(TrimStrTest, Table) {
  struct Case {
    const char* text;
    char c;
    const char* want;
  } cases[] = {
      {"xxaxx", 'x', "a"}, {"axa", 'x', "axa"},     {"xxxx", 'x', ""},
      {"", 'x', ""},       {"  a b  ", ' ', "a b"}, {"\ta ", ' ', "\ta"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimStr(c.text, c.c), c.want) << c.text;
  }
  EXPECT_EQ(TrimStr("  a  "), "a");  // space is the default
}

// Negative values appear as their 32-bit two's complement pattern, so -1 gives eight f digits and
// INT_MIN gives 80000000. There is no sign, prefix or zero padding.
TEST(DexToHexStringTest, Table) {
  struct Case {
    int value;
    bool upper;
    const char* want;
  } cases[] = {
      {255, false, "ff"},
      {255, true, "FF"},
      {0, false, "0"},
      {0, true, "0"},
      {-1, false, "ffffffff"},
      {-1, true, "FFFFFFFF"},
      {16, false, "10"},
      {INT_MIN, false, "80000000"},
      {INT_MAX, true, "7FFFFFFF"},
      {0xABCDEF, true, "ABCDEF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DexToHexString(c.value, c.upper), c.want) << c.value;
  }
}

// The result is what a hex string stream writes for an int.
TEST(DexToHexStringTest, AgreesWithStream) {
  // A fixed seed makes every run test the same values, and unsigned arithmetic wraps without
  // undefined behaviour.
  uint32_t x = 12345;
  for (int i = 0; i < 2000; ++i) {
    x = x * 1103515245u + 12345u;
    // The shift varies the number of digits: a shift of 0 can leave the top bit set and give a
    // negative int, while a shift of 31 leaves just 0 or 1.
    const int v = static_cast<int>(x >> (i % 32));
    for (bool upper : {false, true}) {
      std::stringstream ss;
      // The mask clears the default decimal flag first. With both flags set the stream would write
      // decimal.
      ss.setf(std::ios::hex, std::ios::basefield);
      if (upper) {
        ss.setf(std::ios::uppercase);
      }
      ss << v;
      std::string token;
      ss >> token;
      ASSERT_EQ(DexToHexString(v, upper), token) << v;
    }
  }
}

struct SplitCase {
  const char* text;
  const char* sep;
  bool keepEmpty;
  bool trim;
  Strings want;
};
// With "a:::b" the leftmost "::" matches at index 1, so the third colon belongs to the second
// part. When empty parts are kept, a separator at either end adds an empty part there, and an
// empty text gives one empty part.
const SplitCase kSplitCases[] = {
    {"a,,b,", ",", false, false, {"a", "b"}},
    {"a,,b,", ",", true, false, {"a", "", "b", ""}},
    {",a", ",", true, false, {"", "a"}},
    {"a::b", "::", false, false, {"a", "b"}},
    {"a:::b", "::", true, false, {"a", ":b"}},
    {"", ",", false, false, {}},
    {"", ",", true, false, {""}},
    {" a , b ", ",", false, true, {"a", "b"}},
    {" a , b ", ",", false, false, {" a ", " b "}},
    {"a,  ,b", ",", false, true, {"a", "b"}},  // a part of spaces counts as empty
    {"a,  ,b", ",", true, true, {"a", "", "b"}},
    {"\ta ,b\n", ",", false, true, {"\ta", "b\n"}},  // only spaces are trimmed
    {"  a,b  ", "", false, true, {"a,b"}},           // empty separator: one part
    {"", "", false, false, {}},
    {"", "", true, false, {""}},
    {"a b", " ", false, true, {"a", "b"}},
    // The text is trimmed before splitting, so a separator made of spaces at
    // either end is gone before the search.
    {" a  ", "  ", true, true, {"a"}},
    {" a  ", "  ", true, false, {" a", ""}},
};

TEST(SplitStrTest, Table) {
  for (const auto& c : kSplitCases) {
    // The old element must be gone afterwards: SplitStr replaces the contents of the output,
    // whereas GetSubStrBetween appends.
    Strings out = {"stale"};
    SplitStr(c.text, c.sep, out, c.keepEmpty, c.trim);
    EXPECT_EQ(out, c.want) << "text=[" << c.text << "] sep=[" << c.sep << "] keep=" << c.keepEmpty
                           << " trim=" << c.trim;
  }
}

TEST(SplitStrTest, DefaultsDropEmptyAndTrim) {
  Strings out;
  SplitStr(" a ,, b ", ",", out);
  // The extra parentheses keep the preprocessor from taking the comma inside the braces as a macro
  // argument separator.
  EXPECT_EQ(out, (Strings{"a", "b"}));
}

// value is compared only when ok is true; logged says whether a failure line is expected.
struct IntCase {
  const char* text;
  bool ok;
  int value;
  bool logged;
};
// Failures fall into two groups. Empty text, or a first character that is neither a digit nor a
// minus, fails silently. Once the first character is accepted, a later bad character, a missing
// digit or a value out of range also writes a log line.
const IntCase kIntCases[] = {
    {"0", true, 0, false},
    {"-0", true, 0, false},
    {"007", true, 7, false},
    {"-2147483648", true, INT_MIN, false},
    {"2147483647", true, INT_MAX, false},
    {"2147483648", false, 0, true},  // beyond int, although long may hold it
    {"-2147483649", false, 0, true},
    {"99999999999999999999", false, 0, true},  // beyond long as well
    {"", false, 0, false},
    {"+5", false, 0, false},
    {" 5", false, 0, false},
    {"a1", false, 0, false},
    {"5 ", false, 0, true},
    {"-", false, 0, true},
    {"--1", false, 0, true},
    {"- 1", false, 0, true},
    {"12a", false, 0, true},
    {"1.5", false, 0, true},
    {"0x10", false, 0, true},
};

TEST(StrToIntTest, Table) {
  for (const auto& c : kIntCases) {
    test::LogCapture log;
    // This value is in no row, so finding it again after a failure proves that the output was not
    // written; starting from 0 would hide a stray write of 0.
    int value = 12345;
    EXPECT_EQ(StrToInt(c.text, value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 12345) << c.text;
    const std::string line =
        std::string("call StrToInt func false,  input str is: ") + c.text + "!";
    EXPECT_EQ(log.Texts(), c.logged ? Strings{line} : Strings{}) << c.text;
  }
}

TEST(StrToIntTest, EmbeddedZeroIsNotTheEnd) {
  test::LogCapture log;
  int value = 9;
  // The literal is split because "\03" would be read as a single octal escape. The length of 4
  // covers '1', '2', the zero byte and '3'.
  EXPECT_FALSE(StrToInt(std::string("12\0"
                                    "3",
                                    4),
                        value));
  EXPECT_EQ(value, 9);
  // The logged input stops at the zero byte, yet the closing "!" still follows it.
  EXPECT_EQ(log.Count("call StrToInt func false,  input str is: 12!"), 1u);
}

struct ClassCase {
  bool (*fn)(const std::string&);
  const char* text;
  bool want;
  const char* line;  // nullptr: no log
};
// Empty input is false and has its own message. The spacing after the comma differs between
// messages and is compared exactly.
const ClassCase kClassCases[] = {
    {IsNumericStr, "0123456789", true, nullptr},
    {IsNumericStr, "", false, "call IsNumericStr func,  input str is empty!"},
    {IsNumericStr, "-1", false, "call IsNumericStr func false,  input str is: -1!"},
    {IsNumericStr, "1.0", false, "call IsNumericStr func false,  input str is: 1.0!"},
    {IsAlphaStr, "abcXYZ", true, nullptr},
    {IsAlphaStr, "", false, "call IsAlphaStr func, input str is empty!"},
    {IsAlphaStr, "ab1", false, "call IsAlphaStr func false,  input str is: ab1!"},
    {IsAlphaStr, "\xC3\xA9", false, "call IsAlphaStr func false,  input str is: \xC3\xA9!"},
    {IsUpperStr, "ABC", true, nullptr},
    {IsUpperStr, "", false, "call IsUpperStr func, input str is empty!"},
    {IsUpperStr, "AB C", false, "call IsUpperStr func false,  input str is: AB C!"},
    {IsUpperStr, "ABc", false, "call IsUpperStr func false,  input str is: ABc!"},
    {IsLowerStr, "abc", true, nullptr},
    {IsLowerStr, "", false, "call IsLowerStr func, input str is empty!"},
    {IsLowerStr, "ab1", false, "call IsLowerStr func false,  input str is: ab1!"},
    {IsLowerStr, "aBc", false, "call IsLowerStr func false,  input str is: aBc!"},
};

TEST(CharClassTest, TableWithLogLines) {
  for (const auto& c : kClassCases) {
    test::LogCapture log;
    EXPECT_EQ(c.fn(c.text), c.want) << c.text;
    // The null check must come first, since a std::string cannot be built from a null pointer.
    EXPECT_EQ(log.Texts(), c.line ? Strings{c.line} : Strings{}) << c.text;
    for (const auto& line : log.Lines()) {
      EXPECT_EQ(line.level, TarnviewDFX::TarnLogLevel::ERROR);
      EXPECT_EQ(line.domain, 0xD003D00u);
      EXPECT_EQ(line.tag, "utils_base");
    }
  }
}

TEST(IsAsciiStringTest, EveryPositionOfTheTopBit) {
  EXPECT_TRUE(IsAsciiString(""));
  // Lengths up to 39 cover whole 8- and 16-byte blocks as well as the remainders, so a check that
  // works in blocks is tested in both. 0x7F, the highest ASCII value, must still pass.
  for (size_t len = 1; len < 40; ++len) {
    std::string s(len, 'a');
    s[len - 1] = '\x7F';
    EXPECT_TRUE(IsAsciiString(s));
    for (size_t i = 0; i < len; ++i) {
      std::string t = s;
      t[i] = static_cast<char>(0x80);
      EXPECT_FALSE(IsAsciiString(t)) << len << " " << i;
    }
  }
}

// An empty substring is never found, unlike with std::string::find, which reports it at position
// 0.
TEST(IsSubStrTest, Table) {
  EXPECT_TRUE(IsSubStr("hello", "ell"));
  EXPECT_TRUE(IsSubStr("hello", "hello"));
  EXPECT_FALSE(IsSubStr("hello", "helloo"));
  EXPECT_FALSE(IsSubStr("hello", ""));
  EXPECT_FALSE(IsSubStr("", "a"));
  EXPECT_FALSE(IsSubStr("", ""));
}

TEST(GetFirstSubStrBetweenTest, Table) {
  struct Case {
    const char* text;
    const char* left;
    const char* right;
    // Index of the right delimiter in the whole text, not the start of the result: in "x[ab]y" the
    // left one is at 1, the text between starts at 2 and the right one is at 4.
    std::string::size_type pos;
    const char* sub;  // nullptr: output unchanged
  } cases[] = {
      {"x[ab]y", "[", "]", 4, "ab"},
      {"x[ab]y", "[", "", 2, ""},
      {"x[ab", "[", "]", NPOS, nullptr},
      {"xab]", "[", "]", NPOS, nullptr},
      {"x]a[b]", "[", "]", 5, "b"},  // right is searched after the left
      {"[]", "[", "]", 1, ""},
      {"ab]", "", "]", 2, "ab"},
      {"abc", "", "", 0, ""},
      {"", "", "", 0, ""},
      {"<<a>>", "<<", ">>", 3, "a"},
      {"abc", "c", "", 3, ""},  // empty right found at the very end
  };
  for (const auto& c : cases) {
    std::string sub = "keep";
    EXPECT_EQ(GetFirstSubStrBetween(c.text, c.left, c.right, sub), c.pos) << c.text;
    EXPECT_EQ(sub, c.sub ? c.sub : "keep") << c.text;
  }
}

// The search resumes on the right delimiter just found, not behind it, so that one can open the
// next part. In "|a|b|" the bars at 0 and 2 enclose "a", those at 2 and 4 enclose "b", and the bar
// at 4 finds no partner, which ends the search.
TEST(GetSubStrBetweenTest, Table) {
  struct Case {
    const char* text;
    const char* left;
    const char* right;
    Strings want;
  } cases[] = {
      {"|a|b|", "|", "|", {"a", "b"}},
      {"[a][b]", "[", "]", {"a", "b"}},
      {"[a]x[b", "[", "]", {"a"}},
      {"none", "[", "]", {}},
      {"<<a>><<b>>", "<<", ">>", {"a", "b"}},
      // An empty left delimiter: the second pass starts on the "]" just found,
      // finds the empty text before it and would repeat forever; it is kept once.
      {"ab]cd]", "", "]", {"ab", ""}},
      {"abc", "", "", {""}},
      {"", "", "", {""}},
      {"abc", "", "]", {}},
  };
  for (const auto& c : cases) {
    Strings out = {"old"};
    GetSubStrBetween(c.text, c.left, c.right, out);
    // Earlier elements must survive in front of the new ones, so the expected list starts with the
    // same entry.
    Strings want = {"old"};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(out, want) << c.text << " " << c.left << " " << c.right;
  }
}

}  // namespace
}  // namespace ZELT
