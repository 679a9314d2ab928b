// UTF-8 / UTF-16 conversions. The loops live in internal/unicode_kernels.h; this
// file holds the argument rules, the allocations and the log lines.
#include "text/unicode.h"

#include <cstdint>
#include <cstdlib>

#include "internal/utils_log.h"
#include "text/internal/unicode_kernels.h"

namespace ZELT {
namespace {

using internal::FastBlocks;

// The converting passes, through the SSSE3 windows where the CPU has them.
template <bool stopAtZero>
char16_t* ToUtf16(const unsigned char* s, size_t n, char16_t* out, size_t cap) {
#if ZELT_TEXT_SSSE3
  if (internal::Ssse3Blocks::Supported()) {
    return internal::ConvertUtf8ToUtf16<internal::Ssse3Blocks, stopAtZero>(s, n, out, cap);
  }
#endif
  return internal::ConvertUtf8ToUtf16<FastBlocks, stopAtZero>(s, n, out, cap);
}

// Into a buffer of the caller's own that it reads by the returned length or that
// the result fills (scratch, see ConvertUtf16ToUtf8).
template <bool stopAtZero>
size_t ToUtf8Scratch(const char16_t* s, size_t n, char* out, size_t room) {
  auto* bytes = reinterpret_cast<unsigned char*>(out);
#if ZELT_TEXT_SSSE3
  if (internal::Ssse3Blocks::Supported()) {
    return internal::ConvertUtf16ToUtf8<internal::Ssse3Blocks, stopAtZero, true>(s, n, bytes, room);
  }
#endif
  return internal::ConvertUtf16ToUtf8<FastBlocks, stopAtZero>(s, n, bytes, room);
}

constexpr size_t MAX_LENGTH = 0x7FFFFFFF;

// Lengths read as signed 32-bit values are below 1 when they are 0 or have the
// top bit set; where size_t is wider, anything above 0x7FFFFFFF counts as such.
bool IsBelowOne(size_t len) { return len == 0 || len > MAX_LENGTH; }

const unsigned char* Bytes(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// The counting pass and the zero-filled buffer of the UTF-8 -> UTF-16 direction,
// shared by Char8ToChar16 and String8ToString16 with their log lines. Sets units
// to the counted length.
char16_t* AllocForUtf16(const char* str8, size_t str8Len, int& units) {
  units = Utf8ToUtf16Length(str8, str8Len);
  if (units < 0) {
    UTILS_LOGE("Get str16 length failed,length is: %{public}d", units);
    return nullptr;
  }
  auto* buf = static_cast<char16_t*>(calloc(static_cast<size_t>(units) + 1, sizeof(char16_t)));
  if (buf == nullptr) {
    UTILS_LOGE("Str16 malloc memory failed!");
  }
  return buf;
}

// The counting pass and the zero-filled buffer of the UTF-16 -> UTF-8 direction;
// null for an overlong result or no memory. Sets bytes to the counted length.
char* AllocForUtf8(const char16_t* str16, size_t str16Len, size_t& bytes) {
  const uint64_t count = internal::CountUtf8Bytes<FastBlocks>(str16, str16Len);
  if (count > MAX_LENGTH) {
    return nullptr;
  }
  bytes = static_cast<size_t>(count);
  return static_cast<char*>(calloc(bytes + 1, 1));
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
  const uint64_t bytes = internal::CountUtf8Bytes<FastBlocks>(str16, str16Len);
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
#if ZELT_TEXT_SSSE3
  const int64_t units = internal::Ssse3Blocks::Supported()
                            ? internal::CountUtf16Units<internal::Ssse3Blocks>(Bytes(str8), str8Len)
                            : internal::CountUtf16Units<FastBlocks>(Bytes(str8), str8Len);
#else
  const int64_t units = internal::CountUtf16Units<FastBlocks>(Bytes(str8), str8Len);
#endif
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
    written = internal::ConvertUtf16ToUtf8<FastBlocks, false>(
        utf16Str, str16Len, reinterpret_cast<unsigned char*>(utf8Str), str8Len - 1);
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
  if (str16 == nullptr || str16Len == 0) {
    return nullptr;
  }
  size_t bytes = 0;
  char* buf = AllocForUtf8(str16, str16Len, bytes);
  if (buf != nullptr && !IsBelowOne(str16Len)) {
    // StrncpyStr16ToStr8 into the full size; the result fills the buffer exactly,
    // and the terminator is calloc's.
    ToUtf8Scratch<false>(str16, str16Len, buf, bytes);
  }
  return buf;
}

char16_t* Char8ToChar16(const char* str8, size_t str8Len) {
  int units = 0;
  char16_t* buf = AllocForUtf16(str8, str8Len, units);
  if (buf == nullptr) {
    return nullptr;
  }
  char16_t* end = Utf8ToUtf16(str8, str8Len, buf, static_cast<size_t>(units));
  *end = u'\0';
  return buf;
}

// The string functions run the same passes as Char8ToChar16 / Char16ToChar8, but
// their converting pass ends at the first U+0000: the result keeps only what comes
// before it, and the zero-filled buffer already holds the terminator there.
bool String16ToString8(const std::u16string& str16, std::string& str8) {
  if (str16.empty()) {
    return false;
  }
  size_t bytes = 0;
  char* buf = AllocForUtf8(str16.data(), str16.size(), bytes);
  if (buf == nullptr) {
    UTILS_LOGE("Str16 to str8 failed, because str8Temp is nullptr!");
    return false;
  }
  size_t written = 0;
  if (!IsBelowOne(str16.size())) {
    written = ToUtf8Scratch<true>(str16.data(), str16.size(), buf, bytes);
  }
  str8.assign(buf, written);
  free(buf);
  return true;
}

bool String8ToString16(const std::string& str8, std::u16string& str16) {
  if (str8.empty()) {
    return false;
  }
  int units = 0;
  char16_t* buf = AllocForUtf16(str8.data(), str8.size(), units);
  if (buf == nullptr) {
    UTILS_LOGE("str8 to str16 failed, str16Temp is nullptr!");
    return false;
  }
  // The count succeeded, so the length is at most 0x7FFFFFFF.
  const char16_t* end =
      ToUtf16<true>(Bytes(str8.data()), str8.size(), buf, static_cast<size_t>(units));
  str16.assign(buf, static_cast<size_t>(end - buf));
  free(buf);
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
