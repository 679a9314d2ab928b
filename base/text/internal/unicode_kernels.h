// SPDX-License-Identifier: Apache-2.0
// unicode_kernels.h (internal)
//
// The loops behind the UTF-8 / UTF-16 conversions of unicode.h. Each loop (the
// counting pass and the conversion of each direction) is written once, as a template
// over a block policy: what one processor offers to take many bytes or units per step.
// The policies:
//
//   ScalarBlocks  no block path: one sequence or unit at a time
//   WordBlocks    plain C++, 8 bytes or 8 units per step through 64-bit words
//   Sse2Blocks    16 bytes or 16 units per step (only where __SSE2__ is defined)
//   Ssse3Blocks   Sse2Blocks plus multi-byte text converted 16 bytes or 8 units
//                 per step with byte shuffles (x86, chosen at run time)
//   Avx2Blocks    Ssse3Blocks with plain runs taken 32 bytes or 32 units per step
//                 (x86, chosen at run time)
//   NeonBlocks    16 bytes or 16 units per step (only where NEON is enabled)
//
// A block step is taken only when every byte (unit) of the block is one the scalar
// rules copy through unchanged, and a window only when its sequences are ones the
// scalar rules convert the same way without looking further, so every policy
// gives exactly the scalar results. The tests and fuzzers run each policy against
// their own reference.
//
// Files, one topic each:
//   unicode_kernels.h         this overview, the list of policies and the choice
//                             among them at run time
//   unicode_blocks.h          what a block policy provides, and the plain runs of
//                             policies that have none of their own
//   unicode_blocks_<name>.h   one policy each: that processor's primitives only
//   unicode_shuffle_tables.h  the byte-shuffle patterns of the SSSE3 windows
//   unicode_rules.h           the scalar rules: one code point, one stretch
//   unicode_loops.h           the counting and converting loops, one per direction
//                             and pass, with and without windows and a stop at U+0000
//
// A new policy is its file (with the members unicode_blocks.h lists), its include
// below and its entry in AllBlockPolicies, in order of speed.
#ifndef ZELT_BASE_TEXT_INTERNAL_UNICODE_KERNELS_H
#define ZELT_BASE_TEXT_INTERNAL_UNICODE_KERNELS_H

#include <cstddef>
#include <tuple>

#include "text/internal/unicode_blocks.h"
#include "text/internal/unicode_blocks_avx2.h"
#include "text/internal/unicode_blocks_neon.h"
#include "text/internal/unicode_blocks_scalar.h"
#include "text/internal/unicode_blocks_sse2.h"
#include "text/internal/unicode_blocks_ssse3.h"
#include "text/internal/unicode_blocks_word.h"
#include "text/internal/unicode_loops.h"
#include "text/internal/unicode_rules.h"

namespace ZELT {
namespace internal {

// Every block policy this target compiles, slowest first, as the arguments of the type
// list L: the converters run the fastest one this CPU supports (BlockDispatch), the
// tests and fuzzers run each one against the scalar rules.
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

// f(B{}) for the policy B of Bs[0, k] nearest Bs[k] whose Supported() holds on this
// CPU, or Bs[0] when none of the others' does. A policy that every CPU of the target
// runs (its Supported() is a plain true) ends the search once inlined: the slower
// ones after it are never called.
template <size_t k, class... Bs, typename F>
decltype(auto) CallFastestUpTo(F& f) {
  using B = std::tuple_element_t<k, std::tuple<Bs...>>;
  if constexpr (k != 0) {
    if (!B::Supported()) {
      return CallFastestUpTo<k - 1, Bs...>(f);
    }
  }
  return f(B{});
}

// The choice of policy for every public converter alike: WithFastest(f) calls f with a
// value of the fastest of Bs (slowest first) that this CPU supports. Supported() of the
// policies chosen at run time keeps its answer, so the choice costs a load and a test
// per policy tried.
template <class... Bs>
struct BlockDispatch {
  template <typename F>
  static decltype(auto) WithFastest(F&& f) {
    return CallFastestUpTo<sizeof...(Bs) - 1, Bs...>(f);
  }
};
using FastestBlocks = AllBlockPolicies<BlockDispatch>;

}  // namespace internal
}  // namespace ZELT

#endif  // ZELT_BASE_TEXT_INTERNAL_UNICODE_KERNELS_H
