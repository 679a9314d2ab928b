// SPDX-License-Identifier: Apache-2.0
// Values that the input chooses are written into a parcel by every writer, in the order it
// chooses, and read back with the matching reads interleaved with the writes: every value
// must come back equal and every read must end exactly where its write ended.
//
// A model of the write side follows each write step by step (the room each step asks for,
// the growth rule, the limit, an allocator that refuses blocks above a small limit or the
// call the input picks), so that the result of every write, the size, the positions and the
// capacity after it are known exactly, failed writes included: a write refused for room
// writes nothing, a string whose characters do not fit leaves its length word, a vector
// leaves its count and the elements that fit, and a remote object whose record fails is
// taken back. Whatever a failed write left is then cut off with RewindWrite.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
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
using ZELT::fuzz::SameBits;
using ZELT::fuzz::SameVector;

// An object whose record is one word; its Marshalling fails when asked to, writing nothing.
class WordObject : public ZELT::Parcelable {
 public:
  WordObject(bool asRemote, bool fails, int32_t value)
      : Parcelable(asRemote), fails_(fails), value_(value) {}
  bool Marshalling(Parcel& parcel) const override { return !fails_ && parcel.WriteInt32(value_); }

 private:
  bool fails_;
  int32_t value_;
};

// One step of a write: room asked for and bytes written, room only, or bytes written into
// room already there (the raw steps).
struct Step {
  enum Kind { kWrite, kEnsure, kAdvance } kind;
  size_t bytes;
};

// The write side of the parcel as the rules make it.
struct Model {
  size_t wpos = 0;
  size_t size = 0;
  size_t cap = 0;
  size_t maxCapacity = Parcel::DEFAULT_MAX_CAPACITY;
  size_t allocatorLimit = FlakyAllocator::kDefaultLimit;
  unsigned countdown = 0;  // mirrors the allocator's
  std::vector<uint64_t> offsets;

  // One call into the allocator: false when it refuses.
  bool AllocatorCall(size_t bytes) {
    const bool armed = countdown != 0 && --countdown == 0;
    return !armed && bytes <= allocatorLimit && bytes != 0;
  }
  bool Ensure(size_t bytes) {
    if (cap - wpos >= bytes) {
      return true;
    }
    const size_t minNew = bytes > SIZE_MAX - wpos ? SIZE_MAX : wpos + bytes;
    const size_t grown = ZELT::fuzz::GrownCapacity(minNew, maxCapacity);
    if (grown <= cap || grown < minNew || !AllocatorCall(grown)) {
      return false;
    }
    cap = grown;
    return true;
  }
  void Advance(size_t bytes) {
    wpos += bytes;
    size += bytes;
  }
  // The steps in order; false at the first that fails (what went before stays).
  bool Run(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      if (step.kind != Step::kAdvance && !Ensure(step.bytes)) {
        return false;
      }
      if (step.kind == Step::kAdvance && cap - wpos < step.bytes) {
        return false;
      }
      if (step.kind != Step::kEnsure) {
        Advance(step.bytes);
      }
    }
    return true;
  }
};

using Read = std::function<bool(Parcel&)>;

// What a write must do: its steps, its read-back, and what it must leave when it fails.
struct Plan {
  std::vector<Step> steps;
  Read read;
  bool refused = false;          // fails after its steps (bad arguments, a failing Marshalling)
  bool undoneOnFailure = false;  // a remote object's record: taken back when it fails
  bool firstWordKnown = false;   // the word a partial write must have left first
  int32_t firstWord = 0;
};

struct Written {
  size_t start;
  size_t end;
  Read read;
};

template <typename T>
T ConsumeElement(FuzzedDataProvider& in) {
  if constexpr (std::is_same<T, bool>::value) {
    return in.ConsumeBool();
  } else if constexpr (std::is_floating_point<T>::value) {
    using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
    const Bits bits = in.ConsumeIntegral<Bits>();
    T value;
    std::memcpy(&value, &bits, sizeof(T));
    return value;
  } else {
    return in.ConsumeIntegral<T>();
  }
}

std::u16string ConsumeU16(FuzzedDataProvider& in, size_t most) {
  std::u16string s(in.ConsumeIntegralInRange<size_t>(0, most), u'\0');
  for (auto& c : s) {
    c = in.ConsumeIntegral<char16_t>();
  }
  return s;
}

