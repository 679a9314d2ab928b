// SPDX-License-Identifier: Apache-2.0
// Reads that another process chooses: the input is a script of operations followed by the
// bytes of a received parcel. A model keeps the read and write positions, the size, the
// capacity, the bytes that must be in the buffer and the recorded offsets by the rules of
// the format, and says what each read must return and what a failed read must leave: the
// position, and the output where the reader promises to leave it untouched or cleared.
// Received bytes live in exact-size heap copies, so AddressSanitizer sees any read past
// them, and no write may change them.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "fuzz_support.h"
#include "parcel/parcel.h"
#include "parcel_fuzz_util.h"

namespace {

using ZELT::Parcel;
using ZELT::fuzz::FlakyAllocator;
using ZELT::fuzz::PadOf;
using ZELT::fuzz::PickSize;
using ZELT::fuzz::SameBits;
using ZELT::fuzz::SameVector;

// An object whose record is one word; used only to see that writes are refused.
class OneWordObject : public ZELT::Parcelable {
 public:
  OneWordObject() : Parcelable(true) {}
  bool Marshalling(Parcel& parcel) const override { return parcel.WriteInt32(7); }
};

// A length-prefixed string at the read position, as the format defines it.
enum class StringForm { kShort, kNull, kBad, kWhole };

struct Model {
  size_t pos = 0;
  size_t wpos = 0;
  size_t size = 0;
  size_t cap = 0;
  size_t maxCapacity = Parcel::DEFAULT_MAX_CAPACITY;
  std::vector<uint8_t> known;  // a prefix of the buffer whose bytes are known
  std::vector<uint64_t> offsets;

  size_t Readable() const { return pos < size ? size - pos : 0; }
  // The SkipBytes rule: past the bytes if they are there, else parked at the capacity.
  void Skip(size_t bytes) {
    if (Readable() >= bytes) {
      pos += bytes;
    } else if (pos < cap) {
      pos = cap;
    }
  }
};

class Harness {
 public:
  Harness(FuzzedDataProvider& ops, std::vector<uint8_t> payload)
      : ops_(ops), payload_(std::move(payload)), parcel_(allocator_ = new FlakyAllocator()) {}

  void Run() {
    // Even an empty received buffer makes the parcel read-only.
    CHECK(Adopt(payload_));
    while (ops_.remaining_bytes() != 0) {
      Step();
      CheckState();
    }
    CheckBytes();
  }

 private:
  const uint8_t* At(size_t offset) const {
    // Integer arithmetic: the buffer may be null while the read position is not 0.
    return reinterpret_cast<const uint8_t*>(parcel_.GetData() + offset);
  }
  template <typename W>
  W Peek() const {
    W w;
    std::memcpy(&w, At(m_.pos), sizeof(W));
    return w;
  }

  void CheckState() const {
    CHECK(parcel_.GetReadPosition() == m_.pos);
    CHECK(parcel_.GetWritePosition() == m_.wpos);
    CHECK(parcel_.GetDataSize() == m_.size);
    CHECK(parcel_.GetDataCapacity() == m_.cap);
    CHECK(parcel_.GetMaxCapacity() == m_.maxCapacity);
    CHECK(parcel_.GetReadableBytes() == m_.Readable());
    CHECK(parcel_.GetWritableBytes() == (m_.wpos < m_.cap ? m_.cap - m_.wpos : 0));
    CHECK(parcel_.GetOffsetsSize() == m_.offsets.size());
    if (!m_.offsets.empty()) {
      const auto* recorded =
          reinterpret_cast<const uint64_t*>(static_cast<uintptr_t>(parcel_.GetObjectOffsets()));
      CHECK(std::equal(m_.offsets.begin(), m_.offsets.end(), recorded));
    }
  }

  void CheckBytes() const {
    CHECK(m_.known.size() <= m_.cap);
    if (!m_.known.empty()) {
      CHECK(std::memcmp(At(0), m_.known.data(), m_.known.size()) == 0);
    }
  }

