// SPDX-License-Identifier: Apache-2.0
// The baseline of the parcel benchmarks: a plain bounds-checked append and read over a
// byte buffer, compiled in its own translation unit and never inlined, as a library call
// would be. The same code is built twice: into the benchmark program (namespace bench) and
// into a shared library of its own (namespace bench::shared), whose calls go through the PLT
// as the parcel's own calls into libvarnel.so do: what a user who picked another library
// would pay too.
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

#define BENCH_CHECKED_APPEND_DECLARATIONS(API)                                     \
  /* Checks pos + 4 <= capacity, stores, advances. */                             \
  API bool CheckedAppendInt32(CheckedBuffer& buffer, int32_t value);               \
  API bool CheckedReadInt32(CheckedBuffer& buffer, int32_t& value);                \
  /* The string layout (length word, bytes, terminator, padding), copying the */  \
  /* bytes with libsafec's memcpy_s, or with memcpy. */                           \
  API bool CheckedAppendStringSafe(CheckedBuffer& buffer, const std::string& value); \
  API bool CheckedAppendStringMemcpy(CheckedBuffer& buffer, const std::string& value); \
  API bool CheckedReadString(CheckedBuffer& buffer, std::string& value);

BENCH_CHECKED_APPEND_DECLARATIONS()

namespace shared {
BENCH_CHECKED_APPEND_DECLARATIONS(__attribute__((visibility("default"))))
}  // namespace shared

}  // namespace bench

#endif  // ZELT_BENCH_PARCEL_CHECKED_APPEND_H
