// The baseline of the parcel benchmarks: a plain bounds-checked append and read over a
// byte buffer, compiled in its own translation unit and never inlined, as a library call
// would be.
#ifndef ZELT_BENCH_PARCEL_CHECKED_APPEND_H
#define ZELT_BENCH_PARCEL_CHECKED_APPEND_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

struct CheckedBuffer {
  uint8_t* data;
  size_t pos;
  size_t capacity;
};

// Checks pos + 4 <= capacity, stores, advances.
bool CheckedAppendInt32(CheckedBuffer& buffer, int32_t value);
bool CheckedReadInt32(CheckedBuffer& buffer, int32_t& value);
// The string layout (length word, bytes, terminator, padding), copying the bytes with
// libsafec's memcpy_s, or with memcpy.
bool CheckedAppendStringSafe(CheckedBuffer& buffer, const std::string& value);
bool CheckedAppendStringMemcpy(CheckedBuffer& buffer, const std::string& value);
bool CheckedReadString(CheckedBuffer& buffer, std::string& value);

}  // namespace bench

#endif  // ZELT_BENCH_PARCEL_CHECKED_APPEND_H