  // ParseFrom over an exact-size heap copy of bytes; the parcel frees it.
  bool Adopt(const std::vector<uint8_t>& bytes) {
    void* copy = bytes.empty() ? nullptr : malloc(bytes.size());
    if (copy != nullptr) {
      std::memcpy(copy, bytes.data(), bytes.size());
    }
    const bool hadBuffer = parcel_.GetData() != 0;
    const bool ok = parcel_.ParseFrom(reinterpret_cast<uintptr_t>(copy), bytes.size());
    CHECK(ok == !hadBuffer);
    if (!ok) {
      free(copy);
      return false;
    }
    m_.size = m_.cap = bytes.size();
    m_.known = bytes;
    return true;
  }

  // ---- Values ---------------------------------------------------------------------------

  // The value form: the value of the W at the position, or R() without moving when short.
  template <typename W, typename R>
  void ValueRead(R (Parcel::*read)(), R (*expect)(W)) {
    const bool there = m_.Readable() >= sizeof(W);
    const R want = there ? expect(Peek<W>()) : R();
    const R got = (parcel_.*read)();
    CHECK(SameBits(got, want));
    if (there) {
      m_.pos += sizeof(W);
    }
  }

  // The reference form: false, output and position untouched, when short.
  template <typename W, typename R>
  void RefRead(bool (Parcel::*read)(R&), R (*expect)(W)) {
    const R sentinel = Sentinel<R>();
    const bool there = m_.Readable() >= sizeof(W);
    const R want = there ? expect(Peek<W>()) : sentinel;
    R got = sentinel;
    CHECK((parcel_.*read)(got) == there);
    CHECK(SameBits(got, want));
    if (there) {
      m_.pos += sizeof(W);
    }
  }

  // A value no read gives unless it was in the data.
  template <typename R>
  static R Sentinel() {
    if constexpr (std::is_same<R, bool>::value) {
      return true;
    } else {
      R r;
      std::memset(&r, 0x5A, sizeof(R));
      return r;
    }
  }
  template <typename T>
  static T Same(T w) {
    return w;
  }
  template <typename W, typename T>
  static T Narrow(W w) {
    return static_cast<T>(w);
  }
  template <typename W>
  static bool NonZero(W w) {
    return w != 0;
  }

