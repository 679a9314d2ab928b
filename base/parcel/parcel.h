// SPDX-License-Identifier: Apache-2.0
/// \file parcel.h
///
/// A Parcel is a growable byte buffer with a read position and a write position, used to
/// serialise values for interprocess calls. Its byte layout is a wire format: other processes
/// read what we write, so widths, padding and order never change.
///
///     Parcel p;
///     p.WriteInt32(7);
///     p.WriteString("abc");        // length word 3, bytes 61 62 63 00: 8 bytes
///     int32_t v = p.ReadInt32();   // 7
///     std::string s = p.ReadString();
///
/// Numbers are stored in host byte order; 8-, 16- and 32-bit integers and bools take a
/// 4-byte word unless written with an *Unaligned form. Buffers and strings are padded with
/// zeros to a multiple of 4 bytes. A vector is a 32-bit count, the elements, then padding.
///
/// Memory comes from an Allocator (the system heap by default); a write that would grow the
/// buffer beyond GetMaxCapacity() bytes (200 KiB unless raised) fails. ParseFrom() wraps a
/// received buffer for reading only.
///
/// A Parcel is used by one thread at a time. Reads never touch memory outside the buffer; a
/// failed read returns a zero value, an empty string, null or false.
#ifndef ZELT_BASE_PARCEL_PARCEL_H
#define ZELT_BASE_PARCEL_PARCEL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "refbase/refbase.h"
#include "zelt_export.h"

namespace ZELT {

class Parcel;

/// An object that writes itself into a parcel. asRemote_ objects have the position of their
/// record kept in the parcel's object offsets; with HOLD_BY_PARCEL set the parcel also keeps
/// a strong reference to them until it is flushed or destroyed.
class ZELT_EXPORT Parcelable : public virtual RefBase {
 public:
  /// Flag in behaviorFlags_: the parcel that writes the object keeps it alive.
  static constexpr uint8_t HOLD_BY_PARCEL = 0x10;

  ///@{
  /// A local object (asRemote false) or a remote one; behaviorFlags_ starts at 0.
  Parcelable();
  explicit Parcelable(bool asRemote);
  ///@}
  ~Parcelable() override;

  /// Writes the object's own data; false when that failed (what was written stays).
  virtual bool Marshalling(Parcel& parcel) const = 0;

  /// Whether the parcel records the object's position among its object offsets.
  bool asRemote_;
  /// HOLD_BY_PARCEL or 0.
  uint8_t behaviorFlags_;
};

/// The memory provider of a parcel. The parcel owns its allocator.
class ZELT_EXPORT Allocator {
 public:
  virtual ~Allocator() = default;
  /// Resizes a block (a null data allocates); null on failure, the old block then stays.
  virtual void* Realloc(void* data, size_t newSize) = 0;
  /// A new block of size bytes; null on failure.
  virtual void* Alloc(size_t size) = 0;
  /// Releases a block this allocator gave out (null does nothing).
  virtual void Dealloc(void* data) = 0;
};

/// The system heap: realloc, malloc and free.
class ZELT_EXPORT DefaultAllocator : public Allocator {
 public:
  ///@{
  /// realloc, malloc and free of the system heap.
  void* Realloc(void* data, size_t newSize) override;
  void* Alloc(size_t size) override;
  void Dealloc(void* data) override;
  ///@}
};

/// The serialisation buffer; see parcel.h for its layout and its rules.
class ZELT_EXPORT Parcel {
 public:
  /// The limit of a new parcel's buffer: 200 KiB.
  static constexpr size_t DEFAULT_MAX_CAPACITY = 204800;
  /// Below this capacity growth doubles; above it, it adds this many bytes.
  static constexpr size_t GROWTH_THRESHOLD = 4096;
  /// The smallest buffer growth allocates.
  static constexpr size_t MIN_GROWTH_CAPACITY = 64;
  /// The bytes of one remote object record.
  static constexpr size_t OBJECT_RECORD_SIZE = 24;

  /// An empty, writable parcel over a new DefaultAllocator.
  Parcel();
  /// Takes ownership of allocator; null means a new DefaultAllocator.
  explicit Parcel(Allocator* allocator);
  /// Releases the buffer (through the allocator), the offsets, the held objects and the allocator.
  virtual ~Parcel();
  ///@{
  /// A parcel owns its buffer, allocator and offsets: it is not copied.
  Parcel(const Parcel&) = delete;
  Parcel& operator=(const Parcel&) = delete;
  ///@}

