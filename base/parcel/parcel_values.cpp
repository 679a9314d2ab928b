// SPDX-License-Identifier: Apache-2.0
// parcel_values.cpp
//
// The layout of every value in the parcel's stream: the fixed-size values, raw bytes,
// buffers, strings and parcelable objects. Sizes that come from the stream or from a
// caller are compared with what is there before any arithmetic on them, so nothing
// wraps, whatever the width of size_t.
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
// Fixed-size values

bool Parcel::WriteBool(bool value) { return WriteValue<int32_t>(value ? 1 : 0); }
bool Parcel::WriteInt8(int8_t value) { return WriteValue<int32_t>(value); }
bool Parcel::WriteInt16(int16_t value) { return WriteValue<int32_t>(value); }
bool Parcel::WriteInt32(int32_t value) { return WriteValue<int32_t>(value); }
bool Parcel::WriteUint8(uint8_t value) { return WriteValue<uint32_t>(value); }
bool Parcel::WriteUint16(uint16_t value) { return WriteValue<uint32_t>(value); }
bool Parcel::WriteUint32(uint32_t value) { return WriteValue<uint32_t>(value); }
bool Parcel::WriteInt64(int64_t value) { return WriteValue<int64_t>(value); }
bool Parcel::WriteUint64(uint64_t value) { return WriteValue<uint64_t>(value); }
bool Parcel::WriteFloat(float value) { return WriteValue<float>(value); }
bool Parcel::WriteDouble(double value) { return WriteValue<double>(value); }
bool Parcel::WritePointer(uintptr_t value) {
  return WriteValue<uint64_t>(static_cast<uint64_t>(value));
}
bool Parcel::WriteBoolUnaligned(bool value) {
  return WriteValue<uint8_t>(static_cast<uint8_t>(value ? 1 : 0));
}
bool Parcel::WriteInt8Unaligned(int8_t value) { return WriteValue<int8_t>(value); }
bool Parcel::WriteUint8Unaligned(uint8_t value) { return WriteValue<uint8_t>(value); }
bool Parcel::WriteInt16Unaligned(int16_t value) { return WriteValue<int16_t>(value); }
bool Parcel::WriteUint16Unaligned(uint16_t value) { return WriteValue<uint16_t>(value); }

bool Parcel::ReadBool() { return ReadValueOr<int32_t>(0) != 0; }
bool Parcel::ReadBool(bool& value) {
  int32_t word;
  if (!ReadValue(word)) {
    return false;
  }
  value = word != 0;
  return true;
}

int8_t Parcel::ReadInt8() { return static_cast<int8_t>(ReadValueOr<int32_t>(0)); }
bool Parcel::ReadInt8(int8_t& value) { return ReadNarrow<int32_t>(value); }
int16_t Parcel::ReadInt16() { return static_cast<int16_t>(ReadValueOr<int32_t>(0)); }
bool Parcel::ReadInt16(int16_t& value) { return ReadNarrow<int32_t>(value); }
int32_t Parcel::ReadInt32() { return ReadValueOr<int32_t>(0); }
bool Parcel::ReadInt32(int32_t& value) { return ReadValue(value); }
uint8_t Parcel::ReadUint8() { return static_cast<uint8_t>(ReadValueOr<uint32_t>(0)); }
bool Parcel::ReadUint8(uint8_t& value) { return ReadNarrow<uint32_t>(value); }
uint16_t Parcel::ReadUint16() { return static_cast<uint16_t>(ReadValueOr<uint32_t>(0)); }
bool Parcel::ReadUint16(uint16_t& value) { return ReadNarrow<uint32_t>(value); }
uint32_t Parcel::ReadUint32() { return ReadValueOr<uint32_t>(0); }
bool Parcel::ReadUint32(uint32_t& value) { return ReadValue(value); }
int64_t Parcel::ReadInt64() { return ReadValueOr<int64_t>(0); }
bool Parcel::ReadInt64(int64_t& value) { return ReadValue(value); }
uint64_t Parcel::ReadUint64() { return ReadValueOr<uint64_t>(0); }
bool Parcel::ReadUint64(uint64_t& value) { return ReadValue(value); }
float Parcel::ReadFloat() { return ReadValueOr<float>(0.0f); }
bool Parcel::ReadFloat(float& value) { return ReadValue(value); }
double Parcel::ReadDouble() { return ReadValueOr<double>(0.0); }
bool Parcel::ReadDouble(double& value) { return ReadValue(value); }
uintptr_t Parcel::ReadPointer() { return static_cast<uintptr_t>(ReadValueOr<uint64_t>(0)); }
bool Parcel::ReadBoolUnaligned() { return ReadValueOr<uint8_t>(0) != 0; }
bool Parcel::ReadInt8Unaligned(int8_t& value) { return ReadValue(value); }
bool Parcel::ReadUint8Unaligned(uint8_t& value) { return ReadValue(value); }
bool Parcel::ReadInt16Unaligned(int16_t& value) { return ReadValue(value); }
bool Parcel::ReadUint16Unaligned(uint16_t& value) { return ReadValue(value); }

