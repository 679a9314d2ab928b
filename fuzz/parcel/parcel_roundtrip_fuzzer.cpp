// Values that the input chooses are written into a parcel in the order it chooses and read
// back with the matching reads: every value must come back equal, and the reads must end
// exactly where the writes ended.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "parcel/parcel.h"

namespace {

// Reports the broken expectation by its line, then stops the run.
#define Require(condition) RequireAt((condition), __LINE__)
void RequireAt(bool condition, int line) {
  if (!condition) {
    std::fprintf(stderr, "expectation failed at line %d\n", line);
    std::abort();
  }
}

template <typename T>
bool SameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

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

template <typename T>
std::vector<T> ConsumeVector(FuzzedDataProvider& in) {
  const size_t n = in.ConsumeIntegralInRange<size_t>(0, 64);
  std::vector<T> v;
  for (size_t i = 0; i < n; ++i) {
    v.push_back(ConsumeElement<T>(in));
  }
  return v;
}

// Compares element bits, so that NaNs written are NaNs read.
template <typename T>
bool SameVector(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    T x = a[i];
    T y = b[i];
    if (!SameBits(x, y)) {
      return false;
    }
  }
  return true;
}

std::u16string ConsumeU16(FuzzedDataProvider& in) {
  std::u16string s(in.ConsumeIntegralInRange<size_t>(0, 40), u'\0');
  for (auto& c : s) {
    c = in.ConsumeIntegral<char16_t>();
  }
  return s;
}

using Check = std::function<bool(ZELT::Parcel&)>;

// Writes one value the input picks and returns the read that must give it back.
bool WriteOne(FuzzedDataProvider& in, ZELT::Parcel& p, Check& check) {
  switch (in.ConsumeIntegralInRange<int>(0, 28)) {
    case 0: {
      bool v = in.ConsumeBool();
      check = [v](ZELT::Parcel& r) { return r.ReadBool() == v; };
      return p.WriteBool(v);
    }
    case 1: {
      int8_t v = in.ConsumeIntegral<int8_t>();
      check = [v](ZELT::Parcel& r) { return r.ReadInt8() == v; };
      return p.WriteInt8(v);
    }
    case 2: {
      int16_t v = in.ConsumeIntegral<int16_t>();
      check = [v](ZELT::Parcel& r) {
        int16_t o;
        return r.ReadInt16(o) && o == v;
      };
      return p.WriteInt16(v);
    }
    case 3: {
      int32_t v = in.ConsumeIntegral<int32_t>();
      check = [v](ZELT::Parcel& r) { return r.ReadInt32() == v; };
      return p.WriteInt32(v);
    }
    case 4: {
      uint8_t v = in.ConsumeIntegral<uint8_t>();
      check = [v](ZELT::Parcel& r) { return r.ReadUint8() == v; };
      return p.WriteUint8(v);
    }
    case 5: {
      uint16_t v = in.ConsumeIntegral<uint16_t>();
      check = [v](ZELT::Parcel& r) { return r.ReadUint16() == v; };
      return p.WriteUint16(v);
    }
    case 6: {
      uint32_t v = in.ConsumeIntegral<uint32_t>();
      check = [v](ZELT::Parcel& r) { return r.ReadUint32() == v; };
      return p.WriteUint32(v);
    }
    case 7: {
      int64_t v = in.ConsumeIntegral<int64_t>();
      check = [v](ZELT::Parcel& r) { return r.ReadInt64() == v; };
      return p.WriteInt64(v);
    }
    case 8: {
      uint64_t v = in.ConsumeIntegral<uint64_t>();
      check = [v](ZELT::Parcel& r) {
        uint64_t o;
        return r.ReadUint64(o) && o == v;
      };
      return p.WriteUint64(v);
    }
    case 9: {
      const uint32_t bits = in.ConsumeIntegral<uint32_t>();
      float v;
      std::memcpy(&v, &bits, sizeof(v));
      check = [v](ZELT::Parcel& r) { return SameBits(r.ReadFloat(), v); };
      return p.WriteFloat(v);
    }
    case 10: {
      const uint64_t bits = in.ConsumeIntegral<uint64_t>();
      double v;
      std::memcpy(&v, &bits, sizeof(v));
      check = [v](ZELT::Parcel& r) { return SameBits(r.ReadDouble(), v); };
      return p.WriteDouble(v);
    }
    case 11: {
      uintptr_t v = in.ConsumeIntegral<uintptr_t>();
      check = [v](ZELT::Parcel& r) { return r.ReadPointer() == v; };
      return p.WritePointer(v);
    }
    case 12: {
      bool v = in.ConsumeBool();
      check = [v](ZELT::Parcel& r) { return r.ReadBoolUnaligned() == v; };
      return p.WriteBoolUnaligned(v);
    }
    case 13: {
      int16_t v = in.ConsumeIntegral<int16_t>();
      check = [v](ZELT::Parcel& r) {
        int16_t o;
        return r.ReadInt16Unaligned(o) && o == v;
      };
      return p.WriteInt16Unaligned(v);
    }
    case 14: {
      uint8_t v = in.ConsumeIntegral<uint8_t>();
      check = [v](ZELT::Parcel& r) {
        uint8_t o;
        return r.ReadUint8Unaligned(o) && o == v;
      };
      return p.WriteUint8Unaligned(v);
    }
    case 15: {
      std::string v = in.ConsumeRandomLengthString(200);
      check = [v](ZELT::Parcel& r) {
        std::string o;
        return r.ReadString(o) && o == v;
      };
      return p.WriteString(v);
    }
    case 16: {
      std::u16string v = ConsumeU16(in);
      check = [v](ZELT::Parcel& r) { return r.ReadString16() == v; };
      return p.WriteString16(v);
    }
    case 17: {
      std::vector<uint8_t> v = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 100));
      if (v.empty()) {
        v.push_back(0);
      }
      check = [v](ZELT::Parcel& r) {
        const uint8_t* o = r.ReadUnpadBuffer(v.size());
        return o != nullptr && std::memcmp(o, v.data(), v.size()) == 0;
      };
      return p.WriteBuffer(v.data(), v.size());
    }
    case 18: {
      std::string v = in.ConsumeRandomLengthString(100);
      const std::string text(v.c_str());  // what a C string of it holds
      check = [text](ZELT::Parcel& r) {
        const char* o = r.ReadCString();
        return o != nullptr && text == o;
      };
      return p.WriteCString(v.c_str());
    }
    case 19: {
      const bool isNull = in.ConsumeBool();
      std::string v = in.ConsumeRandomLengthString(50);
      check = [v, isNull](ZELT::Parcel& r) {
        int32_t length = 0;
        std::string o = r.ReadString8WithLength(length);
        return isNull ? (length == -1 && o.empty())
                      : (length == static_cast<int32_t>(v.size()) && o == v);
      };
      return p.WriteString8WithLength(isNull ? nullptr : v.data(), v.size());
    }