  void ReadValue(int which) {
    switch (which) {
      case 0:
        return ValueRead<int32_t, bool>(&Parcel::ReadBool, &NonZero<int32_t>);
      case 1:
        return RefRead<int32_t, bool>(&Parcel::ReadBool, &NonZero<int32_t>);
      case 2:
        return ValueRead<int32_t, int8_t>(&Parcel::ReadInt8, &Narrow<int32_t, int8_t>);
      case 3:
        return RefRead<int32_t, int8_t>(&Parcel::ReadInt8, &Narrow<int32_t, int8_t>);
      case 4:
        return ValueRead<int32_t, int16_t>(&Parcel::ReadInt16, &Narrow<int32_t, int16_t>);
      case 5:
        return RefRead<int32_t, int16_t>(&Parcel::ReadInt16, &Narrow<int32_t, int16_t>);
      case 6:
        return ValueRead<int32_t, int32_t>(&Parcel::ReadInt32, &Same<int32_t>);
      case 7:
        return RefRead<int32_t, int32_t>(&Parcel::ReadInt32, &Same<int32_t>);
      case 8:
        return ValueRead<uint32_t, uint8_t>(&Parcel::ReadUint8, &Narrow<uint32_t, uint8_t>);
      case 9:
        return RefRead<uint32_t, uint8_t>(&Parcel::ReadUint8, &Narrow<uint32_t, uint8_t>);
      case 10:
        return ValueRead<uint32_t, uint16_t>(&Parcel::ReadUint16, &Narrow<uint32_t, uint16_t>);
      case 11:
        return RefRead<uint32_t, uint16_t>(&Parcel::ReadUint16, &Narrow<uint32_t, uint16_t>);
      case 12:
        return ValueRead<uint32_t, uint32_t>(&Parcel::ReadUint32, &Same<uint32_t>);
      case 13:
        return RefRead<uint32_t, uint32_t>(&Parcel::ReadUint32, &Same<uint32_t>);
      case 14:
        return ValueRead<int64_t, int64_t>(&Parcel::ReadInt64, &Same<int64_t>);
      case 15:
        return RefRead<int64_t, int64_t>(&Parcel::ReadInt64, &Same<int64_t>);
      case 16:
        return ValueRead<uint64_t, uint64_t>(&Parcel::ReadUint64, &Same<uint64_t>);
      case 17:
        return RefRead<uint64_t, uint64_t>(&Parcel::ReadUint64, &Same<uint64_t>);
      case 18:
        return ValueRead<float, float>(&Parcel::ReadFloat, &Same<float>);
      case 19:
        return RefRead<float, float>(&Parcel::ReadFloat, &Same<float>);
      case 20:
        return ValueRead<double, double>(&Parcel::ReadDouble, &Same<double>);
      case 21:
        return RefRead<double, double>(&Parcel::ReadDouble, &Same<double>);
      case 22:
        return ValueRead<uint64_t, uintptr_t>(&Parcel::ReadPointer, &Narrow<uint64_t, uintptr_t>);
      case 23:
        return ValueRead<uint8_t, bool>(&Parcel::ReadBoolUnaligned, &NonZero<uint8_t>);
      case 24:
        return RefRead<int8_t, int8_t>(&Parcel::ReadInt8Unaligned, &Same<int8_t>);
      case 25:
        return RefRead<uint8_t, uint8_t>(&Parcel::ReadUint8Unaligned, &Same<uint8_t>);
      case 26:
        return RefRead<int16_t, int16_t>(&Parcel::ReadInt16Unaligned, &Same<int16_t>);
      default:
        return RefRead<uint16_t, uint16_t>(&Parcel::ReadUint16Unaligned, &Same<uint16_t>);
    }
  }

  // ---- Buffers and strings --------------------------------------------------------------

  void ReadBuffers(int which) {
    if (which == 2) {
      const size_t readable = m_.Readable();
      const void* zero = readable == 0 ? nullptr : std::memchr(At(m_.pos), 0, readable);
      const char* got = parcel_.ReadCString();
      if (zero == nullptr) {
        CHECK(got == nullptr);
        return;
      }
      const size_t bytes = static_cast<size_t>(static_cast<const uint8_t*>(zero) - At(m_.pos)) + 1;
      CHECK(got == reinterpret_cast<const char*>(At(m_.pos)));
      m_.pos += bytes;
      m_.Skip(PadOf(bytes));
      return;
    }
    const size_t length = PickSize(ops_);
    // Even 0 bytes need a place in the data: a buffer, and the read position within the data.
    const bool there = m_.Readable() >= length && parcel_.GetData() != 0 && m_.pos <= m_.size;
    const uint8_t* want = there ? At(m_.pos) : nullptr;
    const uint8_t* got = which == 0 ? parcel_.ReadBuffer(length) : parcel_.ReadUnpadBuffer(length);
    CHECK(got == want);
    if (!there) {
      return;
    }
    if (length != 0) {
      volatile uint8_t last = got[length - 1];
      (void)last;
    }
    m_.pos += length;
    if (which == 1) {
      m_.Skip(PadOf(length));
    }
  }

  // What the string at the read position is, and its length and characters when whole.
  StringForm PeekString(size_t unit, int32_t& word, const uint8_t*& body) const {
    if (m_.Readable() < sizeof(int32_t)) {
      return StringForm::kShort;
    }
    word = Peek<int32_t>();
    if (word < 0) {
      return StringForm::kNull;
    }
    const uint64_t bytes = (static_cast<uint64_t>(word) + 1) * unit;
    if (bytes > m_.Readable() - sizeof(int32_t)) {
      return StringForm::kBad;
    }
    body = At(m_.pos + sizeof(int32_t));
    for (size_t i = 0; i < unit; ++i) {
      if (body[static_cast<size_t>(word) * unit + i] != 0) {
        return StringForm::kBad;
      }
    }
    return StringForm::kWhole;
  }

