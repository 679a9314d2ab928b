// SPDX-License-Identifier: Apache-2.0
// unicode_blocks_ssse3.h (internal)
//
// Ssse3Blocks: Sse2Blocks plus multi-byte text converted 16 bytes or 8 units per
// step with byte shuffles (x86, chosen at run time), and CompiledLoop, which
// compiles the loops that use its windows for SSSE3.
#ifndef ZELT_BASE_TEXT_INTERNAL_UNICODE_BLOCKS_SSSE3_H
#define ZELT_BASE_TEXT_INTERNAL_UNICODE_BLOCKS_SSSE3_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/internal/unicode_blocks.h"
#include "text/internal/unicode_blocks_sse2.h"

#if ZELT_TEXT_SSSE3
// Compiled for SSSE3 function by function, used only where the CPU has it.
#include <cpuid.h>
#include <immintrin.h>
#include <tmmintrin.h>

#include "text/internal/unicode_shuffle_tables.h"
#endif

namespace ZELT {
namespace internal {

#if ZELT_TEXT_SSSE3
#define ZELT_TEXT_TARGET_SSSE3 [[gnu::target("ssse3")]]
// The parts of the windows, inlined into them.
#define ZELT_TEXT_SSSE3_INLINE [[gnu::target("ssse3"), gnu::always_inline]] inline

// Sse2Blocks plus windows that convert multi-byte text 16 bytes or 8 units at a
// time with byte shuffles. Only for CPUs where Supported() is true: the windows
// and the loops that use them are compiled for SSSE3 whatever the baseline.
//
// A window converts only what the scalar rules convert in the same way without
// looking further: well-placed sequences (continuation bytes exactly where the
// leads before them expect theirs), no U+0000 where the conversion stops at it,
// no surrogate pair split by the window's end. Anything else is left to the
// scalar walk. A window may store up to 16 units or 32 bytes from where its
// output begins; the loops (unicode_loops.h) say when that is allowed.
struct Ssse3Blocks : Sse2Blocks {
  static constexpr bool MIXED_WINDOWS = true;

  // Runs f, a conversion loop over a policy with these windows, compiled for SSSE3
  // with everything it calls inlined into it, the windows included (the AVX2 runs,
  // compiled for AVX2, stay calls). The windows themselves are only inline, not
  // always_inline: the loops are templates for every policy, compiled for the
  // baseline wherever they stand alone, and only here may the windows join them.
  template <typename F>
  [[gnu::target("ssse3"), gnu::flatten]] static auto CompiledLoop(const F& f) {
    return f();
  }

  // Asks the CPU directly (leaf 1, ECX bit 9) rather than through the compiler
  // runtime's feature table, which would add that runtime's start-up code to the
  // module; the answer is kept after the first call.
  static bool Supported() {
    static const bool ok = [] {
      unsigned eax = 0;
      unsigned ebx = 0;
      unsigned ecx = 0;
      unsigned edx = 0;
      return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_SSSE3) != 0;
    }();
    return ok;
  }

  // Bytes of 0x80 and up that are at least t (t of 0x80 and up), as -1.
  ZELT_TEXT_SSSE3_INLINE static __m128i AtLeast(__m128i v, __m128i t) {
    return _mm_cmpeq_epi8(_mm_max_epu8(v, t), v);
  }