  // ---- Memory ---------------------------------------------------------------------------

  /// Releases the buffer, the offsets and the held objects; the parcel is empty (and stays
  /// writable or read-only as it was, with the same limit and allocator).
  void FlushBuffer();
  /// Moves the data into memory of allocator and takes ownership of it. On false the caller
  /// keeps ownership of allocator.
  bool SetAllocator(Allocator* allocator);
  /// The capacity growth picks for a buffer of at least minNewCapacity bytes (capped at the
  /// limit): doubling from 64 below 4096 bytes, 4096-byte steps above.
  size_t CalcNewCapacity(size_t minNewCapacity);
  /// Makes room for desireCapacity more bytes at the write position; false (and logged) when
  /// the parcel is read-only, the limit is reached or memory is short.
  bool EnsureWritableCapacity(size_t desireCapacity);
  /// Raises the limit; false unless maxCapacity is above the current one.
  bool SetMaxCapacity(size_t maxCapacity);
  /// The current limit of the buffer in bytes.
  size_t GetMaxCapacity() const { return maxCapacity_; }
  /// Resizes the buffer to exactly newCapacity bytes, which must exceed the data size.
  bool SetDataCapacity(size_t newCapacity);
  /// Declares dataSize bytes of data (for a caller that filled the buffer through GetData());
  /// false if that is more than the capacity.
  bool SetDataSize(size_t dataSize);

  // ---- Queries --------------------------------------------------------------------------

  /// The bytes of data written (or declared) so far.
  size_t GetDataSize() const { return dataSize_; }
  /// The bytes the buffer holds now.
  size_t GetDataCapacity() const { return dataCapacity_; }
  /// The buffer's address as an integer (0 without a buffer); cast it back to read the bytes.
  uintptr_t GetData() const { return reinterpret_cast<uintptr_t>(data_); }
  /// Where the next write goes.
  size_t GetWritePosition() const { return writePosition_; }
  /// Where the next read comes from.
  size_t GetReadPosition() const { return readPosition_; }
  /// Bytes left between the write position and the capacity.
  size_t GetWritableBytes() const {
    return writePosition_ < dataCapacity_ ? dataCapacity_ - writePosition_ : 0;
  }
  /// Bytes left between the read position and the data size.
  size_t GetReadableBytes() const {
    return readPosition_ < dataSize_ ? dataSize_ - readPosition_ : 0;
  }
  ///@{
  /// The address of the offsets array (0 when there is none) and its used entries.
  uint64_t GetObjectOffsets() const { return reinterpret_cast<uintptr_t>(objectOffsets_); }
  /// The number of object offsets recorded.
  size_t GetOffsetsSize() const { return offsetsSize_; }
  ///@}

  // ---- Positions ------------------------------------------------------------------------

  /// Moves the read position anywhere up to the data size.
  bool RewindRead(size_t newPosition);
  /// Truncates the data to newPosition bytes (not beyond the data size).
  bool RewindWrite(size_t newPosition);
  /// Skips bytes; when fewer are readable, parks the read position at the capacity so that
  /// every following read finds nothing.
  void SkipBytes(size_t bytes);
  /// Wraps size bytes at data for reading, without copying; the parcel then accepts no write
  /// and hands the memory to its allocator's Dealloc when flushed or destroyed. Refused when
  /// the parcel already has a buffer or data is null with a non-zero size.
  bool ParseFrom(uintptr_t data, size_t size);

  // ---- Object offsets -------------------------------------------------------------------

  /// Makes room for one more offset.
  bool EnsureObjectsCapacity();
  /// Records offset; false if it is beyond the data size, already recorded, or there is no
  /// room (call EnsureObjectsCapacity first).
  bool WriteObjectOffset(uint64_t offset);
  /// Adds each valid, not yet recorded offset of the offsetSize 64-bit values at offsets.
  void InjectOffsets(uint64_t offsets, size_t offsetSize);
  /// Whether a whole object record starts at the read position and is recorded.
  bool CheckOffsets();

