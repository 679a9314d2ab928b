// SPDX-License-Identifier: Apache-2.0
// Arbitrary input through every UTF-8 / UTF-16 converter. The first two bytes pick
// the destination sizes; the rest is the text, read once as UTF-8 bytes and once
// as UTF-16 units. Inputs and outputs are exact-size heap buffers, so any access
// out of bounds is an ASan report. Every result must match the plain reference,
// every block policy must match it too, and the length functions must agree with
// what the converters write. Code points cut from the input go through the three
// code-point functions: length, encoding into an exact-size buffer, decoding back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "text/internal/unicode_kernels.h"
#include "text/unicode.h"
#include "unicode_reference.h"

namespace {

using namespace ZELT;

// bytes: the text in an exact-size buffer of its own, so that a read past its
// length is an ASan report (the string's own buffer has a terminator after it).
template <class B>
void CheckUtf8Policy(const std::string& text, const unsigned char* bytes, size_t cap) {
  if (!B::Supported()) {
    return;
  }
  CHECK(internal::CountUtf16Units<B>(bytes, text.size()) == reference::Utf16Length(text));
  for (bool stop : {false, true}) {
    std::unique_ptr<char16_t[]> out(new char16_t[cap ? cap : 1]);
    char16_t* end =
        stop ? internal::ConvertUtf8ToUtf16<B, true>(bytes, text.size(), out.get(), cap)
             : internal::ConvertUtf8ToUtf16<B, false>(bytes, text.size(), out.get(), cap);
    const auto want = reference::ToUtf16(text, cap, stop);
    CHECK(static_cast<size_t>(end - out.get()) == want.counted);
    CHECK(std::u16string(out.get(), want.stored.size()) == want.stored);
  }
}

template <class B, bool scratch>
void CheckUtf16Conversion(const std::u16string& text, const char16_t* units, size_t room) {
  for (bool stop : {false, true}) {
    std::unique_ptr<unsigned char[]> out(new unsigned char[room ? room : 1]);
    const size_t n =
        stop ? internal::ConvertUtf16ToUtf8<B, true, scratch>(units, text.size(), out.get(), room)
             : internal::ConvertUtf16ToUtf8<B, false, scratch>(units, text.size(), out.get(), room);
    CHECK(std::string(reinterpret_cast<char*>(out.get()), n) ==
          reference::ToUtf8(text, room, stop));
  }
}

// units: the text in an exact-size buffer of its own, as for CheckUtf8Policy.
template <class B>
void CheckUtf16Policy(const std::u16string& text, const char16_t* units, size_t room) {
  if (!B::Supported()) {
    return;
  }
  CHECK(internal::CountUtf8Bytes<B>(units, text.size()) == reference::Utf8Length(text));
  CheckUtf16Conversion<B, false>(text, units, room);
  // Into a scratch destination (which may be written past the result): the
  // exact-size buffer is where the windows of such a policy would overrun.
  CheckUtf16Conversion<B, true>(text, units, room);
}

template <class... Bs>
struct Policies {
  static void Utf8(const std::string& text, const unsigned char* bytes, size_t cap) {
    (CheckUtf8Policy<Bs>(text, bytes, cap), ...);
  }
  static void Utf16(const std::u16string& text, const char16_t* units, size_t room) {
    (CheckUtf16Policy<Bs>(text, units, room), ...);
  }
};
using AllPolicies = internal::AllBlockPolicies<Policies>;

void FuzzUtf8(const std::string& text, size_t cap) {
  // An exact-size copy: nothing may be read past the given length.
  std::unique_ptr<char[]> in(new char[text.size() ? text.size() : 1]);
  std::memcpy(in.get(), text.data(), text.size());
  const int64_t want = reference::Utf16Length(text);
  const int len = Utf8ToUtf16Length(in.get(), text.size());
  CHECK(len == want);

  AllPolicies::Utf8(text, reinterpret_cast<const unsigned char*>(in.get()), cap);

  {
    std::unique_ptr<char16_t[]> out(new char16_t[cap ? cap : 1]);
    char16_t* end = Utf8ToUtf16(in.get(), text.size(), out.get(), cap);
    const auto ref = reference::ToUtf16(text, text.empty() ? 0 : cap);
    CHECK(static_cast<size_t>(end - out.get()) == ref.counted);
    CHECK(std::u16string(out.get(), ref.stored.size()) == ref.stored);
  }
  {
    std::unique_ptr<char16_t[]> out(new char16_t[cap ? cap : 1]);
    char16_t* term = StrncpyStr8ToStr16(in.get(), text.size(), out.get(), cap);
    if (cap == 0) {
      CHECK(term == out.get());
    } else {
      const auto ref = reference::ToUtf16(text, text.empty() ? 0 : cap - 1);
      CHECK(static_cast<size_t>(term - out.get()) == ref.counted);
      CHECK(*term == 0);
    }
  }
  char16_t* buf = Char8ToChar16(in.get(), text.size());
  CHECK((buf != nullptr) == (len >= 0));
  if (buf != nullptr) {
    // The converter fills exactly the counted length.
    const auto ref = reference::ToUtf16(text, static_cast<size_t>(len));
    CHECK(ref.counted == static_cast<size_t>(len));
    CHECK(std::u16string(buf, static_cast<size_t>(len)) == ref.stored);
    CHECK(buf[len] == 0);
    free(buf);
  }
  std::u16string str16 = u"unchanged";
  const bool ok = String8ToString16(text, str16);
  CHECK(ok == (!text.empty() && len >= 0));
  if (ok) {
    CHECK(str16 == reference::ToUtf16(text, static_cast<size_t>(len), true).stored);
    CHECK(Str8ToStr16(text) == str16);
  } else {
    CHECK(str16 == u"unchanged");
    CHECK(Str8ToStr16(text).empty());
  }
  for (size_t n = 0; n <= 5 && n <= text.size(); ++n) {
    const char32_t cp = Utf8ToUtf32CodePoint(in.get(), n);
    CHECK(n >= 1 && n <= 4
              ? cp == reference::SeqValue(reinterpret_cast<const unsigned char*>(in.get()), n)
              : cp == 0xFFFF);
  }
}

void FuzzUtf16(const std::u16string& text, size_t room) {
  std::unique_ptr<char16_t[]> in(new char16_t[text.size() ? text.size() : 1]);
  std::copy(text.begin(), text.end(), in.get());
  const uint64_t want = reference::Utf8Length(text);
  const int len = Utf16ToUtf8Length(in.get(), text.size());
  CHECK(len == (text.empty() ? -1 : static_cast<int>(want)));

  AllPolicies::Utf16(text, in.get(), room);

  {
    std::unique_ptr<char[]> out(new char[room ? room : 1]);
    std::memset(out.get(), '#', room ? room : 1);
    StrncpyStr16ToStr8(in.get(), text.size(), out.get(), room);
    if (room == 0) {
      CHECK(out[0] == '#');
    } else {
      const std::string ref = reference::ToUtf8(text, room - 1);
      CHECK(std::string(out.get(), ref.size()) == ref);
      CHECK(out[ref.size()] == '\0');
    }
  }
  char* buf = Char16ToChar8(in.get(), text.size());
  CHECK((buf != nullptr) == !text.empty());
  if (buf != nullptr) {
    const std::string ref = reference::ToUtf8(text, static_cast<size_t>(len));
    CHECK(ref.size() == static_cast<size_t>(len));  // the converter fills the count exactly
    CHECK(std::string(buf, ref.size()) == ref);
    CHECK(buf[len] == '\0');
    free(buf);
  }
  std::string str8 = "unchanged";
  const bool ok = String16ToString8(text, str8);
  CHECK(ok == !text.empty());
  if (ok) {
    CHECK(str8 == reference::ToUtf8(text, want, true));
    CHECK(Str16ToStr8(text) == str8);
  }
}

// The length table, the encoding (compared with the reference encoder) and the decoding
// of the encoded bytes back to the same value, for every code point the text holds as a
// 32-bit value, and for the same bits cut to the 21 bits UTF-8 can carry.
void FuzzCodePoints(const std::string& text) {
  for (size_t i = 0; i + 4 <= text.size() && i < 64; i += 4) {
    char32_t raw;
    std::memcpy(&raw, text.data() + i, sizeof(raw));
    for (const char32_t cp :
         {raw, static_cast<char32_t>(raw & 0x1FFFFF), static_cast<char32_t>(raw % 0x110000),
          static_cast<char32_t>(raw & 0xFFFF)}) {
      const size_t n = Utf32CodePointUtf8Length(cp);
      CHECK(n == reference::Utf8Size(cp));
      std::string want;
      reference::AppendUtf8(want, cp);
      CHECK(want.size() == n);
      // Exactly n bytes of room: a write past them is an ASan report.
      std::unique_ptr<unsigned char[]> out(new unsigned char[n ? n : 1]);
      out[0] = 0xAA;
      Utf32CodePointToUtf8(out.get(), cp, n);
      if (n == 0) {
        CHECK(out[0] == 0xAA);
        continue;
      }
      CHECK(std::memcmp(out.get(), want.data(), n) == 0);
      CHECK(Utf8ToUtf32CodePoint(reinterpret_cast<const char*>(out.get()), n) == cp);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ZELT::fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  // Destination sizes around the input size, down to 0.
  const size_t cap = data[0] % (text.size() + 3);
  FuzzUtf8(text, data[0] >= 0xF0 ? text.size() + 1 : cap);

  std::u16string units(text.size() / 2, u'\0');
  std::memcpy(&units[0], text.data(), units.size() * 2);
  const size_t room = data[1] % (3 * units.size() + 3);
  FuzzUtf16(units, data[1] >= 0xF0 ? 3 * units.size() + 1 : room);
  FuzzCodePoints(text);
  return 0;
}
