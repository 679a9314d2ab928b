// SPDX-License-Identifier: Apache-2.0
// unicode_shuffle_tables.h (internal)
//
// The byte-shuffle patterns of the SSSE3 windows (unicode_blocks_ssse3.h), built at
// compile time.
#ifndef ZELT_BASE_TEXT_INTERNAL_UNICODE_SHUFFLE_TABLES_H
#define ZELT_BASE_TEXT_INTERNAL_UNICODE_SHUFFLE_TABLES_H

#include <cstddef>

#include "text/internal/unicode_blocks.h"

namespace ZELT {
namespace internal {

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
#endif

}  // namespace internal
}  // namespace ZELT

#endif  // ZELT_BASE_TEXT_INTERNAL_UNICODE_SHUFFLE_TABLES_H