  // As Sse2Blocks::CountUtf16UnitsBulk, 64 bytes per step, each byte checked
  // against the leads up to three bytes before it (the last of the bytes before
  // the step included): the step counts only when every continuation byte sits
  // where a lead expects one and nowhere else. Then the sequences start at the
  // other bytes, and a 4-byte sequence adds one more when its value reaches
  // 0x10000, counted at the byte after its lead.
  ZELT_TEXT_TARGET_SSSE3 static size_t CountUtf16UnitsBulk(const unsigned char* s, size_t i,
                                                           size_t n, size_t& units) {
    const __m128i zero = _mm_setzero_si128();
    const size_t start = i;
    __m128i prev = zero;  // nothing is pending at start
    while (n - i >= 64) {
      __m128i v[4];
      for (int k = 0; k < 4; ++k) {
        v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16 * k));
      }
      const __m128i any =
          _mm_or_si128(_mm_or_si128(v[0], v[1]), _mm_or_si128(_mm_or_si128(v[2], v[3]), prev));
      if (_mm_movemask_epi8(any) == 0) {
        units += 64;
        i += 64;
        prev = v[3];
        continue;
      }
      __m128i bad = zero;
      __m128i conts = zero;  // per byte lane, at most 4 per step
      __m128i extra = zero;
      for (int k = 0; k < 4; ++k) {
        const __m128i before = k == 0 ? prev : v[k - 1];
        const __m128i p1 = _mm_alignr_epi8(v[k], before, 15);
        const __m128i p2 = _mm_alignr_epi8(v[k], before, 14);
        const __m128i p3 = _mm_alignr_epi8(v[k], before, 13);
        const __m128i lead4 = AtLeast(p1, _mm_set1_epi8(static_cast<char>(0xF0)));
        const __m128i expected =
            _mm_or_si128(AtLeast(p1, _mm_set1_epi8(static_cast<char>(0xC0))),
                         _mm_or_si128(AtLeast(p2, _mm_set1_epi8(static_cast<char>(0xE0))),
                                      AtLeast(p3, _mm_set1_epi8(static_cast<char>(0xF0)))));
        const __m128i cont = _mm_cmplt_epi8(v[k], _mm_set1_epi8(-64));
        bad = _mm_or_si128(bad, _mm_xor_si128(expected, cont));
        conts = _mm_sub_epi8(conts, cont);
        const __m128i bits16 = _mm_or_si128(_mm_and_si128(p1, _mm_set1_epi8(7)),
                                            _mm_and_si128(v[k], _mm_set1_epi8(0x30)));
        extra = _mm_sub_epi8(extra, _mm_andnot_si128(_mm_cmpeq_epi8(bits16, zero), lead4));
      }
      if (_mm_movemask_epi8(bad) != 0) {
        break;
      }
      const __m128i c = _mm_sad_epu8(conts, zero);
      const __m128i e = _mm_sad_epu8(extra, zero);
      const __m128i sum = _mm_sub_epi64(_mm_add_epi64(e, _mm_set1_epi64x(32)), c);
      units += static_cast<size_t>(_mm_cvtsi128_si32(sum)) +
               static_cast<size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sum, sum)));
      i += 64;
      prev = v[3];
    }
    return i == start ? i : HandBackPending(s, i, units);
  }

  // After bulk steps that ended at i (checked against the bytes before i): a
  // sequence counted before i may run on past it; hand it back to the scalar walk
  // from its lead, taking back what was counted for it.
  static size_t HandBackPending(const unsigned char* s, size_t i, size_t& units) {
    size_t lead = i;
    if (s[i - 1] >= 0xC0) {
      lead = i - 1;
    } else if (s[i - 2] >= 0xE0) {
      lead = i - 2;
    } else if (s[i - 3] >= 0xF0) {
      lead = i - 3;
    }
    if (lead != i) {
      units -= 1;
      if (lead + 1 < i && s[lead] >= 0xF0 && ((s[lead] & 0x07) | (s[lead + 1] & 0x30)) != 0) {
        units -= 1;
      }
    }
    return lead;
  }

  // The units of eight positions (16-bit lanes) of a window: every position is
  // computed as the lead of its class would be, the caller keeps the right ones.
  // b0..c3: the byte at the position and the low six bits of the three after it.
  ZELT_TEXT_SSSE3_INLINE static __m128i Utf8Lanes(__m128i b0, __m128i c1, __m128i c2, __m128i c3,
                                                  __m128i is1, __m128i is2, __m128i is3,
                                                  __m128i small4, __m128i big4, __m128i low) {
    const __m128i m12 = _mm_or_si128(_mm_slli_epi16(c1, 6), c2);
    const __m128i val2 =
        _mm_or_si128(_mm_slli_epi16(_mm_and_si128(b0, _mm_set1_epi16(0x1F)), 6), c1);
    const __m128i val3 = _mm_or_si128(_mm_slli_epi16(b0, 12), m12);  // keeps the lead's low 4 bits
    // A 4-byte sequence below 0x10000: the lead's bits and bits 5, 4 of the next
    // byte are 0, so the 16 lanes bits hold the whole value.
    const __m128i val4 = _mm_or_si128(_mm_slli_epi16(m12, 6), c3);
    // 0xD800 + ((v - 0x10000) >> 10) = 0xD7C0 + (v >> 10), with no upper bound on v.
    const __m128i high =
        _mm_add_epi16(_mm_set1_epi16(static_cast<short>(0xD7C0)),
                      _mm_or_si128(_mm_slli_epi16(_mm_and_si128(b0, _mm_set1_epi16(7)), 8),
                                   _mm_srli_epi16(m12, 4)));
    // The second unit of a pair, at the position after the lead: its own next two
    // bytes are the sequence's last two.
    const __m128i second = _mm_or_si128(_mm_set1_epi16(static_cast<short>(0xDC00)),
                                        _mm_and_si128(m12, _mm_set1_epi16(0x3FF)));
    __m128i r = _mm_and_si128(b0, is1);
    r = _mm_or_si128(r, _mm_and_si128(val2, is2));
    r = _mm_or_si128(r, _mm_and_si128(val3, is3));
    r = _mm_or_si128(r, _mm_and_si128(val4, small4));
    r = _mm_or_si128(r, _mm_and_si128(high, big4));
    return _mm_or_si128(r, _mm_and_si128(second, low));
  }

  // Stores the lanes of lo (positions 0 to 7) and hi (8 to 15) whose bits are set
  // in keep, in order; false, with nothing stored, where the conversion stops at
  // U+0000 and a kept lane is 0.
  template <bool stopAtZero>
  ZELT_TEXT_SSSE3_INLINE static bool StoreUnits(__m128i lo, __m128i hi, uint32_t keep,
                                                char16_t* out, size_t& made) {
    const __m128i zero = _mm_setzero_si128();
    if (stopAtZero) {
      const uint32_t zeros = static_cast<uint32_t>(
          _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(lo, zero), _mm_cmpeq_epi16(hi, zero))));
      if ((zeros & keep) != 0) {
        return false;
      }
    }
    const unsigned keepLo = keep & 0xFFu;
    const unsigned keepHi = keep >> 8;
    const auto* t = &SHUFFLE_TABLES;
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out),
        _mm_shuffle_epi8(lo,
                         _mm_load_si128(reinterpret_cast<const __m128i*>(t->packUnits[keepLo]))));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out + t->popCount[keepLo]),
        _mm_shuffle_epi8(hi,
                         _mm_load_si128(reinterpret_cast<const __m128i*>(t->packUnits[keepHi]))));
    made = static_cast<size_t>(t->popCount[keepLo]) + t->popCount[keepHi];
    return true;
  }

  // Converts the sequences that start in p[0, 16) and end there too; p is a
  // sequence boundary. Sets used (13 to 16 bytes) and made (units written at out).
  template <bool stopAtZero>
  ZELT_TEXT_TARGET_SSSE3 static inline bool Utf8Window(const unsigned char* p, char16_t* out,
                                                       size_t& used, size_t& made) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i isHigh = _mm_cmplt_epi8(v, zero);
    if (_mm_movemask_epi8(isHigh) == 0) {
      if (stopAtZero && _mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)) != 0) {
        return false;
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, zero));
      used = 16;
      made = 16;
      return true;
    }
    // Signed: 0x80-0xBF are below -64; 0xE0 and up above -33, 0xF0 and up above -17.
    const __m128i cont = _mm_cmplt_epi8(v, _mm_set1_epi8(-64));
    const __m128i ge2 = _mm_andnot_si128(cont, isHigh);
    const __m128i ge3 = _mm_and_si128(isHigh, _mm_cmpgt_epi8(v, _mm_set1_epi8(-33)));
    const __m128i ge4 = _mm_and_si128(isHigh, _mm_cmpgt_epi8(v, _mm_set1_epi8(-17)));
    const uint32_t contBits = static_cast<uint32_t>(_mm_movemask_epi8(cont));
    const uint32_t expected = (static_cast<uint32_t>(_mm_movemask_epi8(ge2)) << 1) |
                              (static_cast<uint32_t>(_mm_movemask_epi8(ge3)) << 2) |
                              (static_cast<uint32_t>(_mm_movemask_epi8(ge4)) << 3);
    if ((expected & 0xFFFFu) != contBits) {
      return false;
    }
    // The sequences start exactly at the other bytes (position 0 among them).
    uint32_t keep = ~contBits & 0xFFFFu;
    used = 16;
    if ((expected >> 16) != 0) {
      // The last sequence runs past the window: leave it to the next one.
      used = static_cast<size_t>(31 - __builtin_clz(keep));
    }
    const __m128i v1 = _mm_srli_si128(v, 1);
    const __m128i six = _mm_set1_epi8(0x3F);
    if (_mm_movemask_epi8(ge4) == 0) {
      // Sequences of 1 to 3 bytes only: the low and high byte of each value are
      // made a whole window at a time, then interleaved into units.
      const __m128i c1 = _mm_and_si128(v1, six);
      const __m128i c2 = _mm_and_si128(_mm_srli_si128(v, 2), six);
      keep &= (1u << used) - 1;
      // Low byte: the last two value bits of one byte above the six of the next:
      // the lead and its byte after for 2 bytes, the two bytes after the lead for 3.
      const __m128i x = _mm_xor_si128(v, _mm_and_si128(_mm_xor_si128(v, v1), ge3));
      const __m128i y = _mm_xor_si128(c1, _mm_and_si128(_mm_xor_si128(c1, c2), ge3));
      const __m128i lowMulti = _mm_or_si128(
          _mm_and_si128(_mm_slli_epi16(x, 6), _mm_set1_epi8(static_cast<char>(0xC0))), y);
      const __m128i low =
          _mm_or_si128(_mm_andnot_si128(isHigh, v), _mm_and_si128(isHigh, lowMulti));
      // High byte: (lead & 0x1F) >> 2 for 2 bytes; the lead's four bits above the
      // top four of the byte after it for 3.
      const __m128i lead5 = _mm_and_si128(v, _mm_set1_epi8(0x1F));
      const __m128i z = _mm_xor_si128(lead5, _mm_and_si128(_mm_xor_si128(lead5, c1), ge3));
      const __m128i highMulti =
          _mm_or_si128(_mm_and_si128(_mm_slli_epi16(_mm_and_si128(v, ge3), 4),
                                     _mm_set1_epi8(static_cast<char>(0xF0))),
                       _mm_and_si128(_mm_srli_epi16(z, 2), _mm_set1_epi8(0x0F)));
      const __m128i high = _mm_and_si128(highMulti, isHigh);
      const __m128i lo = _mm_unpacklo_epi8(low, high);
      const __m128i hi = _mm_unpackhi_epi8(low, high);
      return StoreUnits<stopAtZero>(lo, hi, keep, out, made);
    }
    const __m128i c1 = _mm_and_si128(v1, six);
    const __m128i c2 = _mm_and_si128(_mm_srli_si128(v, 2), six);
    const __m128i c3 = _mm_and_si128(_mm_srli_si128(v, 3), six);
    // A 4-byte value reaches 0x10000 when the lead's low three bits or bits 5, 4
    // of the next byte are set; it then takes a pair, whose second unit is kept
    // at the position after the lead.
    const __m128i bits16 =
        _mm_or_si128(_mm_and_si128(v, _mm_set1_epi8(7)), _mm_and_si128(v1, _mm_set1_epi8(0x30)));
    const __m128i big4 = _mm_andnot_si128(_mm_cmpeq_epi8(bits16, zero), ge4);
    const __m128i small4 = _mm_andnot_si128(big4, ge4);
    const __m128i low = _mm_slli_si128(big4, 1);
    keep = (keep | static_cast<uint32_t>(_mm_movemask_epi8(low))) & ((1u << used) - 1);
    const __m128i is1 = _mm_cmpgt_epi8(v, _mm_set1_epi8(-1));
    const __m128i is2 = _mm_andnot_si128(ge3, ge2);
    const __m128i is3 = _mm_andnot_si128(ge4, ge3);
    const __m128i lo = Utf8Lanes(_mm_unpacklo_epi8(v, zero), _mm_unpacklo_epi8(c1, zero),
                                 _mm_unpacklo_epi8(c2, zero), _mm_unpacklo_epi8(c3, zero),
                                 _mm_unpacklo_epi8(is1, is1), _mm_unpacklo_epi8(is2, is2),
                                 _mm_unpacklo_epi8(is3, is3), _mm_unpacklo_epi8(small4, small4),
                                 _mm_unpacklo_epi8(big4, big4), _mm_unpacklo_epi8(low, low));
    const __m128i hi = Utf8Lanes(_mm_unpackhi_epi8(v, zero), _mm_unpackhi_epi8(c1, zero),
                                 _mm_unpackhi_epi8(c2, zero), _mm_unpackhi_epi8(c3, zero),
                                 _mm_unpackhi_epi8(is1, is1), _mm_unpackhi_epi8(is2, is2),
                                 _mm_unpackhi_epi8(is3, is3), _mm_unpackhi_epi8(small4, small4),
                                 _mm_unpackhi_epi8(big4, big4), _mm_unpackhi_epi8(low, low));
    return StoreUnits<stopAtZero>(lo, hi, keep, out, made);
  }

  // Stores the first bytes of eight units, in order: bytes01 holds bytes 0 and 1
  // of each unit, b2 byte 2, counts (16-bit lanes) how many of them each unit
  // writes (0 to 3). Writes up to 28 bytes at out.
  ZELT_TEXT_SSSE3_INLINE static void StoreUtf8(__m128i bytes01, __m128i b2, __m128i counts,
                                               unsigned char* out, size_t& made) {
    // Two bits per count, four units per shuffle pattern.
    const __m128i weights = _mm_setr_epi16(1, 4, 16, 64, 1, 4, 16, 64);
    const __m128i sums = _mm_madd_epi16(counts, weights);
    const __m128i index = _mm_hadd_epi32(sums, sums);
    const auto idx0 = static_cast<unsigned>(_mm_cvtsi128_si32(index));
    const auto idx1 = static_cast<unsigned>(_mm_extract_epi16(index, 2));
    const auto* t = &SHUFFLE_TABLES;
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out),
        _mm_shuffle_epi8(_mm_unpacklo_epi16(bytes01, b2),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(t->packUtf8[idx0]))));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out + t->utf8Bytes[idx0]),
        _mm_shuffle_epi8(_mm_unpackhi_epi16(bytes01, b2),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(t->packUtf8[idx1]))));
    made = static_cast<size_t>(t->utf8Bytes[idx0]) + t->utf8Bytes[idx1];
  }

  // Converts the code points that start in p[0, 8) and end there too; p is a
  // code-point boundary and p[8] must be readable. Sets used (7 or 8 units) and
  // made (bytes written at out).
  template <bool stopAtZero>
  ZELT_TEXT_TARGET_SSSE3 static inline bool Utf16Window(const char16_t* p, unsigned char* out,
                                                        size_t& used, size_t& made) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (stopAtZero && _mm_movemask_epi8(_mm_cmpeq_epi16(u, zero)) != 0) {
      return false;
    }
    const __m128i lt80 = _mm_cmpeq_epi16(_mm_subs_epu16(u, _mm_set1_epi16(0x7F)), zero);
    const __m128i lt800 = _mm_cmpeq_epi16(_mm_subs_epu16(u, _mm_set1_epi16(0x7FF)), zero);
    const __m128i highMark = _mm_set1_epi16(static_cast<short>(0xD800));
    const __m128i surrogate =
        _mm_cmpeq_epi16(_mm_and_si128(u, _mm_set1_epi16(static_cast<short>(0xF800))), highMark);
    const __m128i mark = _mm_set1_epi16(0x80);
    const __m128i last6 = _mm_or_si128(mark, _mm_and_si128(u, _mm_set1_epi16(0x3F)));
    const __m128i mid6 =
        _mm_or_si128(mark, _mm_and_si128(_mm_srli_epi16(u, 6), _mm_set1_epi16(0x3F)));
    const __m128i lead2 = _mm_or_si128(_mm_set1_epi16(0xC0), _mm_srli_epi16(u, 6));
    const __m128i lead3 = _mm_or_si128(_mm_set1_epi16(0xE0), _mm_srli_epi16(u, 12));
    if (_mm_movemask_epi8(surrogate) == 0) {
      // 1 to 3 bytes per unit; the bytes after a unit's count are not stored.
      // 3 - [below 0x80] - [below 0x800]: the masks are -1 where true.
      const __m128i counts = _mm_add_epi16(_mm_set1_epi16(3), _mm_add_epi16(lt80, lt800));
      const __m128i is2 = _mm_andnot_si128(lt80, lt800);
      __m128i b0 = _mm_and_si128(u, lt80);
      b0 = _mm_or_si128(b0, _mm_and_si128(lead2, is2));
      b0 = _mm_or_si128(b0, _mm_andnot_si128(lt800, lead3));
      const __m128i b1 = _mm_or_si128(_mm_and_si128(is2, last6), _mm_andnot_si128(is2, mid6));
      used = 8;
      StoreUtf8(_mm_or_si128(b0, _mm_slli_epi16(b1, 8)), last6, counts, out, made);
      return true;
    }
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    // The unit before the first is no high surrogate: p is a code-point boundary.
    const __m128i prev = _mm_slli_si128(u, 2);
    const __m128i top6 = _mm_set1_epi16(static_cast<short>(0xFC00));
    const __m128i lowMark = _mm_set1_epi16(static_cast<short>(0xDC00));
    // A high surrogate followed by a low one is a pair's first half, a low one
    // after a high one its second half; each writes two of the four bytes.
    const __m128i first = _mm_and_si128(_mm_cmpeq_epi16(_mm_and_si128(u, top6), highMark),
                                        _mm_cmpeq_epi16(_mm_and_si128(next, top6), lowMark));
    const __m128i second = _mm_and_si128(_mm_cmpeq_epi16(_mm_and_si128(u, top6), lowMark),
                                         _mm_cmpeq_epi16(_mm_and_si128(prev, top6), highMark));
    const __m128i is2 = _mm_andnot_si128(lt80, lt800);
    const __m128i is3 = _mm_andnot_si128(_mm_or_si128(lt800, surrogate), _mm_set1_epi16(-1));
    // (code point >> 10) of a pair, from its first half alone.
    const __m128i top = _mm_sub_epi16(u, _mm_set1_epi16(static_cast<short>(0xD7C0)));
    __m128i b0 = _mm_and_si128(u, lt80);
    b0 = _mm_or_si128(b0,
                      _mm_and_si128(_mm_or_si128(_mm_set1_epi16(0xC0), _mm_srli_epi16(u, 6)), is2));
    b0 = _mm_or_si128(
        b0, _mm_and_si128(_mm_or_si128(_mm_set1_epi16(0xE0), _mm_srli_epi16(u, 12)), is3));
    b0 = _mm_or_si128(
        b0, _mm_and_si128(_mm_or_si128(_mm_set1_epi16(0xF0), _mm_srli_epi16(top, 8)), first));
    const __m128i third =
        _mm_or_si128(_mm_or_si128(mark, _mm_slli_epi16(_mm_and_si128(prev, _mm_set1_epi16(3)), 4)),
                     _mm_and_si128(_mm_srli_epi16(u, 6), _mm_set1_epi16(0x0F)));
    b0 = _mm_or_si128(b0, _mm_and_si128(third, second));
    __m128i b1 = _mm_and_si128(last6, _mm_or_si128(is2, second));
    b1 = _mm_or_si128(b1, _mm_and_si128(mid6, is3));
    b1 = _mm_or_si128(b1, _mm_and_si128(_mm_or_si128(mark, _mm_and_si128(_mm_srli_epi16(top, 2),
                                                                         _mm_set1_epi16(0x3F))),
                                        first));
    const __m128i b2 = _mm_and_si128(last6, is3);
    // Byte counts: 1, 2 (also for each half of a pair), 3; lone surrogates 0.
    __m128i counts = _mm_and_si128(lt80, _mm_set1_epi16(1));
    counts = _mm_or_si128(
        counts, _mm_and_si128(_mm_or_si128(is2, _mm_or_si128(first, second)), _mm_set1_epi16(2)));
    counts = _mm_or_si128(counts, _mm_and_si128(is3, _mm_set1_epi16(3)));
    used = 8;
    if (_mm_extract_epi16(first, 7) != 0) {
      // A pair that the window would split: leave it to the next one.
      used = 7;
      counts = _mm_insert_epi16(counts, 0, 7);
    }
    StoreUtf8(_mm_or_si128(b0, _mm_slli_epi16(b1, 8)), b2, counts, out, made);
    return true;
  }
};
#endif

}  // namespace internal
}  // namespace ZELT

#endif  // ZELT_BASE_TEXT_INTERNAL_UNICODE_BLOCKS_SSSE3_H