  // Moves the model as a string read does: past a whole string and its padding, past the
  // word of the null string, nowhere otherwise.
  void PassString(StringForm form, size_t unit, int32_t word) {
    if (form == StringForm::kNull) {
      m_.pos += sizeof(int32_t);
    } else if (form == StringForm::kWhole) {
      const size_t bytes = (static_cast<size_t>(word) + 1) * unit;
      m_.pos += sizeof(int32_t) + bytes;
      m_.Skip(PadOf(bytes));
    }
  }

  template <typename S>
  S ExpectString(size_t unit, StringForm& form, int32_t& word) {
    const uint8_t* body = nullptr;
    word = 0;
    form = PeekString(unit, word, body);
    S want;
    if (form == StringForm::kWhole) {
      want.resize(static_cast<size_t>(word));
      if (word != 0) {
        std::memcpy(&want[0], body, static_cast<size_t>(word) * unit);
      }
    }
    return want;
  }

  // The three forms of a string read: by value, by reference (cleared on every failure) and
  // with the length (the word of a null string, the length of a whole one, else untouched).
  template <typename S>
  void ReadStrings(int which, S (Parcel::*byValue)(), bool (Parcel::*byRef)(S&),
                   S (Parcel::*withLength)(int32_t&)) {
    const size_t unit = sizeof(typename S::value_type);
    StringForm form;
    int32_t word;
    const S want = ExpectString<S>(unit, form, word);
    const bool whole = form == StringForm::kWhole;
    if (which == 0) {
      CHECK((parcel_.*byValue)() == want);
    } else if (which == 1) {
      S got(3, static_cast<typename S::value_type>('s'));
      CHECK((parcel_.*byRef)(got) == whole);
      CHECK(got == want);
    } else {
      int32_t length = 12345;
      CHECK((parcel_.*withLength)(length) == want);
      const bool stored = form == StringForm::kNull || whole;
      CHECK(length == (stored ? word : 12345));
    }
    PassString(form, unit, word);
  }

  // ---- Vectors --------------------------------------------------------------------------

  // Reads the count word as the vector readers do. False: the read fails here (count word
  // consumed). An exhausted parcel reads as an empty vector, which is a success.
  bool VectorCount(size_t& count, bool& exhausted) {
    exhausted = m_.Readable() < sizeof(int32_t);
    if (exhausted) {
      count = 0;
      return true;
    }
    const int32_t n = Peek<int32_t>();
    m_.pos += sizeof(int32_t);
    if (n < 0 || static_cast<size_t>(n) > m_.Readable()) {
      return false;
    }
    count = static_cast<size_t>(n);
    return true;
  }

  template <typename T>
  std::vector<T> Prefill() {
    std::vector<T> v(ops_.ConsumeIntegralInRange<size_t>(0, 4));
    for (auto& e : v) {
      std::memset(&e, 0x5A, sizeof(T));
    }
    return v;
  }

  // The numeric vectors: count, each element through the reference read of W (the first
  // failure ends the read, the vector keeping its new size), padding of count * sizeof(T).
  template <typename T, typename W>
  void ReadNumbers(bool (Parcel::*read)(std::vector<T>*), T (*expect)(W)) {
    if (ops_.ConsumeBool()) {
      CHECK(!(parcel_.*read)(nullptr));  // nothing consumed
      return;
    }
    std::vector<T> got = Prefill<T>();
    std::vector<T> want = got;
    size_t count;
    bool exhausted;
    bool ok = VectorCount(count, exhausted);
    if (ok) {
      want.resize(count);
      for (size_t i = 0; i < count && ok; ++i) {
        ok = m_.Readable() >= sizeof(W);
        if (ok) {
          want[i] = expect(Peek<W>());
          m_.pos += sizeof(W);
        }
      }
      if (ok && !exhausted) {
        m_.Skip(PadOf(count * sizeof(T)));
      }
    }
    CHECK((parcel_.*read)(&got) == ok);
    CHECK(SameVector(got, want));
  }

