// Reads that another process chooses: the input is a script of read operations followed by
// the bytes of a received parcel. Every read must stay inside the received bytes (the copy
// handed to the parcel has exactly their size, so AddressSanitizer sees any overrun), and
// no write may change them.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "parcel/parcel.h"

namespace {

// Sizes that probe the edges of the length checks.
size_t PickSize(FuzzedDataProvider& in) {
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

// Reports the broken expectation by its line, then stops the run.
#define Require(condition) RequireAt((condition), __LINE__)
void RequireAt(bool condition, int line) {
  if (!condition) {
    std::fprintf(stderr, "expectation failed at line %d\n", line);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const size_t scriptSize = in.ConsumeIntegralInRange<size_t>(0, 256);
  std::vector<uint8_t> script = in.ConsumeBytes<uint8_t>(scriptSize);
  std::vector<uint8_t> payload = in.ConsumeRemainingBytes<uint8_t>();

  ZELT::Parcel parcel;
  void* copy = payload.empty() ? nullptr : malloc(payload.size());
  if (copy != nullptr) {
    std::memcpy(copy, payload.data(), payload.size());
  }
  // Even an empty received buffer makes the parcel read-only.
  Require(parcel.ParseFrom(reinterpret_cast<uintptr_t>(copy), payload.size()));
  const auto* received = reinterpret_cast<const uint8_t*>(parcel.GetData());

  FuzzedDataProvider ops(script.data(), script.size());
  while (ops.remaining_bytes() != 0) {
    switch (ops.ConsumeIntegralInRange<int>(0, 33)) {
      case 0:
        (void)parcel.ReadBool();
        break;
      case 1:
        (void)parcel.ReadInt8();
        break;
      case 2:
        (void)parcel.ReadInt16();
        break;
      case 3:
        (void)parcel.ReadInt32();
        break;
      case 4:
        (void)parcel.ReadInt64();
        break;
      case 5:
        (void)parcel.ReadDouble();
        break;
      case 6:
        (void)parcel.ReadPointer();
        break;
      case 7:
        (void)parcel.ReadBoolUnaligned();
        break;
      case 8: {
        uint16_t v;
        (void)parcel.ReadUint16Unaligned(v);
        break;
      }
      case 9: {
        const size_t length = PickSize(ops);
        const uint8_t* p = parcel.ReadBuffer(length);
        if (p != nullptr && length != 0) {
          Require(p >= received && p + length <= received + parcel.GetDataSize());
          volatile uint8_t last = p[length - 1];
          (void)last;
        }
        break;
      }
      case 10:
        (void)parcel.ReadUnpadBuffer(PickSize(ops));
        break;
      case 11: {
        const char* s = parcel.ReadCString();
        if (s != nullptr) {
          Require(std::strlen(s) < parcel.GetDataSize());
        }
        break;
      }
      case 12:
        (void)parcel.ReadString();
        break;
      case 13:
        (void)parcel.ReadString16();
        break;
      case 14: {
        int32_t length = 0;
        (void)parcel.ReadString8WithLength(length);
        break;
      }
      case 15: {
        int32_t length = 0;
        (void)parcel.ReadString16WithLength(length);
        break;
      }
      case 16: {
        std::vector<int32_t> v;
        (void)parcel.ReadInt32Vector(&v);
        break;
      }
      case 17: {
        std::vector<int16_t> v;
        (void)parcel.ReadInt16Vector(&v);
        break;
      }
      case 18: {
        std::vector<bool> v;
        (void)parcel.ReadBoolVector(&v);
        break;
      }
      case 19: {
        std::vector<uint64_t> v;
        (void)parcel.ReadUInt64Vector(&v);
        break;
      }
      case 20: {
        std::vector<std::string> v;
        (void)parcel.ReadStringVector(&v);
        break;
      }
      case 21: {
        std::vector<std::u16string> v;
        (void)parcel.ReadString16Vector(&v);
        break;
      }
      case 22: {
        std::vector<uint8_t> v;
        (void)parcel.ReadUInt8Vector(&v);
        break;
      }
      case 23: {
        std::vector<uint16_t> v;
        (void)parcel.ReadUInt16Vector(&v);
        break;
      }
      case 24:
        (void)parcel.RewindRead(PickSize(ops));
        break;
      case 25:
        parcel.SkipBytes(PickSize(ops));
        break;
      case 26:
        (void)parcel.CheckOffsets();
        break;
      case 27: {
        // Offsets taken from the received bytes, as a driver would hand them over.
        const size_t count = parcel.GetDataSize() / sizeof(uint64_t);
        parcel.InjectOffsets(parcel.GetData(), ops.ConsumeIntegralInRange<size_t>(0, count));
        break;
      }
      case 28: {
        std::vector<double> v;
        (void)parcel.ReadDoubleVector(&v);
        break;
      }
      case 29: {
        std::vector<int8_t> v;
        (void)parcel.ReadInt8Vector(&v);
        break;
      }
      case 30: {
        // Writes are refused on received memory.
        Require(!parcel.WriteInt32(1));
        Require(!parcel.WriteString("x"));
        const uint8_t byte = 1;
        Require(!parcel.WriteDataBytes(&byte, 1));
        parcel.WritePadBytes(3);
        break;
      }
      case 31:
        (void)parcel.SetDataSize(PickSize(ops));
        break;
      case 32: {
        float v;
        (void)parcel.ReadFloat(v);
        break;
      }
      default: {
        std::vector<float> v;
        (void)parcel.ReadFloatVector(&v);
        break;
      }
    }
    Require(parcel.GetReadableBytes() <= parcel.GetDataSize());
  }
  if (!payload.empty()) {
    Require(std::memcmp(received, payload.data(), payload.size()) == 0);
  }
  return 0;
}
