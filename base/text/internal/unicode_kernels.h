// unicode_kernels.h (internal)
//
// The loops behind the UTF-8 / UTF-16 conversions of unicode.h, written once as
// templates over a block policy so that the same rules run with and without a
// fast path:
//
//   ScalarBlocks  no block path: one sequence or unit at a time
//   WordBlocks    plain C++, 8 bytes or 8 units per step through 64-bit words
//   Sse2Blocks    16 bytes or 16 units per step (only where __SSE2__ is defined)
//   NeonBlocks    16 bytes or 16 units per step (only where NEON is enabled)
//   FastBlocks    the best of these that the target has
//
// A block step is taken only when every byte (unit) of the block is one the scalar
// rules copy through unchanged, so every policy gives exactly the scalar results.
// The tests and fuzzers run each policy against their own reference.
#ifndef ZELT_BASE_TEXT_INTERNAL_UNICODE_KERNELS_H
#define ZELT_BASE_TEXT_INTERNAL_UNICODE_KERNELS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#include <arm_neon.h>
#endif

namespace ZELT {
namespace internal {

// ---------------------------------------------------------------------------
// Block policies. UTF8_WIDTH bytes or UTF16_WIDTH units per block step.
//   Utf8Plain<noZero>(p): every byte is below 0xC0 (a one-byte sequence whose
//     value is the byte itself), and not 0 when noZero is set.
//   Widen(p, out): out[k] = p[k] for the block.
//   Utf16Ascii<noZero>(p): every unit is below 0x80, and not 0 when noZero is set.
//   Narrow(p, out): out[k] = p[k] for the block.

struct ScalarBlocks {
  static constexpr size_t UTF8_WIDTH = 0;
  static constexpr size_t UTF16_WIDTH = 0;
  template <bool noZero>
  static bool Utf8Plain(const unsigned char*) {
    return false;
  }
  static void Widen(const unsigned char*, char16_t*) {}
  template <bool noZero>
  static bool Utf16Ascii(const char16_t*) {
    return false;
  }
  static void Narrow(const char16_t*, unsigned char*) {}
};

struct WordBlocks {
  static constexpr size_t UTF8_WIDTH = 8;
  static constexpr size_t UTF16_WIDTH = 8;
  static constexpr uint64_t HIGH8 = 0x8080808080808080ull;
  static constexpr uint64_t LOW8 = 0x0101010101010101ull;
  static constexpr uint64_t HIGH16 = 0x8000800080008000ull;
  static constexpr uint64_t LOW16 = 0x0001000100010001ull;

  template <bool noZero>
  static bool Utf8Plain(const unsigned char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof(w));
    // A byte of 0xC0 or above has bits 7 and 6 set; shifting by one lines bit 6
    // up with bit 7 of the same byte (bit 7 moves into the next byte's bit 0,
    // which the mask drops).
    uint64_t bad = w & (w << 1) & HIGH8;
    if (noZero) {
      bad |= (w - LOW8) & ~w & HIGH8;  // non-zero exactly when some byte is 0
    }
    return bad == 0;
  }
  static void Widen(const unsigned char* p, char16_t* out) {
    for (size_t k = 0; k < UTF8_WIDTH; ++k) {
      out[k] = p[k];
    }
  }
  template <bool noZero>
  static bool Utf16Ascii(const char16_t* p) {
    uint64_t w0;
    uint64_t w1;
    std::memcpy(&w0, p, sizeof(w0));
    std::memcpy(&w1, p + 4, sizeof(w1));
    uint64_t bad = (w0 | w1) & 0xFF80FF80FF80FF80ull;
    if (noZero) {
      bad |= ((w0 - LOW16) & ~w0 & HIGH16) | ((w1 - LOW16) & ~w1 & HIGH16);
    }
    return bad == 0;
  }
  static void Narrow(const char16_t* p, unsigned char* out) {
    for (size_t k = 0; k < UTF16_WIDTH; ++k) {
      out[k] = static_cast<unsigned char>(p[k]);
    }
  }
};

#if defined(__SSE2__)
struct Sse2Blocks {
  static constexpr size_t UTF8_WIDTH = 16;
  static constexpr size_t UTF16_WIDTH = 16;

