// SPDX-License-Identifier: Apache-2.0
// unicode_rules.h (internal)
//
// The scalar rules of the conversions: decoding and encoding one code point, and
// the walks that convert one stretch a sequence or a unit at a time, in both
// directions. Every policy's results are these rules' results.
#ifndef ZELT_BASE_TEXT_INTERNAL_UNICODE_RULES_H
#define ZELT_BASE_TEXT_INTERNAL_UNICODE_RULES_H

#include <cstddef>
#include <cstdint>

namespace ZELT {
namespace internal {

// ---------------------------------------------------------------------------
// Code-point rules shared by every loop.

// The value of an n-byte sequence (n from 1 to 4); continuation bits 7 and 6 are
// ignored and nothing else is checked.
inline char32_t DecodeUtf8(const unsigned char* p, size_t n) {
  switch (n) {
    case 1:
      return p[0];
    case 2:
      return (static_cast<char32_t>(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3:
      return (static_cast<char32_t>(p[0] & 0x0F) << 12) |
             (static_cast<char32_t>(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
      return (static_cast<char32_t>(p[0] & 0x07) << 18) |
             (static_cast<char32_t>(p[1] & 0x3F) << 12) |
             (static_cast<char32_t>(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  }
}

// UTF-8 bytes of a code point: 0 for surrogates and values above 0x10FFFF.
inline size_t CodePointUtf8Size(char32_t cp) {
  if (cp < 0x80) {
    return 1;
  }
  if (cp < 0x800) {
    return 2;
  }
  if (cp < 0x10000) {
    return (cp >= 0xD800 && cp <= 0xDFFF) ? 0 : 3;
  }
  return cp <= 0x10FFFF ? 4 : 0;
}

// Writes n bytes (0 to 4) back to front: six value bits per trailing byte, the
// rest of the value with the length mark in the first.
inline void EncodeUtf8(unsigned char* out, char32_t cp, size_t n) {
  static constexpr unsigned char MARK[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
  if (n == 0 || n > 4) {
    return;
  }
  for (size_t k = n - 1; k > 0; --k) {
    out[k] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    cp >>= 6;
  }
  out[0] = static_cast<unsigned char>(cp | MARK[n]);
}

// One stretch of the UTF-8 walk, from i up to stop, with the decoding of
// DecodeUtf8 spelled out per class. checked is false where the caller knows that
// no sequence before stop is cut short and that the room cannot run out. Returns
// false when the conversion ends there, with o the position to return.
template <bool checked, bool stopAtZero>
inline bool Utf8Stretch(const unsigned char* s, size_t& i, size_t stop, size_t n, char16_t* out,
                        size_t& o, size_t cap) {
  while (i < stop && (!checked || o < cap)) {
    const char32_t lead = s[i];
    char32_t v;
    if (lead < 0xC0) {
      v = lead;
      i += 1;
    } else if (lead < 0xE0) {
      if (checked && n - i < 2) {
        return false;
      }
      v = ((lead & 0x1F) << 6) | (s[i + 1] & 0x3Fu);
      i += 2;
    } else if (lead < 0xF0) {
      if (checked && n - i < 3) {
        return false;
      }
      v = ((lead & 0x0F) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      i += 3;
    } else {
      if (checked && n - i < 4) {
        return false;
      }
      v = ((lead & 0x07) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
          (s[i + 3] & 0x3Fu);
      i += 4;
      if (v >= 0x10000) {
        const char32_t offset = v - 0x10000;
        out[o++] = static_cast<char16_t>(0xD800 + (offset >> 10));
        if (checked && o == cap) {
          --o;  // stored, but not counted
          return false;
        }
        out[o++] = static_cast<char16_t>(0xDC00 | (offset & 0x3FF));
        continue;
      }
    }
    if (stopAtZero && v == 0) {
      return false;
    }
    out[o++] = static_cast<char16_t>(v);
  }
  return true;
}

// One stretch of the UTF-16 walk, from i up to stop, with the encoding of
// EncodeUtf8 spelled out per length. checked is false where the caller knows that
// the room cannot run out and that s[i + 1] lies inside the text. Returns false
// when the conversion ends there.
template <bool checked, bool stopAtZero>
inline bool Utf16Stretch(const char16_t* s, size_t& i, size_t stop, size_t n, unsigned char* out,
                         size_t& o, size_t room) {
  while (i < stop) {
    const char32_t u = s[i];
    if (u < 0x80) {
      if ((stopAtZero && u == 0) || (checked && o == room)) {
        return false;
      }
      out[o++] = static_cast<unsigned char>(u);
      ++i;
    } else if (u < 0x800) {
      if (checked && room - o < 2) {
        return false;
      }
      out[o] = static_cast<unsigned char>(0xC0 | (u >> 6));
      out[o + 1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
      o += 2;
      ++i;
    } else if (u < 0xD800 || u > 0xDFFF) {
      if (checked && room - o < 3) {
        return false;
      }
      out[o] = static_cast<unsigned char>(0xE0 | (u >> 12));
      out[o + 1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
      out[o + 2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
      o += 3;
      ++i;
    } else if (u <= 0xDBFF && (!checked || i + 1 < n) && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      if (checked && room - o < 4) {
        return false;
      }
      const char32_t cp =
          (((u - 0xD800) << 10) | (static_cast<char32_t>(s[i + 1]) - 0xDC00)) + 0x10000;
      out[o] = static_cast<unsigned char>(0xF0 | (cp >> 18));
      out[o + 1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
      out[o + 2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      out[o + 3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      o += 4;
      i += 2;
    } else {
      ++i;  // a lone surrogate writes nothing
    }
  }
  return true;
}

}  // namespace internal
}  // namespace ZELT

#endif  // ZELT_BASE_TEXT_INTERNAL_UNICODE_RULES_H