// Reads back the bytes of a padded block, and checks that its padding is zeros.
bool ReadPadded(Parcel& r, const std::vector<uint8_t>& bytes, size_t pad) {
  if (!bytes.empty()) {
    const uint8_t* body = r.ReadBuffer(bytes.size());
    if (body == nullptr || std::memcmp(body, bytes.data(), bytes.size()) != 0) {
      return false;
    }
  }
  if (pad == 0) {
    return true;
  }
  const uint8_t* zeros = r.ReadBuffer(pad);
  return zeros != nullptr && std::all_of(zeros, zeros + pad, [](uint8_t b) { return b == 0; });
}

class Harness {
 public:
  explicit Harness(FuzzedDataProvider& in) : in_(in) {
    // An allocator with a small limit stands for a small maximum capacity (the parcel's own
    // limit can only be raised); the large writes below reach the parcel's limit too.
    const size_t limit = in_.ConsumeBool() ? FlakyAllocator::kDefaultLimit
                                           : in_.ConsumeIntegralInRange<size_t>(1, 16384);
    allocator_ = new FlakyAllocator(limit);
    parcel_.reset(new Parcel(allocator_));
    m_.allocatorLimit = limit;
  }

  ~Harness() {
    parcel_.reset();
    for (auto& object : held_) {
      CHECK(object->GetSptrRefCount() == 1);  // the destroyed parcel let go
    }
  }

  void Run() {
    while (in_.remaining_bytes() != 0 && written_.size() < 512) {
      Operate();
      CheckState();
    }
    while (next_ < written_.size()) {
      ReadNext();
    }
    CHECK(parcel_->GetReadPosition() == parcel_->GetDataSize());
  }

 private:
  void CheckState() const {
    Parcel& p = *parcel_;
    CHECK(p.GetWritePosition() == m_.wpos);
    CHECK(p.GetDataSize() == m_.size);
    CHECK(p.GetDataCapacity() == m_.cap);
    CHECK(p.GetMaxCapacity() == m_.maxCapacity);
    CHECK(p.GetReadPosition() == (next_ < written_.size() ? written_[next_].start : m_.size));
    CHECK(p.GetOffsetsSize() == m_.offsets.size());
    if (!m_.offsets.empty()) {
      const auto* recorded =
          reinterpret_cast<const uint64_t*>(static_cast<uintptr_t>(p.GetObjectOffsets()));
      CHECK(std::equal(m_.offsets.begin(), m_.offsets.end(), recorded));
    }
  }

  void ReadNext() {
    const Written& w = written_[next_];
    CHECK(parcel_->GetReadPosition() == w.start);
    CHECK(w.read(*parcel_));
    CHECK(parcel_->GetReadPosition() == w.end);
    ++next_;
  }

  void Operate() {
    switch (in_.ConsumeIntegralInRange<int>(0, 9)) {
      case 0:
      case 1:
      case 2:
      case 3:
        return Write();
      case 4:
        if (next_ < written_.size()) {
          ReadNext();
        }
        return;
      case 5: {
        // Back to the start of any value written, and read from there again.
        const size_t j = in_.ConsumeIntegralInRange<size_t>(0, written_.size());
        CHECK(parcel_->RewindRead(j < written_.size() ? written_[j].start : m_.size));
        next_ = j;
        return;
      }
      case 6: {
        // Cut the data back to the start of a value not read yet.
        const size_t j = in_.ConsumeIntegralInRange<size_t>(next_, written_.size());
        const size_t to = j < written_.size() ? written_[j].start : m_.size;
        CHECK(parcel_->RewindWrite(to));
        m_.wpos = m_.size = to;
        written_.resize(j);
        return;
      }
      case 7:
        return Memory();
      case 8:
        // The allocator refuses its next call, or one of the calls after it.
        m_.countdown = in_.ConsumeIntegralInRange<unsigned>(1, 3);
        allocator_->FailCall(m_.countdown);
        return;
      default:
        return LargeWrite();
    }
  }