  template <bool noZero>
  static bool Utf8Plain(const unsigned char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (!noZero) {
      // v + v is each byte shifted left by one: its top bit is bit 6 of the byte.
      return _mm_movemask_epi8(_mm_and_si128(v, _mm_add_epi8(v, v))) == 0;
    }
    // 1 <= b <= 0xBF  <=>  (b - 1) <= 0xBE unsigned  <=>  ((b - 1) ^ 0x80) <= 0x3E signed.
    const __m128i x =
        _mm_xor_si128(_mm_sub_epi8(v, _mm_set1_epi8(1)), _mm_set1_epi8(static_cast<char>(0x80)));
    return _mm_movemask_epi8(_mm_cmpgt_epi8(x, _mm_set1_epi8(0x3E))) == 0;
  }
  static void Widen(const unsigned char* p, char16_t* out) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, zero));
  }
  template <bool noZero>
  static bool Utf16Ascii(const char16_t* p) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    // As signed 16-bit values the wanted units are exactly those in [low, 0x7F].
    const __m128i below = _mm_set1_epi16(noZero ? 0 : -1);
    const __m128i above = _mm_set1_epi16(0x80);
    const __m128i okA = _mm_and_si128(_mm_cmpgt_epi16(a, below), _mm_cmplt_epi16(a, above));
    const __m128i okB = _mm_and_si128(_mm_cmpgt_epi16(b, below), _mm_cmplt_epi16(b, above));
    return _mm_movemask_epi8(_mm_and_si128(okA, okB)) == 0xFFFF;
  }
  static void Narrow(const char16_t* p, unsigned char* out) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(a, b));
  }
};
#endif

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
struct NeonBlocks {
  static constexpr size_t UTF8_WIDTH = 16;
  static constexpr size_t UTF16_WIDTH = 16;

  static bool NoneSet(uint8x16_t bad) {
    const uint8x8_t folded = vorr_u8(vget_low_u8(bad), vget_high_u8(bad));
    return vget_lane_u64(vreinterpret_u64_u8(folded), 0) == 0;
  }
  template <bool noZero>
  static bool Utf8Plain(const unsigned char* p) {
    const uint8x16_t v = vld1q_u8(p);
    uint8x16_t bad = vcgeq_u8(v, vdupq_n_u8(0xC0));
    if (noZero) {
      bad = vorrq_u8(bad, vceqq_u8(v, vdupq_n_u8(0)));
    }
    return NoneSet(bad);
  }
  static void Widen(const unsigned char* p, char16_t* out) {
    const uint8x16_t v = vld1q_u8(p);
    uint16_t tmp[16];
    vst1q_u16(tmp, vmovl_u8(vget_low_u8(v)));
    vst1q_u16(tmp + 8, vmovl_u8(vget_high_u8(v)));
    std::memcpy(out, tmp, sizeof(tmp));
  }
  template <bool noZero>
  static bool Utf16Ascii(const char16_t* p) {
    uint16_t tmp[16];
    std::memcpy(tmp, p, sizeof(tmp));
    const uint16x8_t a = vld1q_u16(tmp);
    const uint16x8_t b = vld1q_u16(tmp + 8);
    const uint16x8_t limit = vdupq_n_u16(0x80);
    uint16x8_t bad = vorrq_u16(vcgeq_u16(a, limit), vcgeq_u16(b, limit));
    if (noZero) {
      const uint16x8_t zero = vdupq_n_u16(0);
      bad = vorrq_u16(bad, vorrq_u16(vceqq_u16(a, zero), vceqq_u16(b, zero)));
    }
    return NoneSet(vreinterpretq_u8_u16(bad));
  }
  static void Narrow(const char16_t* p, unsigned char* out) {
    uint16_t tmp[16];
    std::memcpy(tmp, p, sizeof(tmp));
    vst1q_u8(out, vcombine_u8(vmovn_u16(vld1q_u16(tmp)), vmovn_u16(vld1q_u16(tmp + 8))));
  }
};
#endif