  // ---- Values ---------------------------------------------------------------------------
  // Writes return false when the room cannot be had (nothing of the value is written).
  // Value-form reads return 0 / false without moving when the data is short; reference
  // forms return false and leave the output untouched.

  ///@{
  /// Writes the value in a 4-byte word (8 bytes for 64-bit values, doubles and pointers);
  /// false, with nothing written, when the room cannot be had.
  bool WriteBool(bool value);
  bool WriteInt8(int8_t value);
  bool WriteInt16(int16_t value);
  bool WriteInt32(int32_t value);
  bool WriteUint8(uint8_t value);
  bool WriteUint16(uint16_t value);
  bool WriteUint32(uint32_t value);
  bool WriteInt64(int64_t value);
  bool WriteUint64(uint64_t value);
  bool WriteFloat(float value);
  bool WriteDouble(double value);
  bool WritePointer(uintptr_t value);
  ///@}
  ///@{
  /// Writes the value in its own width, without padding; false, with nothing written, when the
  /// room cannot be had.
  bool WriteBoolUnaligned(bool value);
  bool WriteInt8Unaligned(int8_t value);
  bool WriteUint8Unaligned(uint8_t value);
  bool WriteInt16Unaligned(int16_t value);
  bool WriteUint16Unaligned(uint16_t value);
  ///@}

  ///@{
  /// Reads a value written by the Write function of the same type: the value form returns 0 or
  /// false when the data is short, the reference form returns false and leaves value untouched.
  bool ReadBool();
  bool ReadBool(bool& value);
  int8_t ReadInt8();
  bool ReadInt8(int8_t& value);
  int16_t ReadInt16();
  bool ReadInt16(int16_t& value);
  int32_t ReadInt32();
  bool ReadInt32(int32_t& value);
  uint8_t ReadUint8();
  bool ReadUint8(uint8_t& value);
  uint16_t ReadUint16();
  bool ReadUint16(uint16_t& value);
  uint32_t ReadUint32();
  bool ReadUint32(uint32_t& value);
  int64_t ReadInt64();
  bool ReadInt64(int64_t& value);
  uint64_t ReadUint64();
  bool ReadUint64(uint64_t& value);
  float ReadFloat();
  bool ReadFloat(float& value);
  double ReadDouble();
  bool ReadDouble(double& value);
  uintptr_t ReadPointer();
  ///@}
  ///@{
  /// Reads a value written by the Unaligned Write of the same type.
  bool ReadBoolUnaligned();
  bool ReadInt8Unaligned(int8_t& value);
  bool ReadUint8Unaligned(uint8_t& value);
  bool ReadInt16Unaligned(int16_t& value);
  bool ReadUint16Unaligned(uint16_t& value);
  ///@}

  // ---- Buffers and strings --------------------------------------------------------------

  /// Copies size bytes at the write position into room already ensured; never grows.
  bool WriteDataBytes(const void* data, size_t size);
  /// Appends padSize zero bytes into room already ensured; does nothing without room.
  void WritePadBytes(size_t padSize);
  ///@{
  /// The bytes and zero padding to a multiple of 4; no length. False for null or empty data.
  bool WriteBuffer(const void* data, size_t size);
  /// As WriteBuffer.
  bool WriteUnpadBuffer(const void* data, size_t size);
  ///@}
  /// size counts the terminator of typeSize zero bytes that replaces the last typeSize bytes.
  bool WriteBufferAddTerminator(const void* data, size_t size, size_t typeSize);
  /// The characters and their zero byte, padded; no length.
  bool WriteCString(const char* value);
  ///@{
  /// Length word (characters), characters, terminator, padding.
  bool WriteString(const std::string& value);
  /// Length word (units), UTF-16 units, a zero unit, padding.
  bool WriteString16(const std::u16string& value);
  ///@}
  ///@{
  /// len characters from value, which need not be terminated; a null value writes the null
  /// string (length -1).
  bool WriteString8WithLength(const char* value, size_t len);
  /// As WriteString8WithLength, for len UTF-16 units.
  bool WriteString16WithLength(const char16_t* value, size_t len);
  ///@}

