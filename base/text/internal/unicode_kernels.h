// unicode_kernels.h (internal)
//
// The loops behind the UTF-8 / UTF-16 conversions of unicode.h, written once as
// templates over a block policy so that the same rules run with and without a
// fast path:
//
//   ScalarBlocks  no block path: one sequence or unit at a time
//   WordBlocks    plain C++, 8 bytes or 8 units per step through 64-bit words
//   Sse2Blocks    16 bytes or 16 units per step (only where __SSE2__ is defined)
//   Ssse3Blocks   Sse2Blocks plus multi-byte text converted 16 bytes or 8 units
//                 per step with byte shuffles (x86, chosen at run time)
//   Avx2Blocks    Ssse3Blocks with plain runs taken 32 bytes or 32 units per step
//                 (x86, chosen at run time)
//   NeonBlocks    16 bytes or 16 units per step (only where NEON is enabled)
//   FastBlocks    the best of these that the target has
//
// A block step is taken only when every byte (unit) of the block is one the scalar
// rules copy through unchanged, and a window only when its sequences are ones the
// scalar rules convert the same way without looking further, so every policy
// gives exactly the scalar results.
// The tests and fuzzers run each policy against their own reference.
#ifndef ZELT_BASE_TEXT_INTERNAL_UNICODE_KERNELS_H
#define ZELT_BASE_TEXT_INTERNAL_UNICODE_KERNELS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// Compiled for SSSE3 function by function, used only where the CPU has it.
#include <cpuid.h>
#include <immintrin.h>
#include <tmmintrin.h>
#define ZELT_TEXT_SSSE3 1
#endif
#endif
#ifndef ZELT_TEXT_SSSE3
#define ZELT_TEXT_SSSE3 0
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
//   TryWiden<noZero>(p, out), TryNarrow<noZero>(p, out): the test, then the copy
//     only when it passes; true when it did.
//   WIDE_PREFIX: the policy has Utf8PlainPrefix / Utf16AsciiPrefix, which test
//     several blocks per step.
//   BULK_UTF8_COUNT, BULK_UTF16_COUNT: the policy has CountUtf16UnitsBulk /
//     CountUtf8BytesBulk, which count non-ASCII text a block at a time too.
//   MIXED_WINDOWS: the policy converts multi-byte text a window at a time too.
//   Supported(): this CPU can run the policy.

struct ScalarBlocks {
  static constexpr size_t UTF8_WIDTH = 0;
  static constexpr size_t UTF16_WIDTH = 0;
  static constexpr bool BULK_UTF16_COUNT = false;
  static constexpr bool BULK_UTF8_COUNT = false;
  static constexpr bool WIDE_PREFIX = false;
  static constexpr bool MIXED_WINDOWS = false;
  static bool Supported() { return true; }  // on every CPU of the target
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
  template <bool noZero>
  static bool TryWiden(const unsigned char*, char16_t*) {
    return false;
  }
  template <bool noZero>
  static bool TryNarrow(const char16_t*, unsigned char*) {
    return false;
  }
};

// TryWiden / TryNarrow as the test followed by the copy, for policies whose
// test and copy do not share a load.
template <class P>
struct SeparateTestAndCopy {
  template <bool noZero>
  static bool TryWiden(const unsigned char* p, char16_t* out) {
    if (!P::template Utf8Plain<noZero>(p)) {
      return false;
    }
    P::Widen(p, out);
    return true;
  }
  template <bool noZero>
  static bool TryNarrow(const char16_t* p, unsigned char* out) {
    if (!P::template Utf16Ascii<noZero>(p)) {
      return false;
    }
    P::Narrow(p, out);
    return true;
  }
};