  void Memory() {
    switch (in_.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: {
        const size_t to = in_.ConsumeBool() ? in_.ConsumeIntegralInRange<size_t>(0, m_.size)
                                            : m_.size + in_.ConsumeIntegralInRange<size_t>(1, 9000);
        const bool ok = to > m_.size && m_.AllocatorCall(to);
        CHECK(parcel_->SetDataCapacity(to) == ok);
        if (ok) {
          m_.cap = to;
        }
        return;
      }
      case 1: {
        const size_t limit =
            in_.ConsumeBool() ? m_.maxCapacity : m_.maxCapacity + in_.ConsumeIntegral<uint16_t>();
        const bool ok = limit > m_.maxCapacity;
        CHECK(parcel_->SetMaxCapacity(limit) == ok);
        if (ok) {
          m_.maxCapacity = limit;
        }
        return;
      }
      case 2:
        return SwitchAllocator();
      default:
        return Flush();
    }
  }

  void SwitchAllocator() {
    const size_t limit = in_.ConsumeBool() ? FlakyAllocator::kDefaultLimit
                                           : in_.ConsumeIntegralInRange<size_t>(1, 16384);
    auto* next = new FlakyAllocator(limit);
    const bool fail = in_.ConsumeBool();
    next->FailCall(fail ? 1 : 0);
    const std::vector<uint8_t> before = Bytes();
    const bool empty = m_.size == 0;
    Model with = m_;
    with.allocatorLimit = limit;
    with.countdown = fail ? 1 : 0;
    const bool ok = empty || with.AllocatorCall(m_.size);
    CHECK(parcel_->SetAllocator(next) == ok);
    if (!ok) {
      delete next;  // still ours
      return;
    }
    allocator_ = next;
    m_.allocatorLimit = limit;
    m_.countdown = with.countdown;
    // The data moved into a block of exactly its size (an empty buffer may stay or go);
    // positions stay.
    if (!empty) {
      m_.cap = m_.size;
    } else if (parcel_->GetData() == 0) {
      m_.cap = 0;
    }
    CHECK(Bytes() == before);
  }

  void Flush() {
    const bool hadBuffer = parcel_->GetData() != 0;
    parcel_->FlushBuffer();
    for (auto& object : held_) {
      CHECK(object->GetSptrRefCount() == 1);
    }
    held_.clear();
    if (hadBuffer) {
      m_.wpos = m_.size = m_.cap = 0;
      written_.clear();
      next_ = 0;
    }
    m_.offsets.clear();
    CHECK(parcel_->GetObjectOffsets() == 0);
  }

  std::vector<uint8_t> Bytes() const {
    const auto* data = reinterpret_cast<const uint8_t*>(parcel_->GetData());
    return data == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(data, data + m_.size);
  }

  // Runs the write against the model, then checks the parcel against it.
  void Apply(const Plan& plan, bool ok) {
    const size_t start = m_.size;
    const Model before = m_;
    const bool want = m_.Run(plan.steps) && !plan.refused;
    if (!want && plan.undoneOnFailure) {
      m_.wpos = before.wpos;
      m_.size = before.size;
    }
    CHECK(ok == want);
    CHECK(parcel_->GetDataSize() == m_.size);
    CHECK(parcel_->GetWritePosition() == m_.wpos);
    CHECK(parcel_->GetDataCapacity() == m_.cap);
    if (ok) {
      written_.push_back({start, m_.size, plan.read});
      return;
    }
    if (m_.size != start) {
      // A partial write: it begins with the word it had to write first.
      if (plan.firstWordKnown && m_.size - start >= sizeof(int32_t)) {
        int32_t word;
        std::memcpy(&word, reinterpret_cast<const uint8_t*>(parcel_->GetData()) + start,
                    sizeof(word));
        CHECK(word == plan.firstWord);
      }
      CHECK(parcel_->RewindWrite(start));
      m_.wpos = m_.size = start;
    }
  }

  template <typename T, typename W>
  void Value(bool (Parcel::*write)(T), T (Parcel::*readValue)(), bool (Parcel::*readRef)(T&)) {
    const T v = ConsumeElement<T>(in_);
    Plan plan;
    plan.steps = {{Step::kWrite, sizeof(W)}};
    const bool byRef = readRef != nullptr && in_.ConsumeBool();
    plan.read = [v, byRef, readValue, readRef](Parcel& r) {
      T o{};
      if (byRef) {
        return (r.*readRef)(o) && SameBits(o, v);
      }
      o = (r.*readValue)();
      return SameBits(o, v);
    };
    Apply(plan, (parcel_.get()->*write)(v));
  }