  void ReadBools() {
    if (ops_.ConsumeBool()) {
      CHECK(!parcel_.ReadBoolVector(nullptr));
      return;
    }
    std::vector<bool> got(ops_.ConsumeIntegralInRange<size_t>(0, 4), true);
    std::vector<bool> want = got;
    size_t count;
    bool exhausted;
    const bool ok = VectorCount(count, exhausted);
    if (ok) {
      want.resize(count, false);
      // Elements are read in the value form: missing ones are false, and the read goes on.
      for (size_t i = 0; i < count; ++i) {
        const bool there = m_.Readable() >= sizeof(int32_t);
        want[i] = there && Peek<int32_t>() != 0;
        if (there) {
          m_.pos += sizeof(int32_t);
        }
      }
      if (!exhausted) {
        m_.Skip(PadOf(count));
      }
    }
    CHECK(parcel_.ReadBoolVector(&got) == ok);
    CHECK(got == want);
  }

  // String vectors: each element in the value form (a malformed one is empty and the read
  // goes on), no padding.
  template <typename S>
  void ReadStringVector(bool (Parcel::*read)(std::vector<S>*)) {
    if (ops_.ConsumeBool()) {
      CHECK(!(parcel_.*read)(nullptr));
      return;
    }
    std::vector<S> got(ops_.ConsumeIntegralInRange<size_t>(0, 4),
                       S(2, static_cast<typename S::value_type>('v')));
    std::vector<S> want = got;
    size_t count;
    bool exhausted;
    const bool ok = VectorCount(count, exhausted);
    if (ok) {
      want.resize(count);
      const size_t unit = sizeof(typename S::value_type);
      for (size_t i = 0; i < count; ++i) {
        StringForm form;
        int32_t word;
        want[i] = ExpectString<S>(unit, form, word);
        PassString(form, unit, word);
      }
    }
    CHECK((parcel_.*read)(&got) == ok);
    CHECK(got == want);
  }

  void ReadVector(int which) {
    switch (which) {
      case 0:
        return ReadBools();
      case 1:
        return ReadNumbers<int8_t, int8_t>(&Parcel::ReadInt8Vector, &Same<int8_t>);
      case 2:
        return ReadNumbers<uint8_t, uint8_t>(&Parcel::ReadUInt8Vector, &Same<uint8_t>);
      case 3:
        // 16-bit signed elements travel in a word each.
        return ReadNumbers<int16_t, int32_t>(&Parcel::ReadInt16Vector, &Narrow<int32_t, int16_t>);
      case 4:
        return ReadNumbers<uint16_t, uint16_t>(&Parcel::ReadUInt16Vector, &Same<uint16_t>);
      case 5:
        return ReadNumbers<int32_t, int32_t>(&Parcel::ReadInt32Vector, &Same<int32_t>);
      case 6:
        return ReadNumbers<uint32_t, uint32_t>(&Parcel::ReadUInt32Vector, &Same<uint32_t>);
      case 7:
        return ReadNumbers<int64_t, int64_t>(&Parcel::ReadInt64Vector, &Same<int64_t>);
      case 8:
        return ReadNumbers<uint64_t, uint64_t>(&Parcel::ReadUInt64Vector, &Same<uint64_t>);
      case 9:
        return ReadNumbers<float, float>(&Parcel::ReadFloatVector, &Same<float>);
      case 10:
        return ReadNumbers<double, double>(&Parcel::ReadDoubleVector, &Same<double>);
      case 11:
        return ReadStringVector<std::string>(&Parcel::ReadStringVector);
      default:
        return ReadStringVector<std::u16string>(&Parcel::ReadString16Vector);
    }
  }

