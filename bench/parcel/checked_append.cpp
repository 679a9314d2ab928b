// SPDX-License-Identifier: Apache-2.0
#include "checked_append.h"

#include <safe_mem_lib.h>

#include <cstring>

namespace bench {
#ifdef BENCH_CHECKED_APPEND_SHARED
namespace shared {
#endif

namespace {

// Writes a length word, the bytes and then zeros, and moves pos only once all of that is in place,
// so an append that returns false leaves pos where it was. kSafe picks the copy call at compile
// time; the layout is the same either way.
template <bool kSafe>
bool AppendString(CheckedBuffer& buffer, const std::string& value) {
  const size_t n = value.size();
  // The + 1 is the terminator; adding 3 and clearing the low two bits rounds up to a multiple of
  // 4. n = 3 gives 4, n = 4 gives 8 and n = 32 gives 36, so 1 to 4 zero bytes follow the text.
  const size_t padded = (n + 1 + 3) & ~static_cast<size_t>(3);
  // Needs pos <= capacity on entry, as the unsigned difference would wrap otherwise.
  if (buffer.capacity - buffer.pos < 4 + padded) {
    return false;
  }
  uint8_t* out = buffer.data + buffer.pos;
  const int32_t length = static_cast<int32_t>(n);
  std::memcpy(out, &length, 4);
  if (kSafe) {
    if (memcpy_s(out + 4, buffer.capacity - buffer.pos - 4, value.data(), n) != 0) {
      return false;
    }
  } else {
    std::memcpy(out + 4, value.data(), n);
  }
  std::memset(out + 4 + n, 0, padded - n);
  buffer.pos += 4 + padded;
  return true;
}

}  // namespace

__attribute__((noinline)) bool CheckedAppendInt32(CheckedBuffer& buffer, int32_t value) {
  if (buffer.pos + 4 > buffer.capacity) {
    return false;
  }
  std::memcpy(buffer.data + buffer.pos, &value, 4);
  buffer.pos += 4;
  return true;
}

__attribute__((noinline)) bool CheckedReadInt32(CheckedBuffer& buffer, int32_t& value) {
  if (buffer.pos + 4 > buffer.capacity) {
    return false;
  }
  std::memcpy(&value, buffer.data + buffer.pos, 4);
  buffer.pos += 4;
  return true;
}

__attribute__((noinline)) bool CheckedAppendStringSafe(CheckedBuffer& buffer,
                                                       const std::string& value) {
  return AppendString<true>(buffer, value);
}

__attribute__((noinline)) bool CheckedAppendStringMemcpy(CheckedBuffer& buffer,
                                                         const std::string& value) {
  return AppendString<false>(buffer, value);
}

__attribute__((noinline)) bool CheckedReadString(CheckedBuffer& buffer, std::string& value) {
  if (buffer.capacity - buffer.pos < 4) {
    return false;
  }
  int32_t length;
  std::memcpy(&length, buffer.data + buffer.pos, 4);
  if (length < 0) {
    return false;
  }
  const size_t n = static_cast<size_t>(length);
  const size_t left = buffer.capacity - buffer.pos - 4;
  // The terminator must also fit, hence >= and not >. The size test has to come first: it keeps
  // the index in the second test inside the buffer.
  if (n >= left || buffer.data[buffer.pos + 4 + n] != 0) {
    return false;
  }
  value.assign(reinterpret_cast<const char*>(buffer.data + buffer.pos + 4), n);
  const size_t padded = (n + 1 + 3) & ~static_cast<size_t>(3);
  // The last string may end without its full padding. With n = 4 and left = 5, padded is 8, so pos
  // advances by 4 + 5 and stops exactly at capacity.
  buffer.pos += 4 + (padded <= left ? padded : left);
  return true;
}

#ifdef BENCH_CHECKED_APPEND_SHARED
}  // namespace shared
#endif
}  // namespace bench
