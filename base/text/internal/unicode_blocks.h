// SPDX-License-Identifier: Apache-2.0
// unicode_blocks.h (internal)
//
// What a block policy provides to the conversion loops (unicode_loops.h), the
// helper shared by the policies whose test and copy are separate steps, and the
// plain runs (WidenBlocks, NarrowBlocks) of the policies that have none of their
// own. Each policy lives in a file of its own (unicode_blocks_<name>.h) and holds
// only its processor's primitives. ZELT_TEXT_SSSE3 says whether this target
// compiles the x86 policies chosen at run time (SSSE3, AVX2).
#ifndef ZELT_BASE_TEXT_INTERNAL_UNICODE_BLOCKS_H
#define ZELT_BASE_TEXT_INTERNAL_UNICODE_BLOCKS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define ZELT_TEXT_SSSE3 1
#endif
#endif
#ifndef ZELT_TEXT_SSSE3
#define ZELT_TEXT_SSSE3 0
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
//   WIDE_RUNS: the policy has WidenRun / NarrowRun<stopAtZero>(p, avail, out, room),
//     plain runs of its own, for the loops with windows; the others' runs are
//     WidenBlocks / NarrowBlocks below.
//   MIXED_WINDOWS: the policy converts multi-byte text a window at a time too, with
//     Utf8Window / Utf16Window, and runs the loops that use them through
//     CompiledLoop(f), which compiles them for the windows' processor.
//   Supported(): this CPU can run the policy.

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

// The plain run of a conversion loop: the longest prefix of whole blocks that
// P::TryWiden (TryNarrow) accepts, converted, within avail input and room output.
// Exactly the units (bytes) returned are written.
template <class P, bool noZero>
inline size_t WidenBlocks(const unsigned char* p, size_t avail, char16_t* out, size_t room) {
  if constexpr (P::UTF8_WIDTH == 0) {
    (void)p, (void)avail, (void)out, (void)room;
    return 0;
  } else {
    const size_t limit = avail < room ? avail : room;
    size_t k = 0;
    while (limit - k >= P::UTF8_WIDTH && P::template TryWiden<noZero>(p + k, out + k)) {
      k += P::UTF8_WIDTH;
    }
    return k;
  }
}

template <class P, bool noZero>
inline size_t NarrowBlocks(const char16_t* p, size_t avail, unsigned char* out, size_t room) {
  if constexpr (P::UTF16_WIDTH == 0) {
    (void)p, (void)avail, (void)out, (void)room;
    return 0;
  } else {
    const size_t limit = avail < room ? avail : room;
    size_t k = 0;
    while (limit - k >= P::UTF16_WIDTH && P::template TryNarrow<noZero>(p + k, out + k)) {
      k += P::UTF16_WIDTH;
    }
    return k;
  }
}

}  // namespace internal
}  // namespace ZELT

#endif  // ZELT_BASE_TEXT_INTERNAL_UNICODE_BLOCKS_H
