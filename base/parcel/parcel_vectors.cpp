// SPDX-License-Identifier: Apache-2.0
// parcel_vectors.cpp
//
// Vectors in the parcel's stream: a count, then the elements, padded to 4 bytes. Counts
// read from the stream are compared with the bytes left before anything is allocated.
#include "parcel/parcel.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "internal/checked_copy.h"
#include "internal/utils_log.h"
#include "parcel/internal/parcel_value_io.h"

namespace ZELT {

// ---------------------------------------------------------------------------------------
// Vectors

bool Parcel::ReadVectorCount(size_t maxSize, const char* message, size_t& count) {
  const int32_t n = ReadInt32();
  if (n < 0) {
    return false;
  }
  count = static_cast<size_t>(n);
  // The count of elements is compared with the bytes left, whatever the element width: this
  // bounds the allocation by what the sender actually sent.
  const size_t readable = GetReadableBytes();
  if (count > readable || count > maxSize) {
    UTILS_LOGE(message, count, readable);
    return false;
  }
  return true;
}

bool Parcel::WriteVectorCount(size_t count) {
  if (count > static_cast<size_t>(INT32_MAX)) {
    return false;
  }
  return WriteInt32(static_cast<int32_t>(count));
}

bool Parcel::WriteVectorPadding(size_t bytes) {
  const size_t padSize = PadSize(bytes);
  if (padSize == 0) {
    return true;
  }
  if (!EnsureWritableCapacity(padSize)) {
    return false;
  }
  WritePadBytes(padSize);
  return true;
}

// Elements whose wire form is their memory form are copied in runs as large as the room
// allows; at the end of the room one element goes through the element writer, which grows
// the buffer exactly as writing them one by one would, or fails where that would.
template <typename T>
bool Parcel::WriteRawVector(const std::vector<T>& val) {
  if (!WriteVectorCount(val.size())) {
    return false;
  }
  const T* next = val.data();
  size_t left = val.size();
  while (left != 0) {
    const size_t run = std::min(left, GetWritableBytes() / sizeof(T));
    if (run != 0) {
      // The same stores the element writer makes, one run at a time, into room just
      // measured. They are stores of values like WriteInt32's, not a copy of caller memory,
      // so they skip the checked copy (whose bytewise path at 4-byte offsets would cost ten
      // times the stores).
      const size_t bytes = run * sizeof(T);
      std::memcpy(data_ + writePosition_, next, bytes);
      Advance(bytes);
      next += run;
      left -= run;
      continue;
    }
    if (!WriteValue<T>(*next)) {
      return false;
    }
    ++next;
    --left;
  }
  return WriteVectorPadding(val.size() * sizeof(T));
}

template <typename T>
bool Parcel::ReadRawVector(std::vector<T>* val) {
  size_t count = 0;
  if (!BeginReadVector(val, "Failed to read vector, size = %{public}zu, readAbleSize = %{public}zu",
                       count, T())) {
    return false;
  }
  // The elements that are there in full are taken; a short tail fails as the element read
  // would, with the rest of the vector left as it was.
  const size_t whole = std::min(count, GetReadableBytes() / sizeof(T));
  if (whole != 0) {
    std::memcpy(val->data(), data_ + readPosition_, whole * sizeof(T));
    readPosition_ += whole * sizeof(T);
  }
  if (whole != count) {
    return false;
  }
  SkipBytes(PadSize(count * sizeof(T)));
  return true;
}

bool Parcel::WriteBoolVector(const std::vector<bool>& val) {
  if (!WriteVectorCount(val.size())) {
    return false;
  }
  for (bool v : val) {
    if (!WriteBool(v)) {
      return false;
    }
  }
  return WriteVectorPadding(val.size());
}

bool Parcel::WriteInt8Vector(const std::vector<int8_t>& val) { return WriteRawVector(val); }
bool Parcel::WriteUInt8Vector(const std::vector<uint8_t>& val) { return WriteRawVector(val); }
bool Parcel::WriteInt16Vector(const std::vector<int16_t>& val) {
  return WriteVector(val, &Parcel::WriteInt16);
}
bool Parcel::WriteUInt16Vector(const std::vector<uint16_t>& val) { return WriteRawVector(val); }
bool Parcel::WriteInt32Vector(const std::vector<int32_t>& val) { return WriteRawVector(val); }
bool Parcel::WriteUInt32Vector(const std::vector<uint32_t>& val) { return WriteRawVector(val); }
bool Parcel::WriteInt64Vector(const std::vector<int64_t>& val) { return WriteRawVector(val); }
bool Parcel::WriteUInt64Vector(const std::vector<uint64_t>& val) { return WriteRawVector(val); }
bool Parcel::WriteFloatVector(const std::vector<float>& val) { return WriteRawVector(val); }
bool Parcel::WriteDoubleVector(const std::vector<double>& val) { return WriteRawVector(val); }
bool Parcel::WriteStringVector(const std::vector<std::string>& val) {
  return WriteVector(val, &Parcel::WriteString);
}
bool Parcel::WriteString16Vector(const std::vector<std::u16string>& val) {
  return WriteVector(val, &Parcel::WriteString16);
}

bool Parcel::ReadBoolVector(std::vector<bool>* val) {
  if (val == nullptr) {
    return false;
  }
  size_t count = 0;
  if (!ReadVectorCount(val->max_size(),
                       "Failed to read bool vector, size = %{public}zu, readAbleSize = %{public}zu",
                       count)) {
    return false;
  }
  try {
    val->resize(count, false);
  } catch (...) {
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    (*val)[i] = ReadBool();
  }
  SkipBytes(PadSize(count));
  return true;
}

bool Parcel::ReadInt8Vector(std::vector<int8_t>* val) { return ReadRawVector(val); }
bool Parcel::ReadUInt8Vector(std::vector<uint8_t>* val) { return ReadRawVector(val); }
bool Parcel::ReadInt16Vector(std::vector<int16_t>* val) {
  return ReadVector(val, &Parcel::ReadInt16);
}
bool Parcel::ReadUInt16Vector(std::vector<uint16_t>* val) { return ReadRawVector(val); }
bool Parcel::ReadInt32Vector(std::vector<int32_t>* val) { return ReadRawVector(val); }
bool Parcel::ReadUInt32Vector(std::vector<uint32_t>* val) { return ReadRawVector(val); }
bool Parcel::ReadInt64Vector(std::vector<int64_t>* val) { return ReadRawVector(val); }
bool Parcel::ReadUInt64Vector(std::vector<uint64_t>* val) { return ReadRawVector(val); }
bool Parcel::ReadFloatVector(std::vector<float>* val) { return ReadRawVector(val); }
bool Parcel::ReadDoubleVector(std::vector<double>* val) { return ReadRawVector(val); }

// Strings are read in their value form: an element that cannot be read becomes empty and
// the loop goes on.
template <typename T>
bool Parcel::ReadStringsVector(std::vector<T>* val, const char* message, T (Parcel::*Read)()) {
  size_t count = 0;
  if (!BeginReadVector(val, message, count, T())) {
    return false;
  }
  try {
    for (size_t i = 0; i < count; ++i) {
      (*val)[i] = (this->*Read)();
    }
  } catch (...) {
    return false;
  }
  return true;
}

bool Parcel::ReadStringVector(std::vector<std::string>* val) {
  return ReadStringsVector(
      val, "Failed to read string vector, size = %{public}zu, readAbleSize = %{public}zu",
      static_cast<std::string (Parcel::*)()>(&Parcel::ReadString));
}

bool Parcel::ReadString16Vector(std::vector<std::u16string>* val) {
  return ReadStringsVector(
      val, "Failed to read u16string vector, size = %{public}zu, readAbleSize = %{public}zu",
      static_cast<std::u16string (Parcel::*)()>(&Parcel::ReadString16));
}

}  // namespace ZELT
