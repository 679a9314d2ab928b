// SPDX-License-Identifier: Apache-2.0
// Helpers shared by the parcel tests: the bytes a parcel holds, and a parcel that wraps
// given bytes for reading as a received buffer would be.
#ifndef ZELT_TESTS_BASE_PARCEL_TEST_UTIL_H
#define ZELT_TESTS_BASE_PARCEL_TEST_UTIL_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "parcel/parcel.h"

namespace ZELT {
namespace test {

using Bytes = std::vector<uint8_t>;

inline Bytes DataOf(const Parcel& parcel) {
  const auto* data = reinterpret_cast<const uint8_t*>(parcel.GetData());
  return data == nullptr ? Bytes() : Bytes(data, data + parcel.GetDataSize());
}

// Little-endian 32-bit word, as the target stores it.
inline void PutWord(Bytes& out, uint32_t word) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<uint8_t>(word >> (8 * i)));
  }
}

// A read-only parcel over a heap copy of bytes; the parcel frees it. The copy has exactly
// the given size, so that AddressSanitizer sees any read beyond it.
inline bool WrapBytes(Parcel& parcel, const Bytes& bytes) {
  if (bytes.empty()) {
    return parcel.ParseFrom(0, 0);
  }
  void* copy = malloc(bytes.size());
  std::memcpy(copy, bytes.data(), bytes.size());
  if (!parcel.ParseFrom(reinterpret_cast<uintptr_t>(copy), bytes.size())) {
    free(copy);
    return false;
  }
  return true;
}

}  // namespace test
}  // namespace ZELT

#endif  // ZELT_TESTS_BASE_PARCEL_TEST_UTIL_H