  template <typename T>
  void Unaligned(bool (Parcel::*write)(T), bool (Parcel::*read)(T&)) {
    const T v = ConsumeElement<T>(in_);
    Plan plan;
    plan.steps = {{Step::kWrite, sizeof(T)}};
    plan.read = [v, read](Parcel& r) {
      T o{};
      return (r.*read)(o) && o == v;
    };
    Apply(plan, (parcel_.get()->*write)(v));
  }

  // The element steps of a vector: count word, the elements, the padding of their size in
  // memory (not of the bytes they took).
  template <typename T>
  static std::vector<Step> VectorSteps(size_t count, size_t elementBytes) {
    std::vector<Step> steps = {{Step::kWrite, sizeof(int32_t)}};
    for (size_t i = 0; i < count; ++i) {
      steps.push_back({Step::kWrite, elementBytes});
    }
    const size_t pad = PadOf(count * sizeof(T));
    if (pad != 0) {
      steps.push_back({Step::kWrite, pad});
    }
    return steps;
  }

  template <typename T>
  void Vector(bool (Parcel::*write)(const std::vector<T>&), bool (Parcel::*read)(std::vector<T>*),
              size_t elementBytes) {
    std::vector<T> v(in_.ConsumeIntegralInRange<size_t>(0, 64));
    for (size_t i = 0; i < v.size(); ++i) {
      v[i] = ConsumeElement<T>(in_);
    }
    Plan plan;
    plan.steps = VectorSteps<T>(v.size(), elementBytes);
    plan.firstWordKnown = true;
    plan.firstWord = static_cast<int32_t>(v.size());
    plan.read = [v, read](Parcel& r) {
      std::vector<T> o;
      return (r.*read)(&o) && SameVector(o, v);
    };
    Apply(plan, (parcel_.get()->*write)(v));
  }

  // A byte or 16-bit string: length word, characters and terminator, padding.
  template <typename S>
  static std::vector<Step> StringSteps(size_t length) {
    const size_t bytes = (length + 1) * sizeof(typename S::value_type);
    return {{Step::kWrite, sizeof(int32_t)}, {Step::kWrite, bytes + PadOf(bytes)}};
  }

  template <typename S>
  void StringVector(bool (Parcel::*write)(const std::vector<S>&),
                    bool (Parcel::*read)(std::vector<S>*)) {
    std::vector<S> v(in_.ConsumeIntegralInRange<size_t>(0, 8));
    Plan plan;
    plan.steps = {{Step::kWrite, sizeof(int32_t)}};
    for (auto& s : v) {
      if constexpr (std::is_same<S, std::string>::value) {
        s = in_.ConsumeRandomLengthString(40);
      } else {
        s = ConsumeU16(in_, 20);
      }
      const auto steps = StringSteps<S>(s.size());
      plan.steps.insert(plan.steps.end(), steps.begin(), steps.end());
    }
    plan.firstWordKnown = true;
    plan.firstWord = static_cast<int32_t>(v.size());
    plan.read = [v, read](Parcel& r) {
      std::vector<S> o;
      return (r.*read)(&o) && o == v;
    };
    Apply(plan, (parcel_.get()->*write)(v));
  }

  void String8() {
    const std::string v = in_.ConsumeRandomLengthString(200);
    Plan plan;
    plan.steps = StringSteps<std::string>(v.size());
    plan.firstWordKnown = true;
    plan.firstWord = static_cast<int32_t>(v.size());
    const int form = in_.ConsumeIntegralInRange<int>(0, 2);
    plan.read = [v, form](Parcel& r) {
      if (form == 0) {
        return r.ReadString() == v;
      }
      if (form == 1) {
        std::string o = "stale";
        return r.ReadString(o) && o == v;
      }
      int32_t length = -7;
      return r.ReadString8WithLength(length) == v && length == static_cast<int32_t>(v.size());
    };
    const bool withLength = in_.ConsumeBool();
    Apply(plan, withLength ? parcel_->WriteString8WithLength(v.data(), v.size())
                           : parcel_->WriteString(v));
  }