struct WordBlocks : SeparateTestAndCopy<WordBlocks> {
  static constexpr size_t UTF8_WIDTH = 8;
  static constexpr size_t UTF16_WIDTH = 8;
  static constexpr bool BULK_UTF16_COUNT = false;
  static constexpr bool BULK_UTF8_COUNT = false;
  static constexpr bool WIDE_PREFIX = false;
  static constexpr bool MIXED_WINDOWS = false;
  static bool Supported() { return true; }  // on every CPU of the target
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

#if ZELT_TEXT_SSSE3
// Shuffle patterns for the SSSE3 windows, built at compile time.
//   packUnits[m]: moves the 16-bit lanes whose bit is set in m to the front, in order.
//   packUtf8[m]: m holds a byte count (0 to 3) for each of four 32-bit lanes, two
//     bits per lane; moves that many leading bytes of each lane to the front.
struct ShuffleTables {
  alignas(16) unsigned char packUnits[256][16];
  alignas(16) unsigned char packUtf8[256][16];
  unsigned char popCount[256];
  unsigned char utf8Bytes[256];  // the total byte count of packUtf8[m]
};

constexpr ShuffleTables MakeShuffleTables() {
  ShuffleTables t{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned k = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      if (((m >> lane) & 1) != 0) {
        t.packUnits[m][2 * k] = static_cast<unsigned char>(2 * lane);
        t.packUnits[m][2 * k + 1] = static_cast<unsigned char>(2 * lane + 1);
        ++k;
      }
    }
    for (unsigned j = 2 * k; j < 16; ++j) {
      t.packUnits[m][j] = 0x80;
    }
    t.popCount[m] = static_cast<unsigned char>(k);
    unsigned b = 0;
    for (unsigned lane = 0; lane < 4; ++lane) {
      for (unsigned j = 0; j < ((m >> (2 * lane)) & 3); ++j) {
        t.packUtf8[m][b++] = static_cast<unsigned char>(4 * lane + j);
      }
    }
    t.utf8Bytes[m] = static_cast<unsigned char>(b);
    for (unsigned j = b; j < 16; ++j) {
      t.packUtf8[m][j] = 0x80;
    }
  }
  return t;
}

inline constexpr ShuffleTables SHUFFLE_TABLES = MakeShuffleTables();

#define ZELT_TEXT_TARGET_SSSE3 [[gnu::target("ssse3")]]
// The windows below, inlined into the loops that use them (compiled for SSSE3 too).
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
// output begins; the loops below say when that is allowed.
struct Ssse3Blocks : Sse2Blocks {
  static constexpr bool MIXED_WINDOWS = true;

