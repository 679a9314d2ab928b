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
//
// Files, one topic each:
//   unicode_blocks.h          what a block policy provides
//   unicode_blocks_<name>.h   one policy each: that processor's primitives only
//   unicode_shuffle_tables.h  the byte-shuffle patterns of the SSSE3 windows
//   unicode_rules.h           the scalar rules: one code point, one stretch
//   unicode_loops.h           the counting and converting loops over a policy
// This file includes them all and names the policies: a new policy is its file and
// its line below.
#ifndef ZELT_BASE_TEXT_INTERNAL_UNICODE_KERNELS_H
#define ZELT_BASE_TEXT_INTERNAL_UNICODE_KERNELS_H

#include "text/internal/unicode_blocks.h"
#include "text/internal/unicode_blocks_scalar.h"
#include "text/internal/unicode_blocks_word.h"
#include "text/internal/unicode_blocks_sse2.h"
#include "text/internal/unicode_blocks_ssse3.h"
#include "text/internal/unicode_blocks_avx2.h"
#include "text/internal/unicode_blocks_neon.h"
#include "text/internal/unicode_loops.h"
#include "text/internal/unicode_rules.h"

namespace ZELT {
namespace internal {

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

}  // namespace internal
}  // namespace ZELT

#endif  // ZELT_BASE_TEXT_INTERNAL_UNICODE_KERNELS_H
