// SPDX-License-Identifier: Apache-2.0
// parcel_value_io.h (internal)
//
// What the value and the vector files of the parcel share: the padding rule and the
// stores and loads of one fixed-size value, defined here so that both inline them.
#ifndef ZELT_BASE_PARCEL_INTERNAL_PARCEL_VALUE_IO_H
#define ZELT_BASE_PARCEL_INTERNAL_PARCEL_VALUE_IO_H

#include <cstddef>
#include <cstring>

#include "parcel/parcel.h"

namespace ZELT {

namespace {

// Zero bytes that pad a block of size bytes to a multiple of 4.
inline size_t PadSize(size_t size) { return (4 - (size & 3)) & 3; }

}  // namespace

// The common case is written with as little as it needs: a writable parcel whose size stands
// at its write position (nothing declared ahead of it with SetDataSize) and has room for the
// value. Position and size then both move to the end of the value, which is the one store the
// clamp of Advance would make too. Every other case takes the general path below, with the same
// results. The position is held in a local around the store: a store through uint8_t* may
// alias the parcel's own fields, and the compiler would otherwise reload them after it. Room is
// checked with one comparison, pos + sizeof(T) against the end: a position never passes the
// largest capacity the parcel has had (writes and reads stop at the end, rewinds go back,
// SkipBytes stops at the capacity), and no buffer reaches within a few bytes of the top of the
// address space, so the sum cannot wrap.
template <typename T>
bool Parcel::WriteValue(T value) {
  const size_t pos = writePosition_;
  const size_t end = pos + sizeof(T);
  if (__builtin_expect(!writable_ || dataSize_ != pos || end > dataCapacity_, 0)) {
    return WriteValueInSteps(value);
  }
  // The value's store between the two field stores keeps the compiler from merging them into
  // one vector store, which takes more instructions to build than it saves.
  dataSize_ = end;
  std::memcpy(data_ + pos, &value, sizeof(T));
  writePosition_ = end;
  return true;
}

// The general path: a read-only parcel (refused with its log line), a buffer to grow, or a
// size that SetDataSize moved away from the write position. Kept out of line so that the
// common path above needs no stack frame.
template <typename T>
__attribute__((noinline)) bool Parcel::WriteValueInSteps(T value) {
  if (!EnsureWritableCapacity(sizeof(T))) {
    return false;
  }
  std::memcpy(data_ + writePosition_, &value, sizeof(T));
  Advance(sizeof(T));
  return true;
}

template <typename T>
bool Parcel::ReadValue(T& value) {
  const size_t pos = readPosition_;
  if (pos + sizeof(T) > dataSize_) {
    return false;
  }
  std::memcpy(&value, data_ + pos, sizeof(T));
  readPosition_ = pos + sizeof(T);
  return true;
}

// The narrow integers travel in a word; they are read back from its low bits.
template <typename Word, typename Narrow>
bool Parcel::ReadNarrow(Narrow& value) {
  Word word;
  if (!ReadValue(word)) {
    return false;
  }
  value = static_cast<Narrow>(word);
  return true;
}

template <typename T>
T Parcel::ReadValueOr(T fallback) {
  T value;
  return ReadValue(value) ? value : fallback;
}

}  // namespace ZELT

#endif  // ZELT_BASE_PARCEL_INTERNAL_PARCEL_VALUE_IO_H
