// SPDX-License-Identifier: Apache-2.0
// unicode_blocks_avx2.h (internal)
//
// Avx2Blocks: Ssse3Blocks with plain runs and bulk counts taken 32 bytes or 32
// units per step (x86, chosen at run time).
#ifndef ZELT_BASE_TEXT_INTERNAL_UNICODE_BLOCKS_AVX2_H
#define ZELT_BASE_TEXT_INTERNAL_UNICODE_BLOCKS_AVX2_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/internal/unicode_blocks.h"
#include "text/internal/unicode_blocks_ssse3.h"

namespace ZELT {
namespace internal {

#if ZELT_TEXT_SSSE3
// Ssse3Blocks with the plain runs of the window loops taken 32 bytes (units) per
// step. The runs are compiled for AVX2 and called, not inlined, from the window
// loops (compiled for SSSE3), so only CPUs with AVX2 ever run them.
struct Avx2Blocks : Ssse3Blocks {
  static constexpr bool WIDE_RUNS = true;

  // The CPU has AVX2 (leaf 7, EBX bit 5) and the system saves the 256-bit
  // registers (OSXSAVE, and XCR0 bits 1 and 2); the answer is kept.
  static bool Supported() {
    static const bool ok = [] {
      unsigned eax = 0;
      unsigned ebx = 0;
      unsigned ecx = 0;
      unsigned edx = 0;
      if (!Ssse3Blocks::Supported() || __get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 ||
          (ecx & bit_OSXSAVE) == 0) {
        return false;
      }
      unsigned xcr0 = 0;
      unsigned xcr0High = 0;
      __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
      if ((xcr0 & 6u) != 6u) {
        return false;
      }
      return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & bit_AVX2) != 0;
    }();
    return ok;
  }

  // Bytes of 0x80 and up that are at least t (t of 0x80 and up), as -1.
  [[gnu::target("avx2"), gnu::always_inline]] static inline __m256i AtLeast256(__m256i v,
                                                                               __m256i t) {
    return _mm256_cmpeq_epi8(_mm256_max_epu8(v, t), v);
  }