// ---------------------------------------------------------------------------------------
// Raw steps, buffers and strings

bool Parcel::CopyIn(const void* data, size_t size) {
  if (!internal::CheckedCopy(data_ + writePosition_, GetWritableBytes(), data, size)) {
    return false;
  }
  Advance(size);
  return true;
}

void Parcel::AppendZeros(size_t size) {
  uint8_t* out = data_ + writePosition_;
  // Terminators and padding are a few bytes: stored directly rather than through a call.
  if (size <= 8) {
    for (size_t i = 0; i < size; ++i) {
      out[i] = 0;
    }
  } else {
    std::memset(out, 0, size);
  }
  Advance(size);
}

bool Parcel::WriteDataBytes(const void* data, size_t size) {
  // The raw step never grows the buffer, and never writes into memory wrapped by ParseFrom.
  if (!writable_ || GetWritableBytes() < size) {
    return false;
  }
  if (size == 0) {
    return true;
  }
  if (data == nullptr) {
    return false;
  }
  return CopyIn(data, size);
}

void Parcel::WritePadBytes(size_t padSize) {
  if (!writable_ || padSize == 0 || GetWritableBytes() < padSize) {
    return;
  }
  AppendZeros(padSize);
}

bool Parcel::WriteBuffer(const void* data, size_t size) {
  if (data == nullptr || size == 0) {
    return false;
  }
  if (size > SIZE_MAX - 3) {
    return false;
  }
  const size_t padSize = PadSize(size);
  if (!HasRoom(size + padSize) && !EnsureWritableCapacity(size + padSize)) {
    return false;
  }
  if (!CopyIn(data, size)) {
    return false;
  }
  if (padSize != 0) {
    AppendZeros(padSize);
  }
  return true;
}

bool Parcel::WriteUnpadBuffer(const void* data, size_t size) { return WriteBuffer(data, size); }

bool Parcel::WriteBufferAddTerminator(const void* data, size_t size, size_t typeSize) {
  if (data == nullptr || size < typeSize) {
    return false;
  }
  if (size > SIZE_MAX - 3) {
    return false;
  }
  const size_t padSize = PadSize(size);
  if (!HasRoom(size + padSize) && !EnsureWritableCapacity(size + padSize)) {
    return false;
  }
  const size_t body = size - typeSize;
  if (body != 0 && !CopyIn(data, body)) {
    return false;
  }
  AppendZeros(typeSize + padSize);
  return true;
}

bool Parcel::WriteCString(const char* value) {
  if (value == nullptr) {
    return false;
  }
  return WriteBuffer(value, std::strlen(value) + 1);
}

namespace {

// The general path of WriteString: the length word, then the bytes with their terminator,
// each growing the buffer as it needs. Kept out of line so that the common path needs no
// stack frame for it.
__attribute__((noinline)) bool WriteStringInSteps(Parcel& parcel, const std::string& value) {
  if (!parcel.WriteInt32(static_cast<int32_t>(value.size()))) {
    return false;
  }
  return parcel.WriteBufferAddTerminator(value.data(), value.size() + 1, sizeof(char));
}

}  // namespace

bool Parcel::WriteString(const std::string& value) {
  // A length that the word cannot carry would turn into a negative (null-string) marker
  // followed by data: refuse it before anything is written.
  const size_t size = value.size();
  if (size > static_cast<size_t>(INT32_MAX) - 1) {
    return false;
  }
  // When the whole layout (length word, bytes, terminator, padding) fits, it is written in
  // one go: one room check, one copy and one update of the positions, the same bytes and
  // positions as the general path below, which grows the buffer step by step.
  // (Strings longer than one bounds-checked copy take the general path too, which copies
  // them in pieces.)
  const size_t tail = sizeof(char) + PadSize(size + sizeof(char));
  const size_t total = sizeof(int32_t) + size + tail;
  if (__builtin_expect(size <= RSIZE_MAX_MEM && HasRoom(total), 1)) {
    uint8_t* out = data_ + writePosition_;
    const int32_t length = static_cast<int32_t>(size);
    std::memcpy(out, &length, sizeof(length));
    if (size != 0 && !internal::CheckedCopy(out + sizeof(int32_t),
                                            GetWritableBytes() - sizeof(int32_t), value.data(),
                                            size)) {
      Advance(sizeof(int32_t));  // as the general path leaves it: the length word written
      return false;
    }
    uint8_t* zeros = out + sizeof(int32_t) + size;
    for (size_t i = 0; i < tail; ++i) {
      zeros[i] = 0;
    }
    Advance(total);
    return true;
  }
  return WriteStringInSteps(*this, value);
}

