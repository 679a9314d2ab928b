// SPDX-License-Identifier: Apache-2.0
// unicode_blocks_neon.h (internal)
//
// NeonBlocks: 16 bytes or 16 units per step (only where NEON is enabled).
#ifndef ZELT_BASE_TEXT_INTERNAL_UNICODE_BLOCKS_NEON_H
#define ZELT_BASE_TEXT_INTERNAL_UNICODE_BLOCKS_NEON_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#include <arm_neon.h>
#endif

#include "text/internal/unicode_blocks.h"

namespace ZELT {
namespace internal {

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
// Tests and copies sixteen bytes or units at a time with NEON, keeping no state between calls.
// Each test marks refused lanes with all ones and lets NoneSet reduce them to one answer; the
// inherited TryWiden and TryNarrow run the copy only after its test passes, so the block is loaded
// twice.
struct NeonBlocks : SeparateTestAndCopy<NeonBlocks> {
  static constexpr size_t UTF8_WIDTH = 16;
  static constexpr size_t UTF16_WIDTH = 16;
  static constexpr bool BULK_UTF16_COUNT = false;
  static constexpr bool BULK_UTF8_COUNT = false;
  static constexpr bool WIDE_PREFIX = false;
  static constexpr bool MIXED_WINDOWS = false;
  static constexpr bool WIDE_RUNS = false;
  static bool Supported() { return true; }  // on every CPU of the target

  // ORs the two halves together so that one 64-bit read covers all sixteen bytes: a single 0xFF
  // anywhere makes it nonzero.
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
    // char16_t and uint16_t are distinct types, so the units go through a local array and memcpy
    // rather than a cast pointer.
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
    // Each 16-bit lane is all ones or all zeros (0x7F gives 0, 0x80 gives 0xFFFF), so viewing them
    // as bytes loses nothing.
    return NoneSet(vreinterpretq_u8_u16(bad));
  }
  static void Narrow(const char16_t* p, unsigned char* out) {
    uint16_t tmp[16];
    std::memcpy(tmp, p, sizeof(tmp));
    // vmovn keeps only the low byte, so 0x0141 would silently become 0x41; Utf16Ascii must have
    // accepted the block first.
    vst1q_u8(out, vcombine_u8(vmovn_u16(vld1q_u16(tmp)), vmovn_u16(vld1q_u16(tmp + 8))));
  }
};
#endif

}  // namespace internal
}  // namespace ZELT

#endif  // ZELT_BASE_TEXT_INTERNAL_UNICODE_BLOCKS_NEON_H