  // ---- Buffer, positions and allocator --------------------------------------------------

  void ChangeBuffer(int which) {
    switch (which) {
      case 0: {
        const size_t to = PickSize(ops_);
        const bool ok = to <= m_.size;
        CHECK(parcel_.RewindRead(to) == ok);
        if (ok) {
          m_.pos = to;
        }
        return;
      }
      case 1: {
        const size_t bytes = PickSize(ops_);
        parcel_.SkipBytes(bytes);
        m_.Skip(bytes);
        return;
      }
      case 2: {
        const size_t to = PickSize(ops_);
        const bool ok = to <= m_.cap;
        CHECK(parcel_.SetDataSize(to) == ok);
        if (ok) {
          m_.size = to;
        }
        return;
      }
      case 3: {
        // Truncates even a read-only parcel's data; it writes nothing.
        const size_t to = PickSize(ops_);
        const bool ok = to <= m_.size;
        CHECK(parcel_.RewindWrite(to) == ok);
        if (ok) {
          m_.wpos = m_.size = to;
        }
        return;
      }
      case 4: {
        const size_t to = PickSize(ops_);
        const bool fail = ops_.ConsumeBool();
        allocator_->FailCall(fail ? 1 : 0);
        const bool ok = to > m_.size && !fail && to <= allocator_->Limit();
        CHECK(parcel_.SetDataCapacity(to) == ok);
        allocator_->FailCall(0);
        if (ok) {
          // The bytes are kept up to the smaller of the two capacities.
          m_.cap = to;
          m_.known.resize(std::min(m_.known.size(), to));
        }
        CheckBytes();
        return;
      }
      case 5:
        return SwitchAllocator();
      case 6: {
        // A second received buffer is refused while there is one.
        const size_t from = ops_.ConsumeIntegralInRange<size_t>(0, payload_.size());
        (void)Adopt(std::vector<uint8_t>(payload_.begin() + from, payload_.end()));
        return;
      }
      case 7: {
        // Flushing always returns the parcel to empty: the buffer, the positions, size and
        // capacity and the offsets go, whether a buffer was held or not; the parcel stays
        // read-only.
        parcel_.FlushBuffer();
        Model flushed;
        flushed.maxCapacity = m_.maxCapacity;
        m_ = flushed;
        CHECK(parcel_.GetData() == 0);
        CHECK(parcel_.GetObjectOffsets() == 0);
        return;
      }
      default: {
        const size_t limit = PickSize(ops_);
        const bool ok = limit > m_.maxCapacity;
        CHECK(parcel_.SetMaxCapacity(limit) == ok);
        if (ok) {
          m_.maxCapacity = limit;
        }
        return;
      }
    }
  }

  void SwitchAllocator() {
    switch (ops_.ConsumeIntegralInRange<int>(0, 2)) {
      case 0:
        CHECK(!parcel_.SetAllocator(nullptr));
        return;
      case 1:
        CHECK(!parcel_.SetAllocator(allocator_));  // the current one stays
        return;
      default:
        break;
    }
    auto* next = new FlakyAllocator();
    const bool fail = ops_.ConsumeBool();
    next->FailCall(fail ? 1 : 0);
    const bool empty = parcel_.GetData() == 0 || m_.size == 0;
    const bool ok = empty || !fail;
    CHECK(parcel_.SetAllocator(next) == ok);
    if (!ok) {
      delete next;  // still ours
      return;
    }
    next->FailCall(0);
    allocator_ = next;
    if (empty) {
      // An empty buffer stays, or goes back to the allocator it came from.
      if (parcel_.GetData() == 0) {
        m_.cap = 0;
        m_.known.clear();
      }
      return;
    }
    // The data moved into a block of exactly its size; positions stay.
    m_.cap = m_.size;
    m_.known.resize(std::min(m_.known.size(), m_.size));
    CheckBytes();
  }

  // ---- Object offsets -------------------------------------------------------------------