#define VECTOR_CASE(n, T, W, R)              \
  case n: {                                  \
    std::vector<T> v = ConsumeVector<T>(in); \
    check = [v](ZELT::Parcel& r) {           \
      std::vector<T> o;                      \
      return r.R(&o) && SameVector(o, v);    \
    };                                       \
    return p.W(v);                           \
  }
      VECTOR_CASE(20, bool, WriteBoolVector, ReadBoolVector)
      VECTOR_CASE(21, int8_t, WriteInt8Vector, ReadInt8Vector)
      VECTOR_CASE(22, int16_t, WriteInt16Vector, ReadInt16Vector)
      VECTOR_CASE(23, uint16_t, WriteUInt16Vector, ReadUInt16Vector)
      VECTOR_CASE(24, int32_t, WriteInt32Vector, ReadInt32Vector)
      VECTOR_CASE(25, uint64_t, WriteUInt64Vector, ReadUInt64Vector)
      VECTOR_CASE(26, float, WriteFloatVector, ReadFloatVector)
      VECTOR_CASE(27, double, WriteDoubleVector, ReadDoubleVector)
#undef VECTOR_CASE
    default: {
      std::vector<std::string> v(in.ConsumeIntegralInRange<size_t>(0, 8));
      for (auto& s : v) {
        s = in.ConsumeRandomLengthString(30);
      }
      check = [v](ZELT::Parcel& r) {
        std::vector<std::string> o;
        return r.ReadStringVector(&o) && o == v;
      };
      return p.WriteStringVector(v);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  ZELT::Parcel parcel;
  // Room for the largest sequence the loop below can make, so that no write hits the limit.
  Require(parcel.SetMaxCapacity(4u << 20));
  std::vector<Check> checks;
  while (in.remaining_bytes() != 0 && checks.size() < 512) {
    Check check;
    Require(WriteOne(in, parcel, check));  // far below the limit: every write succeeds
    checks.push_back(std::move(check));
    Require(parcel.GetWritePosition() == parcel.GetDataSize());
  }
  for (auto& check : checks) {
    Require(check(parcel));
  }
  Require(parcel.GetReadPosition() == parcel.GetDataSize());
  return 0;
}
