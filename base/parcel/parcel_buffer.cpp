// SPDX-License-Identifier: Apache-2.0
// parcel_buffer.cpp
//
// The parcel's buffer: its allocator, its growth and capacity limits, the read and write
// positions and the object offsets. Sizes that come from the stream or from a caller are
// compared with what is there before any arithmetic on them, so nothing wraps, whatever
// the width of size_t.
#include "parcel/parcel.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "internal/checked_copy.h"
#include "internal/utils_log.h"

namespace ZELT {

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

}  // namespace ZELT
