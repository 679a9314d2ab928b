// SPDX-License-Identifier: Apache-2.0
// Every public converter, and every block policy of the loops behind them, on
// text that puts one odd sequence (a cut-short or overlong form, a stray
// continuation byte, a zero, an encoded surrogate, a value above U+10FFFF; in
// UTF-16 a lone surrogate, a zero or a pair) at every offset of texts of 0 to 130
// units and of a few longer ones around the 32- and 64-unit blocks. Results,
// length outputs and log lines are checked against a plain model of the
// conversion rules kept in this file, and every buffer is surrounded by guard
// units that must stay as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "log_capture.h"
#include "text/internal/unicode_kernels.h"
#include "text/unicode.h"

namespace ZELT {
namespace {

using Strings = std::vector<std::string>;

// ---------------------------------------------------------------------------
// The model: one sequence or unit at a time, straight from the rules.
namespace model {

size_t ClassOf(unsigned char lead) {
  const unsigned top = lead >> 4;
  return top < 0xC ? 1 : top < 0xE ? 2 : top == 0xE ? 3 : 4;
}

uint32_t ValueOf(const unsigned char* p, size_t cls) {
  switch (cls) {
    case 1:
      return p[0];
    case 2:
      return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    case 3:
      return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    default:
      return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) |
             (p[3] & 0x3Fu);
  }
}

// Units, or -1 for a last sequence that announces more bytes than remain.
int Utf16Units(const std::string& s) {
  int count = 0;
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    const size_t cls = ClassOf(b[i]);
    if (i + cls - 1 >= s.size()) {
      return -1;
    }
    count += (cls == 4 && ValueOf(b + i, 4) >= 0x10000) ? 2 : 1;
    i += cls;
  }
  return count;
}

// What Utf8ToUtf16 writes into cap units (a first unit stored in the last unit of
// room included) and the count it returns. Only whole sequences are converted.
struct Units {
  std::u16string written;
  size_t counted = 0;
};
Units ToUtf16(const std::string& s, size_t cap) {
  Units r;
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0;
  while (i < s.size() && r.written.size() < cap) {
    const size_t cls = ClassOf(b[i]);
    if (i + cls > s.size()) {
      break;
    }
    const uint32_t v = ValueOf(b + i, cls);
    i += cls;
    if (v < 0x10000) {
      r.written += static_cast<char16_t>(v);
    } else {
      r.written += static_cast<char16_t>(0xD800 + ((v - 0x10000) >> 10));
      if (r.written.size() == cap) {
        break;  // stored, not counted
      }
      r.written += static_cast<char16_t>(0xDC00 | ((v - 0x10000) & 0x3FF));
    }
    r.counted = r.written.size();
  }
  return r;
}

std::vector<uint32_t> Decode16(const std::u16string& s) {
  std::vector<uint32_t> cps;
  for (size_t i = 0; i < s.size(); ++i) {
    const uint32_t u = s[i];
    const bool high = u >= 0xD800 && u <= 0xDBFF;
    if (high && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cps.push_back((((u - 0xD800) << 10) | (s[i + 1] - 0xDC00u)) + 0x10000);
      ++i;
    } else {
      cps.push_back(u);
    }
  }
  return cps;
}

size_t Utf8Bytes(uint32_t cp) {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  if (cp < 0x10000) return 3;
  return cp <= 0x10FFFF ? 4 : 0;
}

void Encode(std::string& out, uint32_t cp) {
  static const unsigned char marks[5] = {0, 0x00, 0xC0, 0xE0, 0xF0};
  const size_t n = Utf8Bytes(cp);
  std::string bytes(n, '\0');
  for (size_t k = n; k > 1; --k) {
    bytes[k - 1] = static_cast<char>(0x80 | (cp & 0x3F));
    cp >>= 6;
  }
  if (n != 0) {
    bytes[0] = static_cast<char>(cp | marks[n]);
  }
  out += bytes;
}

uint64_t Utf8Length(const std::u16string& s) {
  uint64_t total = 0;
  for (uint32_t cp : Decode16(s)) total += Utf8Bytes(cp);
  return total;
}

// The bytes StrncpyStr16ToStr8 writes before its terminator, given room bytes
// before the one reserved for it.
std::string ToUtf8(const std::u16string& s, size_t room) {
  std::string out;
  for (uint32_t cp : Decode16(s)) {
    if (Utf8Bytes(cp) > room - out.size()) break;
    Encode(out, cp);
  }
  return out;
}

[[maybe_unused]] std::string UpToZero(const std::string& s) { return s.substr(0, s.find('\0')); }
[[maybe_unused]] std::u16string UpToZero(const std::u16string& s) {
  return s.substr(0, s.find(u'\0'));
}

}  // namespace model