  // As Ssse3Blocks::CountUtf16UnitsBulk, two 32-byte vectors per 64-byte step. The
  // bytes one to three before each byte come from the vector before it through
  // a lane swap and a byte shift per 128-bit lane.
  [[gnu::target("avx2")]] static size_t CountUtf16UnitsBulk(const unsigned char* s, size_t i,
                                                            size_t n, size_t& units) {
    const __m256i zero = _mm256_setzero_si256();
    const size_t start = i;
    __m256i prev = zero;  // nothing is pending at start
    while (n - i >= 64) {
      const __m256i v[2] = {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32))};
      if (_mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(v[0], v[1]), prev)) == 0) {
        units += 64;
        i += 64;
        prev = v[1];
        continue;
      }
      __m256i bad = zero;
      __m256i conts = zero;  // per byte lane, at most 2 per step
      __m256i extra = zero;
      for (int k = 0; k < 2; ++k) {
        const __m256i before = _mm256_permute2x128_si256(k == 0 ? prev : v[0], v[k], 0x21);
        const __m256i p1 = _mm256_alignr_epi8(v[k], before, 15);
        const __m256i p2 = _mm256_alignr_epi8(v[k], before, 14);
        const __m256i p3 = _mm256_alignr_epi8(v[k], before, 13);
        const __m256i lead4 = AtLeast256(p1, _mm256_set1_epi8(static_cast<char>(0xF0)));
        const __m256i expected = _mm256_or_si256(
            AtLeast256(p1, _mm256_set1_epi8(static_cast<char>(0xC0))),
            _mm256_or_si256(AtLeast256(p2, _mm256_set1_epi8(static_cast<char>(0xE0))),
                            AtLeast256(p3, _mm256_set1_epi8(static_cast<char>(0xF0)))));
        const __m256i cont = _mm256_cmpgt_epi8(_mm256_set1_epi8(-64), v[k]);
        bad = _mm256_or_si256(bad, _mm256_xor_si256(expected, cont));
        conts = _mm256_sub_epi8(conts, cont);
        const __m256i bits16 = _mm256_or_si256(_mm256_and_si256(p1, _mm256_set1_epi8(7)),
                                               _mm256_and_si256(v[k], _mm256_set1_epi8(0x30)));
        extra = _mm256_sub_epi8(extra, _mm256_andnot_si256(_mm256_cmpeq_epi8(bits16, zero), lead4));
      }
      if (_mm256_movemask_epi8(bad) != 0) {
        break;
      }
      // 64 bytes, less the continuation bytes, plus one per pair.
      const __m256i sum =
          _mm256_sub_epi64(_mm256_sad_epu8(extra, zero), _mm256_sad_epu8(conts, zero));
      const __m128i half =
          _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
      units += static_cast<size_t>(
          64 + _mm_cvtsi128_si64(_mm_add_epi64(half, _mm_unpackhi_epi64(half, half))));
      i += 64;
      prev = v[1];
    }
    return i == start ? i : HandBackPending(s, i, units);
  }

  // The UTF-8 bytes of the sixteen units u, with prev the units one position
  // earlier, per 16-bit lane (as Sse2Blocks::Utf8BytesOf8).
  [[gnu::target("avx2"), gnu::always_inline]] static inline __m256i Utf8BytesOf16(__m256i u,
                                                                                  __m256i prev) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i top6 = _mm256_set1_epi16(static_cast<short>(0xFC00));
    const __m256i highMark = _mm256_set1_epi16(static_cast<short>(0xD800));
    const __m256i below80 = _mm256_cmpeq_epi16(_mm256_subs_epu16(u, _mm256_set1_epi16(0x7F)), zero);
    const __m256i below800 =
        _mm256_cmpeq_epi16(_mm256_subs_epu16(u, _mm256_set1_epi16(0x7FF)), zero);
    const __m256i surrogate = _mm256_cmpeq_epi16(
        _mm256_and_si256(u, _mm256_set1_epi16(static_cast<short>(0xF800))), highMark);
    const __m256i pair =
        _mm256_and_si256(_mm256_cmpeq_epi16(_mm256_and_si256(u, top6),
                                            _mm256_set1_epi16(static_cast<short>(0xDC00))),
                         _mm256_cmpeq_epi16(_mm256_and_si256(prev, top6), highMark));
    const __m256i bmp = _mm256_add_epi16(_mm256_set1_epi16(3), _mm256_add_epi16(below80, below800));
    return _mm256_add_epi16(_mm256_andnot_si256(surrogate, bmp),
                            _mm256_and_si256(pair, _mm256_set1_epi16(4)));
  }

  // As Sse2Blocks::CountUtf8BytesBulk, 32 units per step; the rest goes to it.
  [[gnu::target("avx2")]] static size_t CountUtf8BytesBulk(const char16_t* s, size_t i, size_t n,
                                                           uint64_t& bytes) {
    const __m256i zero = _mm256_setzero_si256();
    while (n - i >= 32) {
      // At most 8 per lane per step: 2048 steps stay below the int16 limit.
      __m256i acc = zero;
      for (size_t steps = 0; n - i >= 32 && steps < 2048; ++steps, i += 32) {
        const __m256i u0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m256i u1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 16));
        const __m256i big = _mm256_subs_epu16(_mm256_or_si256(u0, u1), _mm256_set1_epi16(0x7F));
        if (_mm256_testz_si256(big, big) != 0) {
          // ASCII: no pair can end at its first unit.
          bytes += 32;
          continue;
        }
        acc = _mm256_add_epi16(
            acc,
            Utf8BytesOf16(u0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i - 1))));
        acc = _mm256_add_epi16(
            acc,
            Utf8BytesOf16(u1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 15))));
      }
      const __m256i sums = _mm256_madd_epi16(acc, _mm256_set1_epi16(1));
      const __m128i half =
          _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
      alignas(16) int32_t lanes[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes), half);
      bytes += static_cast<uint64_t>(lanes[0]) + static_cast<uint64_t>(lanes[1]) +
               static_cast<uint64_t>(lanes[2]) + static_cast<uint64_t>(lanes[3]);
    }
    return Sse2Blocks::CountUtf8BytesBulk(s, i, n, bytes);
  }

  // As WidenBlocks, 32 bytes per step.
  template <bool stopAtZero>
  [[gnu::target("avx2")]] static size_t WidenRun(const unsigned char* p, size_t avail,
                                                 char16_t* out, size_t room) {
    const size_t limit = avail < room ? avail : room;
    size_t k = 0;
    for (; limit - k >= 32; k += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
      int bad;
      if (stopAtZero) {
        const __m256i x = _mm256_xor_si256(_mm256_sub_epi8(v, _mm256_set1_epi8(1)),
                                           _mm256_set1_epi8(static_cast<char>(0x80)));
        bad = _mm256_movemask_epi8(_mm256_cmpgt_epi8(x, _mm256_set1_epi8(0x3E)));
      } else {
        bad = _mm256_movemask_epi8(_mm256_and_si256(v, _mm256_add_epi8(v, v)));
      }
      if (bad != 0) {
        break;
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k),
                          _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k + 16),
                          _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
    }
    return k + WidenBlocks<Sse2Blocks, stopAtZero>(p + k, avail - k, out + k, room - k);
  }

  // As NarrowBlocks, 32 units per step.
  template <bool stopAtZero>
  [[gnu::target("avx2")]] static size_t NarrowRun(const char16_t* p, size_t avail,
                                                  unsigned char* out, size_t room) {
    const size_t limit = avail < room ? avail : room;
    size_t k = 0;
    for (; limit - k >= 32; k += 32) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k + 16));
      // Packing saturates units of 0x100 to 0x7FFF to 0xFF and units of 0x8000 and
      // above to 0: exactly the units 1 to 0x7F pack to positive bytes.
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
      bool ok;
      if (stopAtZero) {
        ok = _mm256_movemask_epi8(_mm256_cmpgt_epi8(packed, _mm256_setzero_si256())) == -1;
      } else {
        const __m256i big = _mm256_subs_epu16(_mm256_or_si256(a, b), _mm256_set1_epi16(0x7F));
        ok = _mm256_testz_si256(big, big) != 0;
      }
      if (!ok) {
        break;
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), packed);
    }
    return k + NarrowBlocks<Sse2Blocks, stopAtZero>(p + k, avail - k, out + k, room - k);
  }
};
#endif

}  // namespace internal
}  // namespace ZELT

#endif  // ZELT_BASE_TEXT_INTERNAL_UNICODE_BLOCKS_AVX2_H