  void RecordOffset(uint64_t offset) {
    if (offset <= m_.size &&
        std::find(m_.offsets.begin(), m_.offsets.end(), offset) == m_.offsets.end()) {
      m_.offsets.push_back(offset);
    }
  }

  uint64_t PickOffset() {
    switch (ops_.ConsumeIntegralInRange<int>(0, 3)) {
      case 0:
        return m_.pos;
      case 1:
        return m_.offsets.empty()
                   ? 0
                   : m_.offsets[ops_.ConsumeIntegralInRange<size_t>(0, m_.offsets.size() - 1)];
      case 2:
        return ops_.ConsumeIntegral<uint64_t>();
      default:
        return ops_.ConsumeIntegralInRange<uint64_t>(0, m_.size + 2);
    }
  }

  void Offsets(int which) {
    switch (which) {
      case 0: {
        std::vector<uint64_t> offsets(ops_.ConsumeIntegralInRange<size_t>(0, 8));
        for (auto& offset : offsets) {
          offset = PickOffset();
        }
        parcel_.InjectOffsets(reinterpret_cast<uintptr_t>(offsets.data()), offsets.size());
        for (uint64_t offset : offsets) {
          RecordOffset(offset);
        }
        return;
      }
      case 1:
        // No array behind the address: nothing is read, nothing recorded.
        parcel_.InjectOffsets(0, ops_.ConsumeIntegralInRange<size_t>(0, 64));
        return;
      case 2: {
        // Every offset up to the size, in one array: it fills the offsets array, grows it
        // and fills it again.
        std::vector<uint64_t> offsets(std::min<size_t>(m_.size + 1, 64));
        for (size_t i = 0; i < offsets.size(); ++i) {
          offsets[i] = i;
        }
        parcel_.InjectOffsets(reinterpret_cast<uintptr_t>(offsets.data()), offsets.size());
        for (uint64_t offset : offsets) {
          RecordOffset(offset);
        }
        return;
      }
      case 3: {
        // Offsets taken from the received bytes, as a driver would hand them over.
        const size_t count = ops_.ConsumeIntegralInRange<size_t>(0, m_.known.size() / 8);
        std::vector<uint64_t> offsets(count);
        if (count != 0) {
          std::memcpy(offsets.data(), m_.known.data(), count * sizeof(uint64_t));
        }
        parcel_.InjectOffsets(parcel_.GetData(), count);
        for (uint64_t offset : offsets) {
          RecordOffset(offset);
        }
        return;
      }
      case 4: {
        const uint64_t offset = PickOffset();
        const bool valid = offset <= m_.size && std::find(m_.offsets.begin(), m_.offsets.end(),
                                                          offset) == m_.offsets.end();
        const bool ensured = ops_.ConsumeBool();
        if (ensured) {
          CHECK(parcel_.EnsureObjectsCapacity());
        }
        const bool ok = parcel_.WriteObjectOffset(offset);
        // Without room made first the offset may be refused, but never written past the array.
        CHECK(valid ? (ok || !ensured) : !ok);
        if (ok) {
          m_.offsets.push_back(offset);
        }
        return;
      }
      default: {
        const bool whole = m_.pos <= m_.size && m_.size - m_.pos >= Parcel::OBJECT_RECORD_SIZE;
        const bool recorded =
            std::find(m_.offsets.begin(), m_.offsets.end(), m_.pos) != m_.offsets.end();
        CHECK(parcel_.CheckOffsets() == (whole && recorded));
        return;
      }
    }
  }

  // ---- Writes, all refused --------------------------------------------------------------