  /// Word 0 for null, else word 1 and the object's Marshalling (recorded as a remote object
  /// when asRemote_; that write is undone when it fails).
  bool WriteParcelable(const Parcelable* object);
  /// As WriteParcelable, and sets HOLD_BY_PARCEL on the object.
  bool WriteStrongParcelable(const sptr<Parcelable>& object);
  /// Writes a remote object's record and records its offset (and holds the object when
  /// HOLD_BY_PARCEL is set).
  bool WriteRemoteObject(const Parcelable* object);

  ///@{
  /// Pointers into the buffer, valid until the buffer changes; null when short.
  /// ReadBuffer skips no padding, ReadUnpadBuffer skips the padding of length.
  const uint8_t* ReadBuffer(size_t length);
  const uint8_t* ReadUnpadBuffer(size_t length);
  ///@}
  /// The terminated string at the read position (a pointer into the buffer), or null.
  const char* ReadCString();
  ///@{
  /// A string written by WriteString: empty (or false, with value emptied) when it is not all
  /// there.
  std::string ReadString();
  bool ReadString(std::string& value);
  ///@}
  /// readLength receives the length word: -1 for the null string, n on success.
  std::string ReadString8WithLength(int32_t& readLength);
  ///@{
  /// A string written by WriteString16: empty (or false, with value emptied) when it is not all
  /// there.
  std::u16string ReadString16();
  bool ReadString16(std::u16string& value);
  ///@}
  /// As ReadString8WithLength, for a UTF-16 string.
  std::u16string ReadString16WithLength(int32_t& readLength);

  // ---- Vectors --------------------------------------------------------------------------

  /// Count word, each element through Write, then the padding of the elements' size in
  /// memory. The elements written before a failure stay.
  template <typename T1, typename T2>
  bool WriteVector(const std::vector<T1>& val, bool (Parcel::*Write)(T2));
  /// Count word (an exhausted parcel reads as an empty vector), then each element through
  /// Read. The count is checked against the readable bytes before anything is allocated.
  template <typename T>
  bool ReadVector(std::vector<T>* val, bool (Parcel::*Read)(T&));

  ///@{
  /// Writes the vector through WriteVector with the element type's own Write.
  bool WriteBoolVector(const std::vector<bool>& val);
  bool WriteInt8Vector(const std::vector<int8_t>& val);
  bool WriteUInt8Vector(const std::vector<uint8_t>& val);
  bool WriteInt16Vector(const std::vector<int16_t>& val);
  bool WriteUInt16Vector(const std::vector<uint16_t>& val);
  bool WriteInt32Vector(const std::vector<int32_t>& val);
  bool WriteUInt32Vector(const std::vector<uint32_t>& val);
  bool WriteInt64Vector(const std::vector<int64_t>& val);
  bool WriteUInt64Vector(const std::vector<uint64_t>& val);
  bool WriteFloatVector(const std::vector<float>& val);
  bool WriteDoubleVector(const std::vector<double>& val);
  bool WriteStringVector(const std::vector<std::string>& val);
  bool WriteString16Vector(const std::vector<std::u16string>& val);
  ///@}

  ///@{
  /// Reads a vector written by the Write function of the same type into *val; false for a null val
  /// or a count that cannot be right.
  bool ReadBoolVector(std::vector<bool>* val);
  bool ReadInt8Vector(std::vector<int8_t>* val);
  bool ReadUInt8Vector(std::vector<uint8_t>* val);
  bool ReadInt16Vector(std::vector<int16_t>* val);
  bool ReadUInt16Vector(std::vector<uint16_t>* val);
  bool ReadInt32Vector(std::vector<int32_t>* val);
  bool ReadUInt32Vector(std::vector<uint32_t>* val);
  bool ReadInt64Vector(std::vector<int64_t>* val);
  bool ReadUInt64Vector(std::vector<uint64_t>* val);
  bool ReadFloatVector(std::vector<float>* val);
  bool ReadDoubleVector(std::vector<double>* val);
  bool ReadStringVector(std::vector<std::string>* val);
  bool ReadString16Vector(std::vector<std::u16string>* val);
  ///@}

