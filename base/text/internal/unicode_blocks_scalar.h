// SPDX-License-Identifier: Apache-2.0
// unicode_blocks_scalar.h (internal)
//
// ScalarBlocks: the policy without a block path, one sequence or unit at a time.
#ifndef ZELT_BASE_TEXT_INTERNAL_UNICODE_BLOCKS_SCALAR_H
#define ZELT_BASE_TEXT_INTERNAL_UNICODE_BLOCKS_SCALAR_H

#include <cstddef>

#include "text/internal/unicode_blocks.h"

namespace ZELT {
namespace internal {

struct ScalarBlocks {
  static constexpr size_t UTF8_WIDTH = 0;
  static constexpr size_t UTF16_WIDTH = 0;
  static constexpr bool BULK_UTF16_COUNT = false;
  static constexpr bool BULK_UTF8_COUNT = false;
  static constexpr bool WIDE_PREFIX = false;
  static constexpr bool MIXED_WINDOWS = false;
  static constexpr bool WIDE_RUNS = false;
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

}  // namespace internal
}  // namespace ZELT

#endif  // ZELT_BASE_TEXT_INTERNAL_UNICODE_BLOCKS_SCALAR_H