// ---------------------------------------------------------------------------
// The texts.

// One odd piece placed at every offset of base texts of one kind.
const char* const ODD8[] = {
    "\x80",              // stray continuation: U+0080
    "\xBF",              // stray continuation: U+00BF
    "\xC0\x80",          // overlong zero
    "\xC1\xBF",          // overlong U+007F
    "\xE0\x80\x80",      // overlong zero, 3 bytes
    "\xE0\x9F\xBF",      // overlong U+07FF
    "\xED\xA0\x80",      // encoded high surrogate
    "\xED\xBF\xBF",      // encoded low surrogate
    "\xF0\x80\x80\x80",  // overlong zero, 4 bytes (one unit)
    "\xF0\x8F\xBF\xBF",  // overlong U+FFFF, 4 bytes (one unit)
    "\xF4\x90\x80\x80",  // U+110000
    "\xF7\xBF\xBF\xBF",  // U+1FFFFF
    "\xFF\xFF\xFF\xFF",  // a 0xF8-0xFF lead through its low three bits
    "\xE2\x82",          // cut short (at the end, illegal; elsewhere it eats the next byte)
    "\xF0\x9F\x98",      // cut short
    "\xC3",              // cut short
    "\x41\xC3\x41",      // continuation bits ignored: 'A', U+00C1 ... (eats the 'A')
};

// Every length up to 20, and the lengths around the multiples of the 16-, 32- and
// 64-unit blocks (the windows start only with 96 bytes left).
std::vector<size_t> Lengths() {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 20; ++n) lengths.push_back(n);
  for (size_t edge : {32u, 64u, 96u, 128u, 192u, 256u}) {
    for (size_t n = edge - 2; n <= edge + 2; ++n) lengths.push_back(n);
  }
  return lengths;
}

std::string Repeat(const std::string& piece, size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += piece;
  return s.substr(0, bytes);  // the last piece may be cut: that is one more odd form
}

void ForEachUtf8Text(const std::function<void(const std::string&)>& f) {
  const std::string kinds[] = {"a", "ab\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"};
  for (const auto& kind : kinds) {
    for (size_t n : Lengths()) {
      const std::string base = Repeat(kind, n);
      f(base);
      for (const char* odd : ODD8) {
        for (size_t at = 0; at <= n; ++at) {
          std::string s = base;
          s.insert(at, odd);
          f(s);
        }
      }
      for (size_t at = 0; at < n; ++at) {  // a zero byte in place of one
        std::string s = base;
        s[at] = '\0';
        f(s);
      }
    }
  }
}

const std::u16string ODD16[] = {
    {0xD800},
    {0xDBFF},
    {0xDC00},
    {0xDFFF},
    {0xD83D, 0xDE00},
    {0xDBFF, 0xDFFF},
    {0xD800, 0xD800, 0xDC00},
    {0xDC00, 0xD800},
    {0x0000},
    {0xFFFF},
    {0x07FF, 0x0800},
    {0x007F, 0x0080},
    {0xD800, 0x0041},
};