bool Parcel::WriteString16(const std::u16string& value) {
  return WriteString16WithLength(value.data(), value.size());
}

bool Parcel::WriteString8WithLength(const char* value, size_t len) {
  if (!EnsureWritableCapacity(sizeof(int32_t))) {
    return false;
  }
  if (value == nullptr) {
    return WriteInt32(-1);
  }
  if (len > static_cast<size_t>(INT32_MAX) - 1) {
    return false;
  }
  if (!WriteInt32(static_cast<int32_t>(len))) {
    return false;
  }
  return WriteBufferAddTerminator(value, len + 1, sizeof(char));
}

bool Parcel::WriteString16WithLength(const char16_t* value, size_t len) {
  if (value == nullptr) {
    return WriteInt32(-1);
  }
  // (len + 1) * 2 must fit in size_t (it is at most 2^32 bytes on a 32-bit target) and len in
  // the length word.
  if (len > static_cast<size_t>(INT32_MAX) - 1 || len > SIZE_MAX / sizeof(char16_t) - 1) {
    return false;
  }
  if (!WriteInt32(static_cast<int32_t>(len))) {
    return false;
  }
  // The same bytes as a 16-bit string copied from value, without making the copy.
  return WriteBufferAddTerminator(value, (len + 1) * sizeof(char16_t), sizeof(char16_t));
}

bool Parcel::WriteParcelable(const Parcelable* object) {
  if (object == nullptr) {
    return WriteInt32(0);
  }
  const size_t oldWritePosition = writePosition_;
  const size_t oldDataSize = dataSize_;
  const size_t oldOffsetsSize = offsetsSize_;
  const size_t oldHeldSize = heldObjects_.size();
  if (!WriteInt32(1)) {
    return false;
  }
  if (object->asRemote_) {
    if (!WriteRemoteObject(object)) {
      writePosition_ = oldWritePosition;
      dataSize_ = oldDataSize;
      // Records nested in the removed bytes go with them: an offset left behind would mark
      // whatever is written there next as an object record, and a hold would keep an object
      // alive for a record that is gone. Offsets and holds are only ever appended.
      if (offsetsSize_ > oldOffsetsSize) {
        offsetsSize_ = oldOffsetsSize;
      }
      if (heldObjects_.size() > oldHeldSize) {
        heldObjects_.erase(heldObjects_.begin() + static_cast<std::ptrdiff_t>(oldHeldSize),
                           heldObjects_.end());
      }
      return false;
    }
    return true;
  }
  return object->Marshalling(*this);
}

bool Parcel::WriteStrongParcelable(const sptr<Parcelable>& object) {
  if (object == nullptr) {
    return WriteInt32(0);
  }
  object->behaviorFlags_ |= Parcelable::HOLD_BY_PARCEL;
  return WriteParcelable(object.GetRefPtr());
}

bool Parcel::WriteRemoteObject(const Parcelable* object) {
  if (object == nullptr || !object->asRemote_) {
    return false;
  }
  const size_t offset = writePosition_;
  if (!EnsureObjectsCapacity()) {
    return false;
  }
  if (!object->Marshalling(*this)) {
    return false;
  }
  // Objects written by Marshalling may have taken the room made above: make it again, so
  // that the outer record's offset is never dropped. Without memory for it the write fails,
  // as a record without its offset would be refused by the reader.
  if (!EnsureObjectsCapacity()) {
    return false;
  }
  const bool recorded = WriteObjectOffset(offset);
  if ((object->behaviorFlags_ & Parcelable::HOLD_BY_PARCEL) != 0) {
    try {
      heldObjects_.emplace_back(const_cast<Parcelable*>(object));
    } catch (...) {
      // Out of memory for the reference that keeps the object alive: the write fails, and
      // its offset goes with it so that no offset points at a record the caller may drop.
      if (recorded) {
        --offsetsSize_;
      }
      return false;
    }
  }
  return true;
}