  // The plain runs of the window loops: the longest prefix of whole blocks that
  // TryWiden (TryNarrow) accepts, converted, within avail input and room output.
  // Exactly the units (bytes) returned are written.
  template <bool stopAtZero>
  static size_t WidenRun(const unsigned char* p, size_t avail, char16_t* out, size_t room) {
    const size_t limit = avail < room ? avail : room;
    size_t k = 0;
    while (limit - k >= UTF8_WIDTH && TryWiden<stopAtZero>(p + k, out + k)) {
      k += UTF8_WIDTH;
    }
    return k;
  }
  template <bool stopAtZero>
  static size_t NarrowRun(const char16_t* p, size_t avail, unsigned char* out, size_t room) {
    const size_t limit = avail < room ? avail : room;
    size_t k = 0;
    while (limit - k >= UTF16_WIDTH && TryNarrow<stopAtZero>(p + k, out + k)) {
      k += UTF16_WIDTH;
    }
    return k;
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
  ZELT_TEXT_SSSE3_INLINE static bool Utf8Window(const unsigned char* p, char16_t* out, size_t& used,
                                                size_t& made) {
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
  ZELT_TEXT_SSSE3_INLINE static bool Utf16Window(const char16_t* p, unsigned char* out,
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

// Ssse3Blocks with the plain runs of the window loops taken 32 bytes (units) per
// step. The runs are compiled for AVX2 and called, not inlined, from the window
// loops (compiled for SSSE3), so only CPUs with AVX2 ever run them.
struct Avx2Blocks : Ssse3Blocks {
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

  // As Ssse3Blocks::WidenRun, 32 bytes per step.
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
    return k + Ssse3Blocks::WidenRun<stopAtZero>(p + k, avail - k, out + k, room - k);
  }

  // As Ssse3Blocks::NarrowRun, 32 units per step.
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
    return k + Ssse3Blocks::NarrowRun<stopAtZero>(p + k, avail - k, out + k, room - k);
  }
};
#endif

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
struct NeonBlocks : SeparateTestAndCopy<NeonBlocks> {
  static constexpr size_t UTF8_WIDTH = 16;
  static constexpr size_t UTF16_WIDTH = 16;
  static constexpr bool BULK_UTF16_COUNT = false;
  static constexpr bool BULK_UTF8_COUNT = false;
  static constexpr bool WIDE_PREFIX = false;
  static constexpr bool MIXED_WINDOWS = false;
  static bool Supported() { return true; }  // on every CPU of the target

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

// Every block policy this target can run, as the arguments of the type list L (for the
// tests and fuzzers that check each policy against the scalar rules).
template <template <class...> class L>
using AllBlockPolicies = L<ScalarBlocks, WordBlocks
#if defined(__SSE2__)
                           ,
                           Sse2Blocks
#endif
#if ZELT_TEXT_SSSE3
                           ,
                           Ssse3Blocks, Avx2Blocks
#endif
#if defined(__ARM_NEON) || defined(__ARM_NEON__)
                           ,
                           NeonBlocks
#endif
                           >;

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

// The plain prefix of whole blocks (a multiple of the block width), through the
// policy's wider test where it has one.
template <class B>
size_t PlainUtf8Prefix(const unsigned char* p, size_t avail) {
  if constexpr (B::UTF8_WIDTH == 0) {
    return 0;
  } else if constexpr (B::WIDE_PREFIX) {
    return B::Utf8PlainPrefix(p, avail);
  } else {
    size_t k = 0;
    while (avail - k >= B::UTF8_WIDTH && B::template Utf8Plain<false>(p + k)) {
      k += B::UTF8_WIDTH;
    }
    return k;
  }
}

template <class B>
size_t AsciiUtf16Prefix(const char16_t* p, size_t avail) {
  if constexpr (B::UTF16_WIDTH == 0) {
    return 0;
  } else if constexpr (B::WIDE_PREFIX) {
    return B::Utf16AsciiPrefix(p, avail);
  } else {
    size_t k = 0;
    while (avail - k >= B::UTF16_WIDTH && B::template Utf16Ascii<false>(p + k)) {
      k += B::UTF16_WIDTH;
    }
    return k;
  }
}

// ---------------------------------------------------------------------------
// UTF-8 -> UTF-16.

// UTF-16 units for n bytes of UTF-8, or -1 when the last sequence is cut short.
template <class B>
int64_t CountUtf16Units(const unsigned char* s, size_t n) {
  size_t i = 0;
  size_t units = 0;
  while (i < n) {
    if constexpr (B::BULK_UTF8_COUNT) {
      i = B::CountUtf16UnitsBulk(s, i, n, units);
    }
    size_t stop = n;
    if (B::UTF8_WIDTH != 0) {
      const size_t plain = PlainUtf8Prefix<B>(s + i, n - i);
      i += plain;
      units += plain;
      // One block's worth one sequence at a time before trying a block again, so
      // text without long plain runs does not pay for a failed test per sequence.
      stop = (n - i > B::UTF8_WIDTH) ? i + B::UTF8_WIDTH : n;
    }
    while (i < stop) {
      const unsigned char lead = s[i];
      if (lead < 0xC0) {
        i += 1;
      } else if (lead < 0xE0) {
        if (n - i < 2) {
          return -1;
        }
        i += 2;
      } else if (lead < 0xF0) {
        if (n - i < 3) {
          return -1;
        }
        i += 3;
      } else {
        if (n - i < 4) {
          return -1;
        }
        // The value reaches 0x10000 when any of its bits 16 to 20 is set: the
        // lead's low three bits or bits 5 and 4 of the next byte.
        units += ((lead & 0x07) | (s[i + 1] & 0x30)) != 0 ? 1 : 0;
        i += 4;
      }
      ++units;
    }
  }
  return static_cast<int64_t>(units);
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

#if ZELT_TEXT_SSSE3
// A window may store past the units it makes (up to 16 units from where they
// begin), so windows run only while at least this many bytes are left: what
// follows then writes at least 16 more units (a sequence takes at most 4 bytes,
// and a cut-short one at the end at most 3) or fills the room, and so covers
// whatever a window stored past its units.
constexpr size_t UTF8_WINDOW_TAIL = 96;

template <class B, bool stopAtZero>
ZELT_TEXT_TARGET_SSSE3 char16_t* ConvertUtf8ToUtf16Windows(const unsigned char* s, size_t n,
                                                           char16_t* out, size_t cap) {
  size_t i = 0;
  size_t o = 0;
  while (i < n && o < cap) {
    size_t used = 0;
    size_t made = 0;
    // A plain run is tried first and then after each plain window, so that text
    // with short plain stretches does not pay for a failed run per window.
    bool tryRun = true;
    while (n - i >= UTF8_WINDOW_TAIL && cap - o >= 16) {
      if (tryRun) {
        tryRun = false;
        const size_t run = B::template WidenRun<stopAtZero>(s + i, n - i, out + o, cap - o);
        if (run != 0) {
          i += run;
          o += run;
          continue;
        }
      }
      if (!Ssse3Blocks::Utf8Window<stopAtZero>(s + i, out + o, used, made)) {
        break;
      }
      tryRun = used == 16 && made == 16;
      i += used;
      o += made;
    }
    const size_t stop = (n - i > 16) ? i + 16 : n;
    const bool roomy = n - stop >= 3 && cap - o >= stop - i + 3;
    if (roomy ? !Utf8Stretch<false, stopAtZero>(s, i, stop, n, out, o, cap)
              : !Utf8Stretch<true, stopAtZero>(s, i, stop, n, out, o, cap)) {
      return out + o;
    }
  }
  return out + o;
}
#endif

// Converts into at most cap units and returns the end of what was written. A
// sequence cut short at the end of the input ends the conversion (nothing is read
// past n). A pair whose first unit takes the last unit of room leaves that unit
// stored but not counted. With stopAtZero the conversion ends before the first
// U+0000, for callers that keep only what comes before it (units after the
// returned end, within cap, may then have been overwritten).
template <class B, bool stopAtZero>
char16_t* ConvertUtf8ToUtf16(const unsigned char* s, size_t n, char16_t* out, size_t cap) {
#if ZELT_TEXT_SSSE3
  if constexpr (B::MIXED_WINDOWS) {
    return ConvertUtf8ToUtf16Windows<B, stopAtZero>(s, n, out, cap);
  }
#endif
  size_t i = 0;
  size_t o = 0;
  while (i < n && o < cap) {
    size_t stop = n;
    if (B::UTF8_WIDTH != 0) {
      while (n - i >= B::UTF8_WIDTH && cap - o >= B::UTF8_WIDTH &&
             B::template TryWiden<stopAtZero>(s + i, out + o)) {
        i += B::UTF8_WIDTH;
        o += B::UTF8_WIDTH;
      }
      stop = (n - i > B::UTF8_WIDTH) ? i + B::UTF8_WIDTH : n;
    }
    // Without a sequence cut short or the room running out before stop, the
    // stretch needs no checks.
    const bool roomy = n - stop >= 3 && cap - o >= stop - i + 3;
    if (roomy ? !Utf8Stretch<false, stopAtZero>(s, i, stop, n, out, o, cap)
              : !Utf8Stretch<true, stopAtZero>(s, i, stop, n, out, o, cap)) {
      return out + o;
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
  // Per-stretch sums fit in size_t; they join the 64-bit total once per stretch.
  auto scalar = [s, n, &i](size_t stop) {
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
    return stretch;
  };
  if constexpr (B::BULK_UTF16_COUNT) {
    if (n > 1) {
      bytes += scalar(1);  // the bulk count looks one unit back
      i = B::CountUtf8BytesBulk(s, i, n, bytes);
    }
    bytes += scalar(n);
    return bytes;
  }
  while (i < n) {
    size_t stop = n;
    if (B::UTF16_WIDTH != 0) {
      const size_t ascii = AsciiUtf16Prefix<B>(s + i, n - i);
      i += ascii;
      bytes += ascii;
      stop = (n - i > B::UTF16_WIDTH) ? i + B::UTF16_WIDTH : n;
    }
    bytes += scalar(stop);
  }
  return bytes;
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

#if ZELT_TEXT_SSSE3
// Windows store up to 32 bytes from where their output begins, past what they
// make. Into a scratch destination (see ConvertUtf16ToUtf8) that is allowed
// anywhere in the room. Elsewhere a window runs only where the output that
// follows it is sure to overwrite those bytes: with at least 35 bytes of room
// left (a conversion that stops for want of room ends within 3 bytes of its end)
// and at least 32 units that are no surrogates from its start on (each writes at
// least one byte, whatever is next to it). This returns the first unit where no
// window may start: 0 when the text has fewer such units near its end than the
// look back takes in.
inline size_t Utf16WindowLimit(const char16_t* s, size_t n) {
  constexpr size_t NEEDED = 32;
  constexpr size_t LOOK_BACK = 1024;
  size_t found = 0;
  for (size_t k = n; k > 0 && n - k < LOOK_BACK; --k) {
    const char16_t u = s[k - 1];
    if (u < 0xD800 || u > 0xDFFF) {
      if (++found == NEEDED) {
        return k;  // windows may start at k - 1 and before
      }
    }
  }
  return 0;
}

template <class B, bool stopAtZero, bool scratch>
ZELT_TEXT_TARGET_SSSE3 size_t ConvertUtf16ToUtf8Windows(const char16_t* s, size_t n,
                                                        unsigned char* out, size_t room) {
  static_assert(scratch || !stopAtZero, "a stop at U+0000 leaves what a window stored");
  const size_t limit = scratch ? n : Utf16WindowLimit(s, n);
  const size_t minRoom = scratch ? 32 : 35;
  size_t i = 0;
  size_t o = 0;
  while (i < n) {
    size_t used = 0;
    size_t made = 0;
    // The plain run is tried only after a window of one byte per unit, so that
    // text with short ASCII stretches does not pay for a failed run per window.
    bool ascii = true;
    while (i < limit && n - i >= 9 && room - o >= minRoom) {
      if (ascii && n - i >= 16) {
        ascii = false;
        const size_t run = B::template NarrowRun<stopAtZero>(s + i, n - i, out + o, room - o);
        if (run != 0) {
          i += run;
          o += run;
          continue;
        }
      }
      if (!Ssse3Blocks::Utf16Window<stopAtZero>(s + i, out + o, used, made)) {
        break;
      }
      ascii = made == used;
      i += used;
      o += made;
    }
    const size_t stop = (n - i > 16) ? i + 16 : n;
    const bool roomy = n - stop >= 1 && (room - o) / 3 > stop - i;
    if (roomy ? !Utf16Stretch<false, stopAtZero>(s, i, stop, n, out, o, room)
              : !Utf16Stretch<true, stopAtZero>(s, i, stop, n, out, o, room)) {
      return o;
    }
  }
  return o;
}
#endif

// Converts while each code point's bytes fit in room, and returns the bytes
// written (no terminator). Lone surrogates write nothing. With stopAtZero the
// conversion ends before the first U+0000. With scratch the caller allows any
// byte of out[0, room) after the result to be overwritten (a buffer of its own
// whose result it reads by the returned length, or one the result fills).
template <class B, bool stopAtZero, bool scratch = false>
size_t ConvertUtf16ToUtf8(const char16_t* s, size_t n, unsigned char* out, size_t room) {
#if ZELT_TEXT_SSSE3
  if constexpr (B::MIXED_WINDOWS && (scratch || !stopAtZero)) {
    return ConvertUtf16ToUtf8Windows<B, stopAtZero, scratch>(s, n, out, room);
  }
#endif
  size_t i = 0;
  size_t o = 0;
  while (i < n) {
    size_t stop = n;
    if (B::UTF16_WIDTH != 0) {
      while (n - i >= B::UTF16_WIDTH && room - o >= B::UTF16_WIDTH &&
             B::template TryNarrow<stopAtZero>(s + i, out + o)) {
        i += B::UTF16_WIDTH;
        o += B::UTF16_WIDTH;
      }
      stop = (n - i > B::UTF16_WIDTH) ? i + B::UTF16_WIDTH : n;
    }
    // Without the room running out before stop, and with the unit after any
    // unit before stop inside the text, the stretch needs no checks.
    const bool roomy = n - stop >= 1 && (room - o) / 3 > stop - i;
    if (roomy ? !Utf16Stretch<false, stopAtZero>(s, i, stop, n, out, o, room)
              : !Utf16Stretch<true, stopAtZero>(s, i, stop, n, out, o, room)) {
      return o;
    }
  }
  return o;
}

}  // namespace internal
}  // namespace ZELT

#endif  // ZELT_BASE_TEXT_INTERNAL_UNICODE_KERNELS_H