 private:
  template <typename T>
  bool WriteValue(T value);
  template <typename T>
  bool WriteValueInSteps(T value);
  template <typename T>
  bool ReadValue(T& value);
  template <typename T>
  T ReadValueOr(T fallback);
  template <typename Word, typename Narrow>
  bool ReadNarrow(Narrow& value);
  ///@{
  /// Vectors whose elements are stored as they lie in memory, copied in runs.
  template <typename T>
  bool WriteRawVector(const std::vector<T>& val);
  template <typename T>
  bool ReadRawVector(std::vector<T>* val);
  ///@}
  /// Reads the count word of a vector and checks it; logs the format's message on a count
  /// that cannot be right.
  bool ReadVectorCount(size_t maxSize, const char* message, size_t& count);
  /// The steps every vector read starts with: a non-null output, a count that passes the
  /// checks, the output resized to it (fill for new elements).
  template <typename T>
  bool BeginReadVector(std::vector<T>* val, const char* message, size_t& count, const T& fill);
  /// The count word of a vector write, refused above INT32_MAX elements.
  bool WriteVectorCount(size_t count);
  /// The trailing padding of a vector whose elements take bytes bytes in memory.
  bool WriteVectorPadding(size_t bytes);
  template <typename T>
  bool ReadStringsVector(std::vector<T>* val, const char* message, T (Parcel::*Read)());
  /// Copies into the buffer at the write position (checked copy) and advances.
  bool CopyIn(const void* data, size_t size);
  /// Zero bytes at the write position, into room already there.
  void AppendZeros(size_t size);
  /// Whether size bytes can be written now without growing (false when read-only).
  bool HasRoom(size_t size) const {
    return writable_ && writePosition_ <= dataCapacity_ && dataCapacity_ - writePosition_ >= size;
  }
  /// The body of the length-prefixed string at the read position, checked to be all there
  /// with its terminator of unitSize zero bytes; null when it is not (the position then
  /// stays at the length word, or after it for the null string).
  const uint8_t* PeekString(size_t unitSize, int32_t* readLength, size_t& length);
  /// Moves past the length word, bytes of units and their padding.
  void SkipString(size_t bytes, int32_t* readLength, size_t length);
  bool ReadStringImpl(std::string& value, int32_t* readLength);
  bool ReadString16Impl(std::u16string& value, int32_t* readLength);
  /// Moves the write position and the data size past bytes just written. The size never
  /// claims bytes beyond the buffer, even after SetDataSize moved it ahead of the position.
  void Advance(size_t bytes) {
    writePosition_ += bytes;
    const size_t newSize = dataSize_ + bytes;
    dataSize_ = newSize > dataCapacity_ ? dataCapacity_ : newSize;
  }

  uint8_t* data_ = nullptr;
  size_t readPosition_ = 0;
  size_t writePosition_ = 0;
  size_t dataSize_ = 0;
  size_t dataCapacity_ = 0;
  size_t maxCapacity_ = DEFAULT_MAX_CAPACITY;
  uint64_t* objectOffsets_ = nullptr;
  size_t offsetsSize_ = 0;
  size_t objectsCapacity_ = 0;
  Allocator* allocator_ = nullptr;
  std::vector<sptr<Parcelable>> heldObjects_;
  bool writable_ = true;
};

template <typename T1, typename T2>
bool Parcel::WriteVector(const std::vector<T1>& val, bool (Parcel::*Write)(T2)) {
  if (!WriteVectorCount(val.size())) {
    return false;
  }
  for (const auto& v : val) {
    if (!(this->*Write)(v)) {
      return false;
    }
  }
  // The padding follows the elements' size in memory, not the bytes they took.
  return WriteVectorPadding(val.size() * sizeof(T1));
}

template <typename T>
bool Parcel::BeginReadVector(std::vector<T>* val, const char* message, size_t& count,
                             const T& fill) {
  if (val == nullptr || !ReadVectorCount(val->max_size(), message, count)) {
    return false;
  }
  try {
    val->resize(count, fill);
  } catch (...) {
    return false;
  }
  return true;
}

template <typename T>
bool Parcel::ReadVector(std::vector<T>* val, bool (Parcel::*Read)(T&)) {
  size_t count = 0;
  if (!BeginReadVector(val, "Failed to read vector, size = %{public}zu, readAbleSize = %{public}zu",
                       count, T())) {
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    T element{};
    if (!(this->*Read)(element)) {
      return false;
    }
    (*val)[i] = element;
  }
  SkipBytes((4 - ((count * sizeof(T)) & 3)) & 3);
  return true;
}

}  // namespace ZELT

#endif  // ZELT_BASE_PARCEL_PARCEL_H
