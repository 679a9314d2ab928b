// SPDX-License-Identifier: Apache-2.0
// unicode_blocks_sse2.h (internal)
//
// Sse2Blocks: 16 bytes or 16 units per step, and the bulk counts of both
// directions (only where __SSE2__ is defined).
#ifndef ZELT_BASE_TEXT_INTERNAL_UNICODE_BLOCKS_SSE2_H
#define ZELT_BASE_TEXT_INTERNAL_UNICODE_BLOCKS_SSE2_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/internal/unicode_blocks.h"

namespace ZELT {
namespace internal {

#if defined(__SSE2__)
struct Sse2Blocks {
  static constexpr size_t UTF8_WIDTH = 16;
  static constexpr size_t UTF16_WIDTH = 16;
  static constexpr bool BULK_UTF16_COUNT = true;
  static constexpr bool BULK_UTF8_COUNT = true;

  static unsigned PopCount32(uint32_t x) {
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0Fu;
    return (x * 0x01010101u) >> 24;
  }

  // Adds the UTF-16 units of s[i, ...) to units, 16 bytes per window, and returns
  // where it stopped: a sequence boundary, with few bytes left or before a window
  // it leaves to the scalar walk. i must be a sequence boundary.
  //
  // Where the continuation bytes (0x80-0xBF) sit exactly where the leads before
  // them expect theirs, the walk's sequences start exactly at the other bytes, so
  // their number is the count; a 4-byte sequence adds one more when its value
  // reaches 0x10000. The windows follow each other at a fixed stride; what the
  // leads near the end of one expect of the next is carried over.
  static size_t CountUtf16UnitsBulk(const unsigned char* s, size_t i, size_t n, size_t& units) {
    const __m128i seven = _mm_set1_epi8(7);
    const __m128i bits54 = _mm_set1_epi8(0x30);
    const __m128i zero = _mm_setzero_si128();
    uint32_t carry = 0;  // continuation bytes expected at the start of this window
    while (n - i >= 17) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      const uint32_t high = static_cast<uint32_t>(_mm_movemask_epi8(v));
      if ((high | carry) == 0) {
        units += 16;
        i += 16;
        continue;
      }
      // As signed bytes: 0x80-0xBF are below -64; among the negative ones, 0xE0
      // and up are above -33 and 0xF0 and up above -17.
      const uint32_t cont =
          static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(-64))));
      const uint32_t lead2 = high & ~cont;
      const uint32_t lead3 =
          high & static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, _mm_set1_epi8(-33))));
      const uint32_t lead4 =
          high & static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, _mm_set1_epi8(-17))));
      const uint32_t expected = (lead2 << 1) | (lead3 << 2) | (lead4 << 3);
      if ((((expected & 0xFFFFu) | carry) ^ cont) != 0) {
        break;
      }
      // Value bits 16 to 20 are the lead's low three bits and bits 5, 4 of the
      // byte after it.
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1));
      const uint32_t small =
          static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, seven), zero))) &
          static_cast<uint32_t>(
              _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(next, bits54), zero)));
      units += PopCount32((~cont & 0xFFFFu) | ((lead4 & ~small) << 16));
      carry = expected >> 16;
      i += 16;
    }
    if (carry != 0) {
      // The last sequence counted runs on past i: hand it back to the scalar walk
      // from its lead, the nearest byte before i that is no continuation byte.
      size_t lead = i - 1;
      while (s[lead] < 0xC0) {
        --lead;
      }
      units -= 1;
      if (s[lead] >= 0xF0 && ((s[lead] & 0x07) | (s[lead + 1] & 0x30)) != 0) {
        units -= 1;
      }
      i = lead;
    }
    return i;
  }

  static constexpr bool WIDE_PREFIX = true;
  static constexpr bool MIXED_WINDOWS = false;
  static constexpr bool WIDE_RUNS = false;
  static bool Supported() { return true; }  // on every CPU of the target

  // The longest prefix of whole blocks that Utf8Plain<false> accepts, testing
  // 64 bytes with one mask while it can.
  static size_t Utf8PlainPrefix(const unsigned char* p, size_t avail) {
    size_t k = 0;
    for (; avail - k >= 64; k += 64) {
      __m128i bad = _mm_setzero_si128();
      for (size_t j = 0; j < 64; j += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + j));
        bad = _mm_or_si128(bad, _mm_and_si128(v, _mm_add_epi8(v, v)));
      }
      if (_mm_movemask_epi8(bad) != 0) {
        break;
      }
    }
    while (avail - k >= UTF8_WIDTH && Utf8Plain<false>(p + k)) {
      k += UTF8_WIDTH;
    }
    return k;
  }

  // True when the 16 units at p are all below 0x80.
  static bool Ascii16(const char16_t* p) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    const __m128i big = _mm_subs_epu16(_mm_or_si128(a, b), _mm_set1_epi16(0x7F));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(big, _mm_setzero_si128())) == 0xFFFF;
  }

  // The longest prefix of whole blocks that Utf16Ascii<false> accepts, 32 units
  // per test while it can.
  static size_t Utf16AsciiPrefix(const char16_t* p, size_t avail) {
    size_t k = 0;
    while (avail - k >= 32 && Ascii16(p + k) && Ascii16(p + k + 16)) {
      k += 32;
    }
    while (avail - k >= UTF16_WIDTH && Ascii16(p + k)) {
      k += UTF16_WIDTH;
    }
    return k;
  }

  // The UTF-8 bytes of the eight units u, with prev the units one position
  // earlier, per 16-bit lane (at most 4 per lane).
  static __m128i Utf8BytesOf8(__m128i u, __m128i prev) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i top6 = _mm_set1_epi16(static_cast<short>(0xFC00));
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xD800));
    const __m128i below80 = _mm_cmpeq_epi16(_mm_subs_epu16(u, _mm_set1_epi16(0x7F)), zero);
    const __m128i below800 = _mm_cmpeq_epi16(_mm_subs_epu16(u, _mm_set1_epi16(0x7FF)), zero);
    const __m128i surrogate =
        _mm_cmpeq_epi16(_mm_and_si128(u, _mm_set1_epi16(static_cast<short>(0xF800))), high);
    const __m128i pair = _mm_and_si128(
        _mm_cmpeq_epi16(_mm_and_si128(u, top6), _mm_set1_epi16(static_cast<short>(0xDC00))),
        _mm_cmpeq_epi16(_mm_and_si128(prev, top6), high));
    // 3 - [below 0x80] - [below 0x800]: the masks are -1 where true.
    const __m128i bmp = _mm_add_epi16(_mm_set1_epi16(3), _mm_add_epi16(below80, below800));
    return _mm_add_epi16(_mm_andnot_si128(surrogate, bmp), _mm_and_si128(pair, _mm_set1_epi16(4)));
  }

  static __m128i Load(const char16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }

  // Adds the UTF-8 bytes of s[i, ...) to bytes, sixteen units at a time, and
  // returns where it stopped (a code-point boundary). i must be a code-point
  // boundary of at least 1. A unit below 0x80, 0x800 or else counts 1, 2 or 3, a
  // surrogate 0, and a low surrogate right after a high one adds the pair's 4 (a
  // high surrogate never ends a pair, so high-then-low is exactly a pair).
  static size_t CountUtf8BytesBulk(const char16_t* s, size_t i, size_t n, uint64_t& bytes) {
    while (n - i >= 8) {
      // At most 8 per lane per step: 2048 steps stay below the int16 limit.
      __m128i acc = _mm_setzero_si128();
      for (size_t steps = 0; n - i >= 16 && steps < 2048; ++steps, i += 16) {
        const __m128i u0 = Load(s + i);
        const __m128i u1 = Load(s + i + 8);
        const __m128i big = _mm_subs_epu16(_mm_or_si128(u0, u1), _mm_set1_epi16(0x7F));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(big, _mm_setzero_si128())) == 0xFFFF) {
          // An ASCII run: no pair can end at its first unit or begin at its last.
          const size_t run = Utf16AsciiPrefix(s + i, n - i);
          bytes += run;
          i += run - 16;
          continue;
        }
        acc = _mm_add_epi16(acc, Utf8BytesOf8(u0, Load(s + i - 1)));
        acc = _mm_add_epi16(acc, Utf8BytesOf8(u1, Load(s + i + 7)));
      }
      if (n - i >= 8 && n - i < 16) {
        acc = _mm_add_epi16(acc, Utf8BytesOf8(Load(s + i), Load(s + i - 1)));
        i += 8;
      }
      alignas(16) int32_t sums[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(sums), _mm_madd_epi16(acc, _mm_set1_epi16(1)));
      bytes += static_cast<uint64_t>(sums[0]) + static_cast<uint64_t>(sums[1]) +
               static_cast<uint64_t>(sums[2]) + static_cast<uint64_t>(sums[3]);
    }
    // A high surrogate at the end of the last block pairs with a low after it.
    if (i < n && s[i - 1] >= 0xD800 && s[i - 1] <= 0xDBFF && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
      bytes += 4;
      ++i;
    }
    return i;
  }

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
  // The test and the copy on one load. Without a zero unit allowed, the packed
  // bytes tell it all: packing saturates units of 0x100 to 0x7FFF to 0xFF and
  // units of 0x8000 and above to 0, so exactly the units 1 to 0x7F pack to bytes
  // that are positive as signed values.
  template <bool noZero>
  static bool TryNarrow(const char16_t* p, unsigned char* out) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    const __m128i packed = _mm_packus_epi16(a, b);
    bool ok;
    if (noZero) {
      ok = _mm_movemask_epi8(_mm_cmpgt_epi8(packed, _mm_setzero_si128())) == 0xFFFF;
    } else {
      const __m128i big = _mm_subs_epu16(_mm_or_si128(a, b), _mm_set1_epi16(0x7F));
      ok = _mm_movemask_epi8(_mm_cmpeq_epi16(big, _mm_setzero_si128())) == 0xFFFF;
    }
    if (ok) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
    }
    return ok;
  }
  template <bool noZero>
  static bool TryWiden(const unsigned char* p, char16_t* out) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    int bad;
    if (noZero) {
      const __m128i x =
          _mm_xor_si128(_mm_sub_epi8(v, _mm_set1_epi8(1)), _mm_set1_epi8(static_cast<char>(0x80)));
      bad = _mm_movemask_epi8(_mm_cmpgt_epi8(x, _mm_set1_epi8(0x3E)));
    } else {
      bad = _mm_movemask_epi8(_mm_and_si128(v, _mm_add_epi8(v, v)));
    }
    if (bad != 0) {
      return false;
    }
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, zero));
    return true;
  }
};
#endif

}  // namespace internal
}  // namespace ZELT

#endif  // ZELT_BASE_TEXT_INTERNAL_UNICODE_BLOCKS_SSE2_H
