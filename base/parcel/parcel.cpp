// parcel.cpp
//
// The buffer, its growth and the layout of every value. Sizes that come from the stream or
// from a caller are compared with what is there before any arithmetic on them, so nothing
// wraps, whatever the width of size_t.
#include "parcel/parcel.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "internal/checked_copy.h"
#include "internal/utils_log.h"

namespace ZELT {

namespace {

// Zero bytes that pad a block of size bytes to a multiple of 4.
inline size_t PadSize(size_t size) { return (4 - (size & 3)) & 3; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Parcelable and allocators

Parcelable::Parcelable() : Parcelable(false) {}

Parcelable::Parcelable(bool asRemote) : asRemote_(asRemote), behaviorFlags_(0) {}

Parcelable::~Parcelable() = default;

void* DefaultAllocator::Realloc(void* data, size_t newSize) { return realloc(data, newSize); }

void* DefaultAllocator::Alloc(size_t size) { return malloc(size); }

void DefaultAllocator::Dealloc(void* data) {
  if (data != nullptr) {
    free(data);
  }
}

// ---------------------------------------------------------------------------------------
// Memory

Parcel::Parcel() : Parcel(nullptr) {}

Parcel::Parcel(Allocator* allocator)
    : allocator_(allocator != nullptr ? allocator : new DefaultAllocator()) {}

Parcel::~Parcel() {
  FlushBuffer();
  delete allocator_;
  allocator_ = nullptr;
}

void Parcel::FlushBuffer() {
  if (data_ != nullptr) {
    allocator_->Dealloc(data_);
    data_ = nullptr;
  }
  // Reset even without a buffer: SetAllocator releases an empty one and leaves the positions,
  // and a write after the flush must start at 0, not after bytes nobody wrote.
  readPosition_ = 0;
  writePosition_ = 0;
  dataSize_ = 0;
  dataCapacity_ = 0;
  if (objectOffsets_ != nullptr) {
    while (!heldObjects_.empty()) {
      heldObjects_.pop_back();
    }
    free(objectOffsets_);
    objectOffsets_ = nullptr;
    offsetsSize_ = 0;
    objectsCapacity_ = 0;
  }
}

bool Parcel::SetAllocator(Allocator* allocator) {
  if (allocator == nullptr || allocator == allocator_) {
    return false;
  }
  if (data_ == nullptr || dataSize_ == 0) {
    // An allocated buffer without data goes back to the allocator it came from: the new one
    // may not be able to release it.
    if (data_ != nullptr) {
      allocator_->Dealloc(data_);
      data_ = nullptr;
      dataCapacity_ = 0;
    }
    delete allocator_;
    allocator_ = allocator;
    return true;
  }
  auto* newData = static_cast<uint8_t*>(allocator->Alloc(dataSize_));
  if (newData == nullptr) {
    UTILS_LOGE("Failed to alloc parcel size, dataSize_ = %{public}zu", dataSize_);
    return false;
  }
  if (!internal::CheckedCopy(newData, dataSize_, data_, dataSize_)) {
    allocator->Dealloc(newData);
    return false;
  }
  allocator_->Dealloc(data_);
  data_ = newData;
  dataCapacity_ = dataSize_;
  delete allocator_;
  allocator_ = allocator;
  return true;
}

size_t Parcel::CalcNewCapacity(size_t minNewCapacity) {
  if (minNewCapacity == GROWTH_THRESHOLD) {
    return GROWTH_THRESHOLD;
  }
  if (minNewCapacity > GROWTH_THRESHOLD) {
    const size_t rounded = minNewCapacity - (minNewCapacity % GROWTH_THRESHOLD);
    // Compared before adding, so that a request near SIZE_MAX cannot wrap.
    if (rounded > maxCapacity_ || maxCapacity_ - rounded < GROWTH_THRESHOLD) {
      return maxCapacity_;
    }
    return rounded + GROWTH_THRESHOLD;
  }
  size_t capacity = MIN_GROWTH_CAPACITY;
  while (capacity < minNewCapacity) {
    capacity *= 2;
  }
  return capacity > maxCapacity_ ? maxCapacity_ : capacity;
}

bool Parcel::EnsureWritableCapacity(size_t desireCapacity) {
  if (!writable_) {
    UTILS_LOGW("this parcel data is alloc by driver, which is can not be writen");
    return false;
  }
  if (GetWritableBytes() >= desireCapacity) {
    return true;
  }
  // A request that cannot be addressed at all saturates, and then fails the limit check.
  const size_t minNewCapacity =
      desireCapacity > SIZE_MAX - writePosition_ ? SIZE_MAX : writePosition_ + desireCapacity;
  const size_t newCapacity = CalcNewCapacity(minNewCapacity);
  if (newCapacity <= dataCapacity_ || newCapacity < minNewCapacity) {
    UTILS_LOGW(
        "Failed to ensure parcel capacity, newCapacity = %{public}zu, dataCapacity_ = "
        "%{public}zu, minNewCapacity = %{public}zu",
        newCapacity, dataCapacity_, minNewCapacity);
    return false;
  }
  void* newData = allocator_->Realloc(data_, newCapacity);
  if (newData == nullptr) {
    UTILS_LOGW(
        "Failed to realloc parcel capacity, newCapacity = %{public}zu, dataCapacity_ = "
        "%{public}zu",
        newCapacity, dataCapacity_);
    return false;
  }
  data_ = static_cast<uint8_t*>(newData);
  dataCapacity_ = newCapacity;
  return true;
}

bool Parcel::SetMaxCapacity(size_t maxCapacity) {
  if (maxCapacity <= maxCapacity_) {
    return false;
  }
  maxCapacity_ = maxCapacity;
  return true;
}

bool Parcel::SetDataCapacity(size_t newCapacity) {
  if (newCapacity <= dataSize_) {
    return false;
  }
  void* newData = allocator_->Realloc(data_, newCapacity);
  if (newData == nullptr) {
    return false;
  }
  data_ = static_cast<uint8_t*>(newData);
  dataCapacity_ = newCapacity;
  return true;
}

bool Parcel::SetDataSize(size_t dataSize) {
  if (dataSize > dataCapacity_) {
    return false;
  }
  dataSize_ = dataSize;
  return true;
}

// ---------------------------------------------------------------------------------------
// Positions

bool Parcel::RewindRead(size_t newPosition) {
  if (newPosition > dataSize_) {
    return false;
  }
  readPosition_ = newPosition;
  return true;
}

bool Parcel::RewindWrite(size_t newPosition) {
  if (newPosition > dataSize_) {
    return false;
  }
  writePosition_ = newPosition;
  dataSize_ = newPosition;
  return true;
}

void Parcel::SkipBytes(size_t bytes) {
  if (GetReadableBytes() >= bytes) {
    readPosition_ += bytes;
  } else if (readPosition_ < dataCapacity_) {
    readPosition_ = dataCapacity_;
  }
}

bool Parcel::ParseFrom(uintptr_t data, size_t size) {
  if (data_ != nullptr) {
    return false;
  }
  // No memory stands behind a null address: reads must never be pointed at it.
  if (data == 0 && size != 0) {
    return false;
  }
  writable_ = false;
  data_ = reinterpret_cast<uint8_t*>(data);
  dataSize_ = size;
  dataCapacity_ = size;
  return true;
}

// ---------------------------------------------------------------------------------------
// Object offsets

bool Parcel::EnsureObjectsCapacity() {
  if (offsetsSize_ < objectsCapacity_) {
    return true;
  }
  const size_t limit = SIZE_MAX / sizeof(uint64_t);
  if (objectsCapacity_ > (limit - 6) / 3 * 2) {
    return false;
  }
  const size_t newCapacity = (objectsCapacity_ * 3 + 6) / 2;
  void* newOffsets = realloc(objectOffsets_, newCapacity * sizeof(uint64_t));
  if (newOffsets == nullptr) {
    return false;
  }
  objectOffsets_ = static_cast<uint64_t*>(newOffsets);
  objectsCapacity_ = newCapacity;
  return true;
}

bool Parcel::WriteObjectOffset(uint64_t offset) {
  if (offset > dataSize_) {
    return false;
  }
  for (size_t i = 0; i < offsetsSize_; ++i) {
    if (objectOffsets_[i] == offset) {
      return false;
    }
  }
  // Without room the offset is refused rather than written past the array.
  if (offsetsSize_ >= objectsCapacity_) {
    return false;
  }
  objectOffsets_[offsetsSize_++] = offset;
  return true;
}

void Parcel::InjectOffsets(uint64_t offsets, size_t offsetSize) {
  if (offsets == 0) {
    return;
  }
  const auto* source = reinterpret_cast<const uint64_t*>(static_cast<uintptr_t>(offsets));
  for (size_t i = 0; i < offsetSize; ++i) {
    if (!EnsureObjectsCapacity()) {
      continue;
    }
    uint64_t offset;
    std::memcpy(&offset, source + i, sizeof(offset));
    (void)WriteObjectOffset(offset);
  }
}

bool Parcel::CheckOffsets() {
  // Compared as "fewer than a record left", so that a read position near SIZE_MAX cannot
  // wrap the sum.
  if (readPosition_ > dataSize_ || dataSize_ - readPosition_ < OBJECT_RECORD_SIZE) {
    const size_t objSize = readPosition_ > SIZE_MAX - OBJECT_RECORD_SIZE
                               ? SIZE_MAX
                               : readPosition_ + OBJECT_RECORD_SIZE;
    UTILS_LOGW(
        "CheckOffsets Invalid obj, obj size overflow. objSize:%{public}zu, "
        "dataSize:%{public}zu",
        objSize, dataSize_);
    return false;
  }
  for (size_t i = 0; i < offsetsSize_; ++i) {
    if (objectOffsets_[i] == readPosition_) {
      return true;
    }
  }
  UTILS_LOGW("CheckOffsets Invalid obj: obj not found.");
  return false;
}

// ---------------------------------------------------------------------------------------
// Fixed-size values

// The buffer pointer and the positions are held in locals around the store: a store
// through uint8_t* may alias the parcel's own fields, and the compiler would otherwise
// reload them after it. Room is checked with one comparison, pos + sizeof(T) against the
// end: a position never passes the largest capacity the parcel has had (writes and reads
// stop at the end, rewinds go back, SkipBytes stops at the capacity), and no buffer reaches
// within a few bytes of the top of the address space, so the sum cannot wrap.
template <typename T>
bool Parcel::WriteValue(T value) {
  const size_t pos = writePosition_;
  const size_t capacity = dataCapacity_;
  if (__builtin_expect(!writable_ || pos + sizeof(T) > capacity, 0)) {
    return GrowAndWriteValue(value);
  }
  uint8_t* data = data_;
  const size_t newSize = dataSize_ + sizeof(T);
  std::memcpy(data + pos, &value, sizeof(T));
  writePosition_ = pos + sizeof(T);
  // The size never claims bytes beyond the buffer (see Advance).
  dataSize_ = newSize > capacity ? capacity : newSize;
  return true;
}

// Kept out of line so that the common path above needs no stack frame.
template <typename T>
__attribute__((noinline)) bool Parcel::GrowAndWriteValue(T value) {
  if (!EnsureWritableCapacity(sizeof(T))) {
    return false;
  }
  return WriteValue(value);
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

bool Parcel::WriteString(const std::string& value) {
  // A length that the word cannot carry would turn into a negative (null-string) marker
  // followed by data: refuse it before anything is written.
  if (value.size() > static_cast<size_t>(INT32_MAX) - 1) {
    return false;
  }
  if (!WriteInt32(static_cast<int32_t>(value.size()))) {
    return false;
  }
  return WriteBufferAddTerminator(value.data(), value.size() + 1, sizeof(char));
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