  void String16() {
    const std::u16string v = ConsumeU16(in_, 100);
    Plan plan;
    plan.steps = StringSteps<std::u16string>(v.size());
    plan.firstWordKnown = true;
    plan.firstWord = static_cast<int32_t>(v.size());
    const int form = in_.ConsumeIntegralInRange<int>(0, 2);
    plan.read = [v, form](Parcel& r) {
      if (form == 0) {
        return r.ReadString16() == v;
      }
      if (form == 1) {
        std::u16string o = u"stale";
        return r.ReadString16(o) && o == v;
      }
      int32_t length = -7;
      return r.ReadString16WithLength(length) == v && length == static_cast<int32_t>(v.size());
    };
    const bool withLength = in_.ConsumeBool();
    Apply(plan, withLength ? parcel_->WriteString16WithLength(v.data(), v.size())
                           : parcel_->WriteString16(v));
  }

  // The null string: its word -1 alone. Read back as such, or by ReadString, which gives
  // an empty string and moves past the word.
  void NullString() {
    const bool wide = in_.ConsumeBool();
    const bool withLength = in_.ConsumeBool();
    Plan plan;
    plan.steps = {{Step::kWrite, sizeof(int32_t)}};
    plan.read = [wide, withLength](Parcel& r) {
      int32_t length = 0;
      if (wide) {
        return withLength ? r.ReadString16WithLength(length).empty() && length == -1
                          : r.ReadString16().empty();
      }
      return withLength ? r.ReadString8WithLength(length).empty() && length == -1
                        : r.ReadString().empty();
    };
    Apply(plan, wide ? parcel_->WriteString16WithLength(nullptr, in_.ConsumeIntegral<uint8_t>())
                     : parcel_->WriteString8WithLength(nullptr, in_.ConsumeIntegral<uint8_t>()));
  }

  void Buffers(int which) {
    std::vector<uint8_t> v = in_.ConsumeBytes<uint8_t>(in_.ConsumeIntegralInRange<size_t>(0, 100));
    Plan plan;
    switch (which) {
      case 0: {
        // A padded block; null or empty data is refused and writes nothing.
        const bool null = in_.ConsumeBool() && in_.ConsumeBool();
        plan.refused = null || v.empty();
        if (!plan.refused) {
          plan.steps = {{Step::kWrite, v.size() + PadOf(v.size())}};
        }
        plan.read = [v](Parcel& r) { return ReadPadded(r, v, PadOf(v.size())); };
        const bool unpad = in_.ConsumeBool();
        const void* data = null ? nullptr : v.data();
        return Apply(plan, unpad ? parcel_->WriteUnpadBuffer(data, v.size())
                                 : parcel_->WriteBuffer(data, v.size()));
      }
      case 1: {
        // size - typeSize bytes of the data, then typeSize zero bytes, then the padding.
        const size_t typeSize = in_.ConsumeBool() ? 2 : 1;
        plan.refused = v.size() < typeSize;
        std::vector<uint8_t> want = v;
        if (!plan.refused) {
          std::fill(want.end() - static_cast<std::ptrdiff_t>(typeSize), want.end(), 0);
          plan.steps = {{Step::kWrite, v.size() + PadOf(v.size())}};
        }
        plan.read = [want](Parcel& r) { return ReadPadded(r, want, PadOf(want.size())); };
        return Apply(plan, parcel_->WriteBufferAddTerminator(v.data(), v.size(), typeSize));
      }
      case 2: {
        // The characters up to the first zero byte, with it.
        v.push_back(0);
        const std::string text(reinterpret_cast<const char*>(v.data()));
        plan.steps = {{Step::kWrite, text.size() + 1 + PadOf(text.size() + 1)}};
        plan.read = [text](Parcel& r) {
          const char* o = r.ReadCString();
          return o != nullptr && text == o;
        };
        return Apply(plan, parcel_->WriteCString(reinterpret_cast<const char*>(v.data())));
      }
      default: {
        // The raw steps: room first, then the bytes and the padding into it.
        const size_t pad = PadOf(v.size());
        plan.steps = {
            {Step::kEnsure, v.size() + pad}, {Step::kAdvance, v.size()}, {Step::kAdvance, pad}};
        plan.read = [v, pad](Parcel& r) { return ReadPadded(r, v, pad); };
        bool ok = parcel_->EnsureWritableCapacity(v.size() + pad);
        if (ok) {
          ok = parcel_->WriteDataBytes(v.data(), v.size());
          parcel_->WritePadBytes(pad);
        }
        return Apply(plan, ok);
      }
    }
  }