  void RefusedWrites(int which) {
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    switch (which) {
      case 0:
        CHECK(!parcel_.WriteInt32(1));
        CHECK(!parcel_.WriteBoolUnaligned(true));
        CHECK(!parcel_.WriteUint16Unaligned(1));
        CHECK(!parcel_.WriteDouble(1.0));
        CHECK(!parcel_.WritePointer(1));
        break;
      case 1:
        CHECK(!parcel_.WriteString("x"));
        CHECK(!parcel_.WriteString16(u"x"));
        CHECK(!parcel_.WriteCString("x"));
        CHECK(!parcel_.WriteString8WithLength(nullptr, 0));
        CHECK(!parcel_.WriteString16WithLength(nullptr, 0));
        break;
      case 2:
        CHECK(!parcel_.WriteBuffer(bytes, sizeof(bytes)));
        CHECK(!parcel_.WriteBufferAddTerminator(bytes, sizeof(bytes), 1));
        // The raw steps never write into received memory either, room or not.
        CHECK(!parcel_.WriteDataBytes(bytes, ops_.ConsumeIntegralInRange<size_t>(1, 8)));
        parcel_.WritePadBytes(ops_.ConsumeIntegralInRange<size_t>(0, 3));
        CHECK(!parcel_.EnsureWritableCapacity(ops_.ConsumeIntegralInRange<size_t>(0, 8)));
        break;
      case 3:
        CHECK(!parcel_.WriteInt32Vector({1, 2}));
        CHECK(!parcel_.WriteBoolVector({true}));
        CHECK(!parcel_.WriteInt8Vector({1}));
        CHECK(!parcel_.WriteStringVector({"a"}));
        break;
      default: {
        CHECK(!parcel_.WriteParcelable(nullptr));
        ZELT::sptr<ZELT::Parcelable> record = new OneWordObject();
        CHECK(!parcel_.WriteParcelable(record.GetRefPtr()));
        CHECK(!parcel_.WriteStrongParcelable(record));
        CHECK(!parcel_.WriteRemoteObject(record.GetRefPtr()));
        CHECK(record->GetSptrRefCount() == 1);  // the parcel holds nothing it did not write
        break;
      }
    }
    CheckBytes();
  }

  void CheckGrowth() {
    const size_t want = PickSize(ops_);
    CHECK(parcel_.CalcNewCapacity(want) == ZELT::fuzz::GrownCapacity(want, m_.maxCapacity));
  }

  void Step() {
    switch (ops_.ConsumeIntegralInRange<int>(0, 9)) {
      case 0:
      case 1:
      case 2:
        return ReadValue(ops_.ConsumeIntegralInRange<int>(0, 27));
      case 3:
        return ReadBuffers(ops_.ConsumeIntegralInRange<int>(0, 2));
      case 4: {
        const int which = ops_.ConsumeIntegralInRange<int>(0, 5);
        if (which < 3) {
          return ReadStrings<std::string>(which, &Parcel::ReadString, &Parcel::ReadString,
                                          &Parcel::ReadString8WithLength);
        }
        return ReadStrings<std::u16string>(which - 3, &Parcel::ReadString16, &Parcel::ReadString16,
                                           &Parcel::ReadString16WithLength);
      }
      case 5:
      case 6:
        return ReadVector(ops_.ConsumeIntegralInRange<int>(0, 12));
      case 7:
        return ChangeBuffer(ops_.ConsumeIntegralInRange<int>(0, 8));
      case 8:
        return Offsets(ops_.ConsumeIntegralInRange<int>(0, 5));
      default:
        if (ops_.ConsumeBool()) {
          return CheckGrowth();
        }
        return RefusedWrites(ops_.ConsumeIntegralInRange<int>(0, 4));
    }
  }

  FuzzedDataProvider& ops_;
  const std::vector<uint8_t> payload_;
  FlakyAllocator* allocator_;  // owned by the parcel
  Parcel parcel_;
  Model m_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ZELT::fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const size_t scriptSize = in.ConsumeIntegralInRange<size_t>(0, 512);
  std::vector<uint8_t> script = in.ConsumeBytes<uint8_t>(scriptSize);
  std::vector<uint8_t> payload = in.ConsumeRemainingBytes<uint8_t>();
  FuzzedDataProvider ops(script.data(), script.size());
  Harness(ops, std::move(payload)).Run();
  return 0;
}