#if defined(__SSE2__)
using FastBlocks = Sse2Blocks;
#elif defined(__ARM_NEON) || defined(__ARM_NEON__)
using FastBlocks = NeonBlocks;
#else
using FastBlocks = WordBlocks;
#endif

// ---------------------------------------------------------------------------
// Code-point rules shared by every loop.

// Bytes of the UTF-8 sequence a lead byte announces, by its top four bits only.
inline size_t Utf8SequenceSize(unsigned char lead) {
  return lead < 0xC0 ? 1 : (lead < 0xE0 ? 2 : (lead < 0xF0 ? 3 : 4));
}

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

// The code point at s[i] of an n-unit UTF-16 text, and how many units it takes: a
// high surrogate followed by a low one is a pair; every other unit stands alone.
inline char32_t DecodeUtf16(const char16_t* s, size_t i, size_t n, size_t& units) {
  const char32_t u = s[i];
  if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
    units = 2;
    return (((u - 0xD800) << 10) | (static_cast<char32_t>(s[i + 1]) - 0xDC00)) + 0x10000;
  }
  units = 1;
  return u;
}

// ---------------------------------------------------------------------------
// UTF-8 -> UTF-16.

// UTF-16 units for n bytes of UTF-8, or -1 when the last sequence is cut short.
template <class B>
int64_t CountUtf16Units(const unsigned char* s, size_t n) {
  size_t i = 0;
  size_t units = 0;
  while (i < n) {
    size_t stop = n;
    if (B::UTF8_WIDTH != 0) {
      while (n - i >= B::UTF8_WIDTH && B::template Utf8Plain<false>(s + i)) {
        i += B::UTF8_WIDTH;
        units += B::UTF8_WIDTH;
      }
      // One block's worth one sequence at a time before trying a block again, so
      // text without long plain runs does not pay for a failed test per sequence.
      stop = (n - i > B::UTF8_WIDTH) ? i + B::UTF8_WIDTH : n;
    }
    while (i < stop) {
      const unsigned char lead = s[i];
      if (lead < 0xC0) {
        ++i;
        ++units;
        continue;
      }
      const size_t size = Utf8SequenceSize(lead);
      if (size > n - i) {
        return -1;
      }
      units += (size == 4 && DecodeUtf8(s + i, 4) >= 0x10000) ? 2 : 1;
      i += size;
    }
  }
  return static_cast<int64_t>(units);
}

// Converts into at most cap units and returns the end of what was written. A
// sequence cut short at the end of the input ends the conversion (nothing is read
// past n). A pair whose first unit takes the last unit of room leaves that unit
// stored but not counted. With stopAtZero the conversion ends before the first
// U+0000, for callers that keep only what comes before it.
template <class B, bool stopAtZero>
char16_t* ConvertUtf8ToUtf16(const unsigned char* s, size_t n, char16_t* out, size_t cap) {
  size_t i = 0;
  size_t o = 0;
  while (i < n && o < cap) {
    size_t stop = n;
    if (B::UTF8_WIDTH != 0) {
      while (n - i >= B::UTF8_WIDTH && cap - o >= B::UTF8_WIDTH &&
             B::template Utf8Plain<stopAtZero>(s + i)) {
        B::Widen(s + i, out + o);
        i += B::UTF8_WIDTH;
        o += B::UTF8_WIDTH;
      }
      stop = (n - i > B::UTF8_WIDTH) ? i + B::UTF8_WIDTH : n;
    }
    while (i < stop && o < cap) {
      const unsigned char lead = s[i];
      if (lead < 0xC0) {
        if (stopAtZero && lead == 0) {
          return out + o;
        }
        out[o++] = lead;
        ++i;
        continue;
      }
      const size_t size = Utf8SequenceSize(lead);
      if (size > n - i) {
        return out + o;
      }
      const char32_t v = DecodeUtf8(s + i, size);
      if (v < 0x10000) {
        if (stopAtZero && v == 0) {
          return out + o;
        }
        out[o++] = static_cast<char16_t>(v);
      } else {
        const char32_t offset = v - 0x10000;
        out[o++] = static_cast<char16_t>(0xD800 + (offset >> 10));
        if (o == cap) {
          return out + o - 1;
        }
        out[o++] = static_cast<char16_t>(0xDC00 | (offset & 0x3FF));
      }
      i += size;
    }
  }
  return out + o;
}

