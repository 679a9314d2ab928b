// SPDX-License-Identifier: Apache-2.0
// unicode_blocks_word.h (internal)
//
// WordBlocks: plain C++, 8 bytes or 8 units per step through 64-bit words.
#ifndef ZELT_BASE_TEXT_INTERNAL_UNICODE_BLOCKS_WORD_H
#define ZELT_BASE_TEXT_INTERNAL_UNICODE_BLOCKS_WORD_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/internal/unicode_blocks.h"

namespace ZELT {
namespace internal {

struct WordBlocks : SeparateTestAndCopy<WordBlocks> {
  static constexpr size_t UTF8_WIDTH = 8;
  static constexpr size_t UTF16_WIDTH = 8;
  static constexpr bool BULK_UTF16_COUNT = false;
  static constexpr bool BULK_UTF8_COUNT = false;
  static constexpr bool WIDE_PREFIX = false;
  static constexpr bool MIXED_WINDOWS = false;
  static constexpr bool WIDE_RUNS = false;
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

}  // namespace internal
}  // namespace ZELT

#endif  // ZELT_BASE_TEXT_INTERNAL_UNICODE_BLOCKS_WORD_H