const uint8_t* Parcel::ReadBuffer(size_t length) {
  // Even a read of 0 bytes needs a place in the data to point at: there is none without a
  // buffer, nor with the read position beyond the data (parked at the capacity, then the data
  // or the buffer shrunk).
  if (data_ == nullptr || readPosition_ > dataSize_ || GetReadableBytes() < length) {
    return nullptr;
  }
  const uint8_t* result = data_ + readPosition_;
  readPosition_ += length;
  return result;
}

const uint8_t* Parcel::ReadUnpadBuffer(size_t length) {
  const uint8_t* result = ReadBuffer(length);
  if (result != nullptr) {
    SkipBytes(PadSize(length));
  }
  return result;
}

const char* Parcel::ReadCString() {
  const size_t readable = GetReadableBytes();
  if (readable == 0) {
    return nullptr;
  }
  const uint8_t* start = data_ + readPosition_;
  const void* end = std::memchr(start, 0, readable);
  if (end == nullptr) {
    return nullptr;
  }
  const size_t size = static_cast<size_t>(static_cast<const uint8_t*>(end) - start) + 1;
  readPosition_ += size;
  SkipBytes(PadSize(size));
  return reinterpret_cast<const char*>(start);
}

inline const uint8_t* Parcel::PeekString(size_t unitSize, int32_t* readLength, size_t& length) {
  const size_t pos = readPosition_;
  const size_t size = dataSize_;
  if (pos > size || size - pos < sizeof(int32_t)) {
    return nullptr;
  }
  int32_t n;
  std::memcpy(&n, data_ + pos, sizeof(n));
  if (n < 0) {
    // The null string: its length word is consumed.
    readPosition_ = pos + sizeof(int32_t);
    if (readLength != nullptr) {
      *readLength = n;
    }
    return nullptr;
  }
  // n + 1 units must be readable. Compared as n < units left, so nothing is added or
  // multiplied and no length can wrap.
  length = static_cast<size_t>(n);
  const size_t left = size - pos - sizeof(int32_t);
  if (length >= left / unitSize) {
    return nullptr;
  }
  const uint8_t* body = data_ + pos + sizeof(int32_t);
  for (size_t i = 0; i < unitSize; ++i) {
    if (body[length * unitSize + i] != 0) {
      return nullptr;
    }
  }
  return body;
}

inline void Parcel::SkipString(size_t bytes, int32_t* readLength, size_t length) {
  readPosition_ += sizeof(int32_t) + bytes;
  SkipBytes(PadSize(bytes));
  if (readLength != nullptr) {
    *readLength = static_cast<int32_t>(length);
  }
}

inline bool Parcel::ReadStringImpl(std::string& value, int32_t* readLength) {
  size_t length = 0;
  const uint8_t* chars = PeekString(sizeof(char), readLength, length);
  if (chars == nullptr) {
    return false;
  }
  try {
    value.assign(reinterpret_cast<const char*>(chars), length);
  } catch (...) {
    return false;
  }
  SkipString(length + 1, readLength, length);
  return true;
}

inline bool Parcel::ReadString16Impl(std::u16string& value, int32_t* readLength) {
  size_t length = 0;
  const uint8_t* units = PeekString(sizeof(char16_t), readLength, length);
  if (units == nullptr) {
    return false;
  }
  try {
    // Copied bytewise: the units need not be aligned in the buffer.
    value.resize(length);
    if (length != 0) {
      std::memcpy(&value[0], units, length * sizeof(char16_t));
    }
  } catch (...) {
    return false;
  }
  SkipString((length + 1) * sizeof(char16_t), readLength, length);
  return true;
}

std::string Parcel::ReadString() {
  std::string value;  // left empty by a failed read
  (void)ReadStringImpl(value, nullptr);
  return value;
}

bool Parcel::ReadString(std::string& value) {
  if (!ReadStringImpl(value, nullptr)) {
    value.clear();
    return false;
  }
  return true;
}

std::string Parcel::ReadString8WithLength(int32_t& readLength) {
  std::string value;
  (void)ReadStringImpl(value, &readLength);
  return value;
}

std::u16string Parcel::ReadString16() {
  std::u16string value;
  (void)ReadString16Impl(value, nullptr);
  return value;
}

bool Parcel::ReadString16(std::u16string& value) {
  if (!ReadString16Impl(value, nullptr)) {
    value.clear();
    return false;
  }
  return true;
}

std::u16string Parcel::ReadString16WithLength(int32_t& readLength) {
  std::u16string value;
  (void)ReadString16Impl(value, &readLength);
  return value;
}

}  // namespace ZELT
