// SPDX-License-Identifier: Apache-2.0
// UTF-8 / UTF-16 conversions. The loops and the block policies behind them live in
// internal/ (internal/unicode_kernels.h says which file holds what, and picks the
// policy at run time); this file holds the argument rules, the allocations and the
// log lines.
#include "text/unicode.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <utility>

#include "internal/utils_log.h"
#include "text/internal/unicode_kernels.h"

namespace ZELT {
namespace {

// Calls f with the fastest block policy this CPU runs (a value of that type), for
// every public converter alike: on x86 AVX2, then SSSE3, checked once at run time,
// then SSE2; elsewhere the best the target always has (NEON on 64-bit ARM).
template <typename F>
decltype(auto) WithFastestBlocks(F&& f) {
  return internal::FastestBlocks::WithFastest(std::forward<F>(f));
}

template <bool stopAtZero>
char16_t* ToUtf16(const unsigned char* s, size_t n, char16_t* out, size_t cap) {
  return WithFastestBlocks([&](auto blocks) {
    return internal::ConvertUtf8ToUtf16<decltype(blocks), stopAtZero>(s, n, out, cap);
  });
}

// scratch: into a buffer of the caller's own that it reads by the returned length
// or that the result fills (see ConvertUtf16ToUtf8).
template <bool stopAtZero, bool scratch>
size_t ToUtf8(const char16_t* s, size_t n, char* out, size_t room) {
  auto* bytes = reinterpret_cast<unsigned char*>(out);
  return WithFastestBlocks([&](auto blocks) {
    return internal::ConvertUtf16ToUtf8<decltype(blocks), stopAtZero, scratch>(s, n, bytes, room);
  });
}

constexpr size_t MAX_LENGTH = 0x7FFFFFFF;

// Lengths read as signed 32-bit values are below 1 when they are 0 or have the
// top bit set; where size_t is wider, anything above 0x7FFFFFFF counts as such.
bool IsBelowOne(size_t len) { return len == 0 || len > MAX_LENGTH; }

const unsigned char* Bytes(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// The counting pass of the UTF-8 -> UTF-16 direction with its log line, shared
// by Char8ToChar16 and String8ToString16; negative when it failed.
int CountForUtf16(const char* str8, size_t str8Len) {
  const int units = Utf8ToUtf16Length(str8, str8Len);
  if (units < 0) {
    UTILS_LOGE("Get str16 length failed,length is: %{public}d", units);
  }
  return units;
}

// The counting pass of the UTF-16 -> UTF-8 direction: false for a result above
// 0x7FFFFFFF bytes.
bool CountForUtf8(const char16_t* str16, size_t str16Len, size_t& bytes) {
  const uint64_t count = WithFastestBlocks(
      [&](auto blocks) { return internal::CountUtf8Bytes<decltype(blocks)>(str16, str16Len); });
  if (count > MAX_LENGTH) {
    return false;
  }
  bytes = static_cast<size_t>(count);
  return true;
}

// Sizes out to n elements (its old content is overwritten next), reporting no
// memory instead of throwing. The room is reserved first, which has no effect when
// it throws, so a failed conversion leaves the output as it was; nothing after it
// allocates. The new elements are copied from a block of zeros rather than filled
// by resize: the standard library fills a 16-bit string one unit at a time, which
// costs more than the whole conversion.
template <typename S>
bool SizeForResult(S& out, size_t n) {
  using Unit = typename S::value_type;
  static constexpr size_t ZERO_UNITS = 2048;
  static constexpr Unit ZEROS[ZERO_UNITS] = {};
  if (n <= out.size()) {
    out.resize(n);
    return true;
  }
  try {
    out.reserve(n);
  } catch (const std::exception&) {  // std::bad_alloc, or std::length_error past max_size()
    return false;
  }
  while (out.size() < n) {
    out.append(ZEROS, std::min(n - out.size(), ZERO_UNITS));
  }
  return true;
}

}  // namespace

size_t Utf32CodePointUtf8Length(char32_t cp) { return internal::CodePointUtf8Size(cp); }

void Utf32CodePointToUtf8(unsigned char* dst, char32_t cp, size_t byteCount) {
  if (dst == nullptr) {
    return;
  }
  internal::EncodeUtf8(dst, cp, byteCount);
}

char32_t Utf8ToUtf32CodePoint(const char* src, size_t len) {
  if (src == nullptr || len < 1 || len > 4) {
    return 0xFFFF;
  }
  return internal::DecodeUtf8(Bytes(src), len);
}

int Utf16ToUtf8Length(const char16_t* str16, size_t str16Len) {
  if (str16 == nullptr || str16Len == 0) {
    return -1;
  }
  const uint64_t bytes = WithFastestBlocks(
      [&](auto blocks) { return internal::CountUtf8Bytes<decltype(blocks)>(str16, str16Len); });
  return bytes > MAX_LENGTH ? -1 : static_cast<int>(bytes);
}

int Utf8ToUtf16Length(const char* str8, size_t str8Len) {
  if (str8Len == 0) {
    return 0;
  }
  if (str8Len > MAX_LENGTH) {
    UTILS_LOGE("Get str16 length failed because str8length is illegal!");
    return -1;
  }
  if (str8 == nullptr) {
    return -1;
  }
  const int64_t units = WithFastestBlocks([&](auto blocks) {
    return internal::CountUtf16Units<decltype(blocks)>(Bytes(str8), str8Len);
  });
  if (units < 0) {
    UTILS_LOGE("Get str16 length failed because str8 unicode is illegal!");
    return -1;
  }
  return static_cast<int>(units);  // at most one unit per byte
}

void StrncpyStr16ToStr8(const char16_t* utf16Str, size_t str16Len, char* utf8Str, size_t str8Len) {
  if (utf8Str == nullptr || str8Len == 0) {
    return;
  }
  size_t written = 0;
  if (utf16Str != nullptr && !IsBelowOne(str16Len)) {
    written = ToUtf8<false, false>(utf16Str, str16Len, utf8Str, str8Len - 1);
  }
  utf8Str[written] = '\0';
}

char16_t* Utf8ToUtf16(const char* utf8Str, size_t u8len, char16_t* u16str, size_t u16len) {
  if (utf8Str == nullptr || u16str == nullptr || IsBelowOne(u8len) || IsBelowOne(u16len)) {
    return u16str;
  }
  return ToUtf16<false>(Bytes(utf8Str), u8len, u16str, u16len);
}

char16_t* StrncpyStr8ToStr16(const char* utf8Str, size_t u8len, char16_t* u16str, size_t u16len) {
  if (u16str == nullptr || u16len == 0) {
    return u16str;
  }
  char16_t* end = Utf8ToUtf16(utf8Str, u8len, u16str, u16len - 1);
  *end = u'\0';
  return end;
}

char* Char16ToChar8(const char16_t* str16, size_t str16Len) {
  size_t bytes = 0;
  if (str16 == nullptr || str16Len == 0 || !CountForUtf8(str16, str16Len, bytes)) {
    return nullptr;
  }
  auto* buf = static_cast<char*>(calloc(bytes + 1, 1));
  if (buf != nullptr && !IsBelowOne(str16Len)) {
    // StrncpyStr16ToStr8 into the full size; the result fills the buffer exactly,
    // and the terminator is calloc's.
    ToUtf8<false, true>(str16, str16Len, buf, bytes);
  }
  return buf;
}

char16_t* Char8ToChar16(const char* str8, size_t str8Len) {
  const int units = CountForUtf16(str8, str8Len);
  if (units < 0) {
    return nullptr;
  }
  auto* buf = static_cast<char16_t*>(calloc(static_cast<size_t>(units) + 1, sizeof(char16_t)));
  if (buf == nullptr) {
    UTILS_LOGE("Str16 malloc memory failed!");
    return nullptr;
  }
  char16_t* end = Utf8ToUtf16(str8, str8Len, buf, static_cast<size_t>(units));
  *end = u'\0';
  return buf;
}

// The string functions count as Char16ToChar8 / Char8ToChar16 do, then convert
// straight into the output sized to that count, with no buffer in between. Their
// converting pass ends at the first U+0000 and the output is cut there, which is
// what copying the terminated buffer up to its first zero gave.
bool String16ToString8(const std::u16string& str16, std::string& str8) {
  if (str16.empty()) {
    return false;
  }
  size_t bytes = 0;
  if (!CountForUtf8(str16.data(), str16.size(), bytes) || !SizeForResult(str8, bytes)) {
    UTILS_LOGE("Str16 to str8 failed, because str8Temp is nullptr!");
    return false;
  }
  size_t written = 0;
  if (!IsBelowOne(str16.size())) {
    // The output is a buffer the result fills or that is cut to the result.
    written = ToUtf8<true, true>(str16.data(), str16.size(), &str8[0], bytes);
  }
  str8.resize(written);
  return true;
}

bool String8ToString16(const std::string& str8, std::u16string& str16) {
  if (str8.empty()) {
    return false;
  }
  const int units = CountForUtf16(str8.data(), str8.size());
  if (units < 0) {
    UTILS_LOGE("str8 to str16 failed, str16Temp is nullptr!");
    return false;
  }
  if (!SizeForResult(str16, static_cast<size_t>(units))) {
    UTILS_LOGE("Str16 malloc memory failed!");
    UTILS_LOGE("str8 to str16 failed, str16Temp is nullptr!");
    return false;
  }
  // The count succeeded, so the length is at most 0x7FFFFFFF.
  const char16_t* begin = &str16[0];
  const char16_t* end =
      ToUtf16<true>(Bytes(str8.data()), str8.size(), &str16[0], static_cast<size_t>(units));
  str16.resize(static_cast<size_t>(end - begin));
  return true;
}

std::string Str16ToStr8(const std::u16string& str16) {
  std::string str8;
  if (!String16ToString8(str16, str8)) {
    str8.clear();
  }
  return str8;
}

std::u16string Str8ToStr16(const std::string& str) {
  std::u16string str16;
  if (!String8ToString16(str, str16)) {
    str16.clear();
  }
  return str16;
}

}  // namespace ZELT