// ---------------------------------------------------------------------------
// UTF-16 -> UTF-8.

// UTF-8 bytes for n units of UTF-16 (lone surrogates count 0). The sum only grows,
// so comparing the total with a limit tells whether some step went beyond it.
template <class B>
uint64_t CountUtf8Bytes(const char16_t* s, size_t n) {
  size_t i = 0;
  uint64_t bytes = 0;
  while (i < n) {
    size_t stop = n;
    if (B::UTF16_WIDTH != 0) {
      while (n - i >= B::UTF16_WIDTH && B::template Utf16Ascii<false>(s + i)) {
        i += B::UTF16_WIDTH;
        bytes += B::UTF16_WIDTH;
      }
      stop = (n - i > B::UTF16_WIDTH) ? i + B::UTF16_WIDTH : n;
    }
    // Per-stretch sums fit in size_t; they join the 64-bit total once per stretch.
    size_t stretch = 0;
    while (i < stop) {
      const char16_t u = s[i];
      if (u < 0x80) {
        stretch += 1;
      } else if (u < 0x800) {
        stretch += 2;
      } else if (u < 0xD800 || u > 0xDFFF) {
        stretch += 3;
      } else if (u <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        stretch += 4;
        ++i;
      }
      ++i;
    }
    bytes += stretch;
  }
  return bytes;
}

// Converts while each code point's bytes fit in room, and returns the bytes
// written (no terminator). Lone surrogates write nothing. With stopAtZero the
// conversion ends before the first U+0000.
template <class B, bool stopAtZero>
size_t ConvertUtf16ToUtf8(const char16_t* s, size_t n, unsigned char* out, size_t room) {
  size_t i = 0;
  size_t o = 0;
  while (i < n) {
    size_t stop = n;
    if (B::UTF16_WIDTH != 0) {
      while (n - i >= B::UTF16_WIDTH && room - o >= B::UTF16_WIDTH &&
             B::template Utf16Ascii<stopAtZero>(s + i)) {
        B::Narrow(s + i, out + o);
        i += B::UTF16_WIDTH;
        o += B::UTF16_WIDTH;
      }
      stop = (n - i > B::UTF16_WIDTH) ? i + B::UTF16_WIDTH : n;
    }
    while (i < stop) {
      const char16_t u = s[i];
      if (u < 0x80) {
        if ((stopAtZero && u == 0) || o == room) {
          return o;
        }
        out[o++] = static_cast<unsigned char>(u);
        ++i;
        continue;
      }
      size_t units = 1;
      const char32_t cp = DecodeUtf16(s, i, n, units);
      const size_t size = CodePointUtf8Size(cp);
      if (size > room - o) {
        return o;
      }
      EncodeUtf8(out + o, cp, size);
      o += size;
      i += units;
    }
  }
  return o;
}

}  // namespace internal
}  // namespace ZELT

#endif  // ZELT_BASE_TEXT_INTERNAL_UNICODE_KERNELS_H