  void Object() {
    const int kind = in_.ConsumeIntegralInRange<int>(0, 3);
    if (kind == 0) {
      Plan plan;
      plan.steps = {{Step::kWrite, sizeof(int32_t)}};
      plan.read = [](Parcel& r) { return r.ReadInt32() == 0; };
      const bool strong = in_.ConsumeBool();
      return Apply(plan, strong ? parcel_->WriteStrongParcelable(nullptr)
                                : parcel_->WriteParcelable(nullptr));
    }
    const bool remote = in_.ConsumeBool();
    const bool fails = in_.ConsumeIntegralInRange<int>(0, 7) == 0;
    const int32_t value = in_.ConsumeIntegral<int32_t>();
    ZELT::sptr<WordObject> object = new WordObject(remote, fails, value);
    const size_t start = m_.size;
    Plan plan;
    plan.refused = fails;
    if (kind == 3) {
      // The record alone, through WriteRemoteObject; refused for an object not remote.
      plan.refused = fails || !remote;
      if (remote && !fails) {
        plan.steps = {{Step::kWrite, sizeof(int32_t)}};
      }
      plan.read = [value](Parcel& r) { return r.ReadInt32() == value; };
      const bool ok = parcel_->WriteRemoteObject(object.GetRefPtr());
      Apply(plan, ok);
      if (ok) {
        RecordOffset(start);
      }
      CHECK(object->GetSptrRefCount() == 1);
      return;
    }
    // Word 1, then the record; a remote record that fails takes the word back, any other
    // failing Marshalling leaves it.
    plan.steps = {{Step::kWrite, sizeof(int32_t)}};
    if (!fails) {
      plan.steps.push_back({Step::kWrite, sizeof(int32_t)});
    }
    plan.undoneOnFailure = remote;
    plan.firstWordKnown = true;
    plan.firstWord = 1;
    plan.read = [value](Parcel& r) { return r.ReadInt32() == 1 && r.ReadInt32() == value; };
    const bool strong = kind == 2;
    const bool ok = strong ? parcel_->WriteStrongParcelable(object)
                           : parcel_->WriteParcelable(object.GetRefPtr());
    Apply(plan, ok);
    if (ok && remote) {
      RecordOffset(start + sizeof(int32_t));
    }
    // Only a remote object written strongly is held, until the parcel is flushed.
    const bool held = ok && remote && strong;
    CHECK(object->GetSptrRefCount() == (held ? 2 : 1));
    if (held) {
      held_.push_back(object);
    }
  }

  void RecordOffset(uint64_t offset) {
    if (std::find(m_.offsets.begin(), m_.offsets.end(), offset) == m_.offsets.end()) {
      m_.offsets.push_back(offset);
    }
  }

  // A block large enough to reach the parcel's limit in a step or two.
  void LargeWrite() {
    if (++largeWrites_ > 4) {
      return;
    }
    const size_t size = in_.ConsumeIntegralInRange<size_t>(1, 300000);
    const auto fill = in_.ConsumeIntegral<uint8_t>();
    std::vector<uint8_t> v(size, fill);
    Plan plan;
    plan.steps = {{Step::kWrite, size + PadOf(size)}};
    plan.read = [size, fill](Parcel& r) {
      const uint8_t* o = r.ReadUnpadBuffer(size);
      return o != nullptr && std::all_of(o, o + size, [fill](uint8_t b) { return b == fill; });
    };
    Apply(plan, parcel_->WriteBuffer(v.data(), v.size()));
  }