void ForEachUtf16Text(const std::function<void(const std::u16string&)>& f) {
  const std::u16string kinds[] = {u"a", u"ab\u00E9\u20AC\U0001F600"};
  for (const auto& kind : kinds) {
    for (size_t n : Lengths()) {
      std::u16string base;
      while (base.size() < n) base += kind;
      base.resize(n);  // may end in a lone high surrogate
      f(base);
      for (const auto& odd : ODD16) {
        for (size_t at = 0; at <= n; ++at) {
          std::u16string s = base;
          s.insert(at, odd);
          f(s);
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Guarded buffers: GUARD units on either side of the room, filled with a mark.

constexpr size_t GUARD = 48;

template <typename T>
struct Guarded {
  Guarded(size_t room, T mark) : mark_(mark), all_(room + 2 * GUARD, mark), room_(room) {}
  T* data() { return all_.data() + GUARD; }
  // The units of the room, from its start.
  std::basic_string<T> Room() const { return std::basic_string<T>(all_.data() + GUARD, room_); }
  // True when nothing outside [0, written) of the room changed.
  bool OnlyWrote(size_t written) const {
    for (size_t k = 0; k < all_.size(); ++k) {
      if ((k < GUARD || k >= GUARD + written) && all_[k] != mark_) return false;
    }
    return true;
  }
  T mark_;
  std::vector<T> all_;
  size_t room_;
};

// An exact-size heap copy, so that ASan sees any read past the end.
template <typename T>
std::unique_ptr<T[]> Exact(const std::basic_string<T>& s) {
  std::unique_ptr<T[]> p(new T[s.size() == 0 ? 1 : s.size()]);
  std::copy(s.begin(), s.end(), p.get());
  return p;
}

std::string Hex(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}
std::string Hex(const std::u16string& s) {
  std::string out;
  char buf[8];
  for (char16_t u : s) {
    snprintf(buf, sizeof(buf), "%04X ", static_cast<unsigned>(u));
    out += buf;
  }
  return out;
}

// The rooms worth trying for a result of total units: the small ones, those
// around the total, and one inside.
std::vector<size_t> Rooms(size_t total) {
  std::vector<size_t> rooms = {0, 1, 2, 3};
  for (size_t r : {total / 2, total > 3 ? total - 3 : 0, total > 2 ? total - 2 : 0,
                   total > 1 ? total - 1 : 0, total, total + 1, total + 40}) {
    rooms.push_back(r);
  }
  return rooms;
}

struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};

const char* const UNICODE_ILLEGAL = "Get str16 length failed because str8 unicode is illegal!";

// ---------------------------------------------------------------------------
// The public converters (the fastest path this CPU has). The second program of
// 32-bit ARM, built with NEON, runs only the policies below.
#ifndef ZELT_TEXT_POLICIES_ONLY

TEST(UnicodeBoundaryTest, Utf8ToUtf16ConvertersMatchTheRules) {
  test::LogCapture log;
  size_t texts = 0;
  ForEachUtf8Text([&](const std::string& text) {
    ++texts;
    const auto in = Exact(text);
    const int units = model::Utf16Units(text);
    log.Clear();
    ASSERT_EQ(Utf8ToUtf16Length(in.get(), text.size()), units) << Hex(text);
    ASSERT_EQ(log.Texts(), units < 0 ? Strings{UNICODE_ILLEGAL} : Strings{}) << Hex(text);
    log.Clear();

    const model::Units whole = model::ToUtf16(text, static_cast<size_t>(-1) >> 1);
    for (size_t cap : Rooms(whole.written.size())) {
      Guarded<char16_t> out(cap, 0xCCCC);
      const char16_t* end = Utf8ToUtf16(in.get(), text.size(), out.data(), cap);
      const model::Units want = model::ToUtf16(text, cap);
      ASSERT_EQ(static_cast<size_t>(end - out.data()), text.empty() ? 0 : want.counted)
          << Hex(text) << " cap " << cap;
      ASSERT_EQ(out.Room().substr(0, want.written.size()), want.written) << Hex(text);
      ASSERT_TRUE(out.OnlyWrote(want.written.size())) << Hex(text) << " cap " << cap;

      Guarded<char16_t> term(cap, 0xCCCC);
      const char16_t* at = StrncpyStr8ToStr16(in.get(), text.size(), term.data(), cap);
      if (cap == 0) {
        ASSERT_TRUE(term.OnlyWrote(0));
        continue;
      }
      const model::Units inner = model::ToUtf16(text, cap - 1);
      std::u16string expect = inner.written.substr(0, inner.counted) + u'\0';
      if (inner.written.size() > expect.size()) {
        expect += inner.written.substr(expect.size());  // the stored first unit stays after
      }
      ASSERT_EQ(static_cast<size_t>(at - term.data()), inner.counted) << Hex(text);
      ASSERT_EQ(term.Room().substr(0, expect.size()), expect) << Hex(text) << " size " << cap;
      ASSERT_TRUE(term.OnlyWrote(std::max(expect.size(), inner.counted + 1))) << Hex(text);
    }
    ASSERT_TRUE(log.Texts().empty());

    std::unique_ptr<char16_t, FreeDeleter> buf(Char8ToChar16(in.get(), text.size()));
    if (units < 0) {
      ASSERT_EQ(buf, nullptr);
      ASSERT_EQ(log.Texts(), (Strings{UNICODE_ILLEGAL, "Get str16 length failed,length is: -1"}));
    } else {
      ASSERT_NE(buf, nullptr);
      ASSERT_EQ(std::u16string(buf.get(), static_cast<size_t>(units) + 1), whole.written + u'\0')
          << Hex(text);
      ASSERT_TRUE(log.Texts().empty());
    }
    log.Clear();

    std::u16string str16 = u"old";
    const bool ok = String8ToString16(text, str16);
    if (text.empty()) {
      ASSERT_FALSE(ok);
      ASSERT_EQ(str16, u"old");
      ASSERT_TRUE(log.Texts().empty());
    } else if (units < 0) {
      ASSERT_FALSE(ok);
      ASSERT_EQ(str16, u"old");
      ASSERT_EQ(log.Texts(), (Strings{UNICODE_ILLEGAL, "Get str16 length failed,length is: -1",
                                      "str8 to str16 failed, str16Temp is nullptr!"}));
    } else {
      ASSERT_TRUE(ok);
      ASSERT_EQ(str16, model::UpToZero(whole.written)) << Hex(text);
      ASSERT_TRUE(log.Texts().empty());
    }
    ASSERT_EQ(Str8ToStr16(text), ok ? str16 : std::u16string());
  });
  EXPECT_GT(texts, 10000u);
}

TEST(UnicodeBoundaryTest, Utf16ToUtf8ConvertersMatchTheRules) {
  test::LogCapture log;
  ForEachUtf16Text([&](const std::u16string& text) {
    const auto in = Exact(text);
    const uint64_t total = model::Utf8Length(text);
    ASSERT_EQ(Utf16ToUtf8Length(in.get(), text.size()), text.empty() ? -1 : int(total))
        << Hex(text);

    for (size_t size : Rooms(static_cast<size_t>(total) + 1)) {
      Guarded<char> out(size, '#');
      StrncpyStr16ToStr8(in.get(), text.size(), out.data(), size);
      if (size == 0) {
        ASSERT_TRUE(out.OnlyWrote(0));
        continue;
      }
      const std::string want = model::ToUtf8(text, size - 1) + '\0';
      ASSERT_EQ(out.Room().substr(0, want.size()), want) << Hex(text) << " size " << size;
      ASSERT_TRUE(out.OnlyWrote(want.size())) << Hex(text) << " size " << size;
    }

    std::unique_ptr<char, FreeDeleter> buf(Char16ToChar8(in.get(), text.size()));
    if (text.empty()) {
      ASSERT_EQ(buf, nullptr);
    } else {
      ASSERT_NE(buf, nullptr);
      ASSERT_EQ(std::string(buf.get(), static_cast<size_t>(total) + 1),
                model::ToUtf8(text, total) + '\0')
          << Hex(text);
    }

    std::string str8 = "old";
    const bool ok = String16ToString8(text, str8);
    ASSERT_EQ(ok, !text.empty());
    ASSERT_EQ(str8, ok ? model::UpToZero(model::ToUtf8(text, total)) : "old") << Hex(text);
    ASSERT_EQ(Str16ToStr8(text), ok ? str8 : std::string());
    ASSERT_TRUE(log.Texts().empty());
  });
}

// Long texts, where the vector counts add up many blocks before they total their
// lanes: every kind of unit, in runs, with the odd lone surrogate and zero.
TEST(UnicodeBoundaryTest, LongTextsMatchTheRules) {
  std::mt19937 rng(1221);
  static const uint32_t starts[] = {0x20, 0x80, 0x800, 0xE000, 0x10000};
  static const uint32_t spans[] = {0x60, 0x780, 0xD000, 0x2000, 0x100000};
  for (int iter = 0; iter < 8; ++iter) {
    std::u16string text16;
    while (text16.size() < (1u << 18)) {
      const unsigned k = rng() % 5;
      const size_t run = 1 + rng() % (iter < 4 ? 8 : 5000);
      for (size_t i = 0; i < run; ++i) {
        const uint32_t cp = starts[k] + rng() % spans[k];
        if (cp >= 0x10000) {
          text16 += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
          text16 += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
          text16 += static_cast<char16_t>(cp);
        }
      }
      if (rng() % 64 == 0) text16 += static_cast<char16_t>(0xD800 + rng() % 0x800);
      if (rng() % 256 == 0) text16 += u'\0';
    }
    const uint64_t total = model::Utf8Length(text16);
    const std::string text8 = model::ToUtf8(text16, total);
    ASSERT_EQ(Utf16ToUtf8Length(text16.data(), text16.size()), static_cast<int>(total));
    ASSERT_EQ(Str16ToStr8(text16), model::UpToZero(text8));
    ASSERT_EQ(Utf8ToUtf16Length(text8.data(), text8.size()), model::Utf16Units(text8));
    ASSERT_EQ(Str8ToStr16(text8), model::UpToZero(model::ToUtf16(text8, text8.size()).written));
    std::unique_ptr<char, FreeDeleter> buf(Char16ToChar8(text16.data(), text16.size()));
    ASSERT_NE(buf, nullptr);
    ASSERT_EQ(std::string(buf.get(), text8.size()), text8);
  }
}

#endif  // ZELT_TEXT_POLICIES_ONLY

// ---------------------------------------------------------------------------
// Each block policy of the loops, on the same texts.

template <class B>
class UnicodeBoundaryKernelTest : public ::testing::Test {};
using Policies = internal::AllBlockPolicies<::testing::Types>;
TYPED_TEST_SUITE(UnicodeBoundaryKernelTest, Policies);

TYPED_TEST(UnicodeBoundaryKernelTest, Utf8ToUtf16) {
  using B = TypeParam;
  if (!B::Supported()) GTEST_SKIP() << "this CPU lacks what the policy needs";
  ForEachUtf8Text([&](const std::string& text) {
    const auto in = Exact(text);
    const auto* bytes = reinterpret_cast<const unsigned char*>(in.get());
    ASSERT_EQ(internal::CountUtf16Units<B>(bytes, text.size()), model::Utf16Units(text))
        << Hex(text);
    const model::Units whole = model::ToUtf16(text, static_cast<size_t>(-1) >> 1);
    for (size_t cap : Rooms(whole.written.size())) {
      const model::Units want = model::ToUtf16(text, cap);
      Guarded<char16_t> out(cap, 0xCCCC);
      const char16_t* end =
          internal::ConvertUtf8ToUtf16<B, false>(bytes, text.size(), out.data(), cap);
      ASSERT_EQ(static_cast<size_t>(end - out.data()), want.counted) << Hex(text) << " cap " << cap;
      ASSERT_EQ(out.Room().substr(0, want.written.size()), want.written) << Hex(text);
      ASSERT_TRUE(out.OnlyWrote(want.written.size())) << Hex(text) << " cap " << cap;
      // Stopping at U+0000: the result up to it; within the room anything after.
      Guarded<char16_t> cut(cap, 0xCCCC);
      end = internal::ConvertUtf8ToUtf16<B, true>(bytes, text.size(), cut.data(), cap);
      const size_t zero = want.written.substr(0, want.counted).find(u'\0');
      const size_t counted = zero == std::u16string::npos ? want.counted : zero;
      ASSERT_EQ(static_cast<size_t>(end - cut.data()), counted) << Hex(text) << " cap " << cap;
      ASSERT_EQ(cut.Room().substr(0, counted), want.written.substr(0, counted)) << Hex(text);
      ASSERT_TRUE(cut.OnlyWrote(cap)) << Hex(text);
    }
  });
}

// Text that ends in a lead byte or a high surrogate, inside a buffer that goes on
// with what would complete it: nothing past the given length is taken in.
TYPED_TEST(UnicodeBoundaryKernelTest, NothingPastTheLengthCompletesTheLastSequence) {
  using B = TypeParam;
  if (!B::Supported()) GTEST_SKIP() << "this CPU lacks what the policy needs";
  for (const std::string kind : {"a", "ab\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}) {
    for (size_t n = 0; n <= 200; ++n) {
      for (const char* lead : {"\xC3", "\xE2", "\xE2\x82", "\xF0", "\xF0\x9F\x98"}) {
        const std::string text = Repeat(kind, n) + lead;
        const std::string padded = text + std::string(64, '\x80');
        const auto* bytes = reinterpret_cast<const unsigned char*>(padded.data());
        ASSERT_EQ(internal::CountUtf16Units<B>(bytes, text.size()), model::Utf16Units(text))
            << Hex(text);
        const model::Units want = model::ToUtf16(text, text.size());
        std::u16string out(text.size() + 16, u'\0');
        const char16_t* end =
            internal::ConvertUtf8ToUtf16<B, false>(bytes, text.size(), &out[0], text.size());
        ASSERT_EQ(out.substr(0, static_cast<size_t>(end - out.data())), want.written) << Hex(text);
      }
    }
  }
  for (const std::u16string kind : {u"a", u"ab\u00E9\u20AC\U0001F600"}) {
    for (size_t n = 0; n <= 200; ++n) {
      std::u16string text;
      while (text.size() < n) text += kind;
      text.resize(n);
      text += static_cast<char16_t>(0xD83D);
      const std::u16string padded = text + std::u16string(64, static_cast<char16_t>(0xDE00));
      const uint64_t total = model::Utf8Length(text);
      ASSERT_EQ(internal::CountUtf8Bytes<B>(padded.data(), text.size()), total) << Hex(text);
      std::string out(total + 64, '\0');
      auto* dst = reinterpret_cast<unsigned char*>(&out[0]);
      const size_t written =
          internal::ConvertUtf16ToUtf8<B, false>(padded.data(), text.size(), dst, total + 64);
      ASSERT_EQ(written, total) << Hex(text);
      ASSERT_EQ(out.substr(0, total), model::ToUtf8(text, total)) << Hex(text);
    }
  }
}

TYPED_TEST(UnicodeBoundaryKernelTest, Utf16ToUtf8) {
  using B = TypeParam;
  if (!B::Supported()) GTEST_SKIP() << "this CPU lacks what the policy needs";
  ForEachUtf16Text([&](const std::u16string& text) {
    const auto in = Exact(text);
    const uint64_t total = model::Utf8Length(text);
    ASSERT_EQ(internal::CountUtf8Bytes<B>(in.get(), text.size()), total) << Hex(text);
    for (size_t room : Rooms(static_cast<size_t>(total))) {
      const std::string want = model::ToUtf8(text, room);
      Guarded<unsigned char> out(room, 0xCC);
      size_t n = internal::ConvertUtf16ToUtf8<B, false>(in.get(), text.size(), out.data(), room);
      ASSERT_EQ(n, want.size()) << Hex(text) << " room " << room;
      ASSERT_EQ(0, memcmp(out.data(), want.data(), n)) << Hex(text);
      ASSERT_TRUE(out.OnlyWrote(n)) << Hex(text) << " room " << room;
      // Into a buffer of the caller's own, read by the returned length.
      for (bool stop : {false, true}) {
        Guarded<unsigned char> scratch(room, 0xCC);
        n = stop ? internal::ConvertUtf16ToUtf8<B, true, true>(in.get(), text.size(),
                                                               scratch.data(), room)
                 : internal::ConvertUtf16ToUtf8<B, false, true>(in.get(), text.size(),
                                                                scratch.data(), room);
        const std::string cut = stop ? model::UpToZero(want) : want;
        ASSERT_EQ(n, cut.size()) << Hex(text) << " room " << room;
        ASSERT_EQ(0, memcmp(scratch.data(), cut.data(), n)) << Hex(text);
        ASSERT_TRUE(scratch.OnlyWrote(room)) << Hex(text);
      }
    }
  });
}

}  // namespace
}  // namespace ZELT
