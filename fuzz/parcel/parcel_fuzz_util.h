// SPDX-License-Identifier: Apache-2.0
// parcel_fuzz_util.h
//
// What both parcel fuzz targets share: an allocator over the system heap that fails when
// the input asks it to, sizes that probe the edges of the length checks, and comparisons
// that treat floating-point values as their bits (a NaN written is the same NaN read).
#ifndef ZELT_FUZZ_PARCEL_PARCEL_FUZZ_UTIL_H
#define ZELT_FUZZ_PARCEL_PARCEL_FUZZ_UTIL_H

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "parcel/parcel.h"

namespace ZELT {
namespace fuzz {

// realloc, malloc and free, so that it can release memory a received buffer came in and
// memory of any other such allocator. It refuses a block above its limit, and the call
// that the countdown reaches.
class FlakyAllocator : public Allocator {
 public:
  static constexpr size_t kDefaultLimit = size_t{1} << 20;

  explicit FlakyAllocator(size_t limit = kDefaultLimit) : limit_(limit) {}

  // The calls-th next request fails (1: the next one); 0 makes none fail.
  void FailCall(unsigned calls) { countdown_ = calls; }
  size_t Limit() const { return limit_; }

  void* Realloc(void* data, size_t newSize) override {
    return Refuse(newSize) ? nullptr : realloc(data, newSize);
  }
  void* Alloc(size_t size) override { return Refuse(size) ? nullptr : malloc(size); }
  void Dealloc(void* data) override { free(data); }

 private:
  bool Refuse(size_t size) {
    const bool armed = countdown_ != 0 && --countdown_ == 0;
    return armed || size > limit_ || size == 0;
  }

  size_t limit_;
  unsigned countdown_ = 0;
};

// Sizes around the word, the record and the page, and those near the top of the range,
// where a careless sum would wrap; otherwise a small size.
inline size_t PickSize(FuzzedDataProvider& in) {
  static const size_t kEdges[] = {0,
                                  1,
                                  2,
                                  3,
                                  4,
                                  5,
                                  7,
                                  8,
                                  24,
                                  4096,
                                  static_cast<size_t>(INT32_MAX),
                                  SIZE_MAX / 2,
                                  SIZE_MAX - 3,
                                  SIZE_MAX};
  if (in.ConsumeBool()) {
    return in.PickValueInArray(kEdges);
  }
  return in.ConsumeIntegralInRange<size_t>(0, 512);
}

// The capacity growth picks for at least minNewCapacity bytes under the limit: doubling
// from 64 below 4096 bytes, then the next multiple of 4096 above, never beyond the limit.
inline size_t GrownCapacity(size_t minNewCapacity, size_t maxCapacity) {
  if (minNewCapacity == Parcel::GROWTH_THRESHOLD) {
    return minNewCapacity;
  }
  if (minNewCapacity > Parcel::GROWTH_THRESHOLD) {
    const size_t rounded = minNewCapacity - minNewCapacity % Parcel::GROWTH_THRESHOLD;
    return rounded > maxCapacity || maxCapacity - rounded < Parcel::GROWTH_THRESHOLD
               ? maxCapacity
               : rounded + Parcel::GROWTH_THRESHOLD;
  }
  size_t capacity = Parcel::MIN_GROWTH_CAPACITY;
  while (capacity < minNewCapacity) {
    capacity *= 2;
  }
  return capacity < maxCapacity ? capacity : maxCapacity;
}

// Zero bytes that pad a block of size bytes to a multiple of 4.
inline size_t PadOf(size_t size) { return (4 - (size & 3)) & 3; }

template <typename T>
bool SameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

template <typename T>
bool SameVector(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    const T x = a[i];
    const T y = b[i];
    if (!SameBits(x, y)) {
      return false;
    }
  }
  return true;
}

}  // namespace fuzz
}  // namespace ZELT

#endif  // ZELT_FUZZ_PARCEL_PARCEL_FUZZ_UTIL_H