  void Write() {
    switch (in_.ConsumeIntegralInRange<int>(0, 36)) {
      case 0:
        return Value<bool, int32_t>(&Parcel::WriteBool, &Parcel::ReadBool, &Parcel::ReadBool);
      case 1:
        return Value<int8_t, int32_t>(&Parcel::WriteInt8, &Parcel::ReadInt8, &Parcel::ReadInt8);
      case 2:
        return Value<int16_t, int32_t>(&Parcel::WriteInt16, &Parcel::ReadInt16, &Parcel::ReadInt16);
      case 3:
        return Value<int32_t, int32_t>(&Parcel::WriteInt32, &Parcel::ReadInt32, &Parcel::ReadInt32);
      case 4:
        return Value<uint8_t, int32_t>(&Parcel::WriteUint8, &Parcel::ReadUint8, &Parcel::ReadUint8);
      case 5:
        return Value<uint16_t, int32_t>(&Parcel::WriteUint16, &Parcel::ReadUint16,
                                        &Parcel::ReadUint16);
      case 6:
        return Value<uint32_t, int32_t>(&Parcel::WriteUint32, &Parcel::ReadUint32,
                                        &Parcel::ReadUint32);
      case 7:
        return Value<int64_t, int64_t>(&Parcel::WriteInt64, &Parcel::ReadInt64, &Parcel::ReadInt64);
      case 8:
        return Value<uint64_t, int64_t>(&Parcel::WriteUint64, &Parcel::ReadUint64,
                                        &Parcel::ReadUint64);
      case 9:
        return Value<float, float>(&Parcel::WriteFloat, &Parcel::ReadFloat, &Parcel::ReadFloat);
      case 10:
        return Value<double, double>(&Parcel::WriteDouble, &Parcel::ReadDouble,
                                     &Parcel::ReadDouble);
      case 11:
        return Value<uintptr_t, uint64_t>(&Parcel::WritePointer, &Parcel::ReadPointer, nullptr);
      case 12:
        return Value<bool, uint8_t>(&Parcel::WriteBoolUnaligned, &Parcel::ReadBoolUnaligned,
                                    nullptr);
      case 13:
        return Unaligned<int8_t>(&Parcel::WriteInt8Unaligned, &Parcel::ReadInt8Unaligned);
      case 14:
        return Unaligned<uint8_t>(&Parcel::WriteUint8Unaligned, &Parcel::ReadUint8Unaligned);
      case 15:
        return Unaligned<int16_t>(&Parcel::WriteInt16Unaligned, &Parcel::ReadInt16Unaligned);
      case 16:
        return Unaligned<uint16_t>(&Parcel::WriteUint16Unaligned, &Parcel::ReadUint16Unaligned);
      case 17:
        return String8();
      case 18:
        return String16();
      case 19:
        return NullString();
      case 20:
      case 21:
      case 22:
      case 23:
        return Buffers(in_.ConsumeIntegralInRange<int>(0, 3));
      case 24:
        return Object();
      case 25:
        return Vector<bool>(&Parcel::WriteBoolVector, &Parcel::ReadBoolVector, 4);
      case 26:
        return Vector<int8_t>(&Parcel::WriteInt8Vector, &Parcel::ReadInt8Vector, 1);
      case 27:
        return Vector<uint8_t>(&Parcel::WriteUInt8Vector, &Parcel::ReadUInt8Vector, 1);
      case 28:
        // 16-bit signed elements take a word each, unsigned ones two bytes.
        return Vector<int16_t>(&Parcel::WriteInt16Vector, &Parcel::ReadInt16Vector, 4);
      case 29:
        return Vector<uint16_t>(&Parcel::WriteUInt16Vector, &Parcel::ReadUInt16Vector, 2);
      case 30:
        return Vector<int32_t>(&Parcel::WriteInt32Vector, &Parcel::ReadInt32Vector, 4);
      case 31:
        return Vector<uint32_t>(&Parcel::WriteUInt32Vector, &Parcel::ReadUInt32Vector, 4);
      case 32:
        return Vector<int64_t>(&Parcel::WriteInt64Vector, &Parcel::ReadInt64Vector, 8);
      case 33:
        return Vector<uint64_t>(&Parcel::WriteUInt64Vector, &Parcel::ReadUInt64Vector, 8);
      case 34:
        return in_.ConsumeBool()
                   ? Vector<float>(&Parcel::WriteFloatVector, &Parcel::ReadFloatVector, 4)
                   : Vector<double>(&Parcel::WriteDoubleVector, &Parcel::ReadDoubleVector, 8);
      case 35:
        return StringVector<std::string>(&Parcel::WriteStringVector, &Parcel::ReadStringVector);
      default:
        return StringVector<std::u16string>(&Parcel::WriteString16Vector,
                                            &Parcel::ReadString16Vector);
    }
  }

  FuzzedDataProvider& in_;
  FlakyAllocator* allocator_;  // owned by the parcel
  std::unique_ptr<Parcel> parcel_;
  Model m_;
  std::vector<Written> written_;
  size_t next_ = 0;  // the next value to read back
  std::vector<ZELT::sptr<WordObject>> held_;
  int largeWrites_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ZELT::fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Harness(in).Run();
  return 0;
}
