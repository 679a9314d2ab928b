// SPDX-License-Identifier: Apache-2.0
// checked_copy.h (internal)
//
// The bounds-checked copies every family uses where it must copy with memcpy_s or
// strcpy_s: into a parcel's buffer, when moving a parcel's data to another allocator, into
// a mapped shared-memory region, the name of a shared-memory region. Nothing in base/
// calls memcpy_s or strcpy_s except through these wrappers.
//
// libsafec refuses a destination size above RSIZE_MAX_MEM (256 MiB), so CheckedCopy caps
// the destination size at that bound and copies a larger block in pieces.
//
// libsafec is not built with the sanitizers: AddressSanitizer cannot see a copy past a
// buffer inside it, and memcpy_s into a block smaller than the room it was told of returns
// 0 and reports nothing. In AddressSanitizer builds the wrappers therefore check the ranges
// libsafec may touch (the whole destination room it was given, which it also clears on
// some errors, and the source bytes it copies) before calling it, and report a poisoned
// byte as AddressSanitizer reports any bad access, which ends the program. In
// ThreadSanitizer builds they tell the sanitizer of the bytes copied, so that a copy that
// races with another thread is reported. In other builds the checks compile to nothing.
//
//   if (!internal::CheckedCopy(data_ + writePosition_, GetWritableBytes(), data, size)) {
//     return false;
//   }
#ifndef ZELT_BASE_INTERNAL_CHECKED_COPY_H
#define ZELT_BASE_INTERNAL_CHECKED_COPY_H

#include <safe_mem_lib.h>
#include <safe_str_lib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define ZELT_CHECKED_COPY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELT_CHECKED_COPY_ASAN 1
#endif
#endif
#ifndef ZELT_CHECKED_COPY_ASAN
#define ZELT_CHECKED_COPY_ASAN 0
#endif

#if defined(__SANITIZE_THREAD__)
#define ZELT_CHECKED_COPY_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZELT_CHECKED_COPY_TSAN 1
#endif
#endif
#ifndef ZELT_CHECKED_COPY_TSAN
#define ZELT_CHECKED_COPY_TSAN 0
#endif

#if ZELT_CHECKED_COPY_ASAN
#include <sanitizer/asan_interface.h>
#endif
#if ZELT_CHECKED_COPY_TSAN
// ThreadSanitizer's runtime entry points for an access to a range of bytes (it has no
// public header that declares them).
extern "C" void __tsan_read_range(void* addr, unsigned long size);
extern "C" void __tsan_write_range(void* addr, unsigned long size);
#endif

namespace ZELT {
namespace internal {

#if ZELT_CHECKED_COPY_ASAN
// Reports the first byte of [begin, begin + size) that the program may not touch, as an
// access of size bytes at that byte (heap-buffer-overflow, use-after-free, ...). Kept out
// of line so that the report's stack starts at the wrapper's caller.
__attribute__((noinline)) inline void CheckCopyRange(const void* begin, size_t size, bool isWrite) {
  if (begin == nullptr || size == 0) {
    return;
  }
  void* bad = __asan_region_is_poisoned(const_cast<void*>(begin), size);
  if (bad != nullptr) {
    __asan_report_error(__builtin_return_address(0), __builtin_frame_address(0),
                        __builtin_frame_address(0), bad, isWrite ? 1 : 0, size);
  }
}
#elif ZELT_CHECKED_COPY_TSAN
// Tells ThreadSanitizer of the access libsafec is about to make, so that a copy racing
// with another thread's access to the same bytes is reported.
inline void CheckCopyRange(const void* begin, size_t size, bool isWrite) {
  if (begin == nullptr || size == 0) {
    return;
  }
  if (isWrite) {
    __tsan_write_range(const_cast<void*>(begin), size);
  } else {
    __tsan_read_range(const_cast<void*>(begin), size);
  }
}
#else
inline void CheckCopyRange(const void*, size_t, bool) {}
#endif

// Copies count bytes from src into dest, which has destSize bytes of room. False when the
// copy is refused (too little room, overlap, null pointers).
inline bool CheckedCopy(void* dest, size_t destSize, const void* src, size_t count) {
  constexpr size_t kMaxPiece = RSIZE_MAX_MEM;
  if (count <= kMaxPiece) {
    const size_t room = destSize < kMaxPiece ? destSize : kMaxPiece;
    if (count <= room) {
      // The whole room may be touched (libsafec clears it on some errors) and is checked
      // for bounds; a race is reported only for the bytes that are copied.
      CheckCopyRange(dest, ZELT_CHECKED_COPY_ASAN ? room : count, true);
      CheckCopyRange(src, count, false);
    } else {
      CheckCopyRange(dest, room, true);
    }
    return memcpy_s(dest, room, src, count) == 0;
  }
  if (destSize < count) {
    return false;
  }
  auto* to = static_cast<uint8_t*>(dest);
  const auto* from = static_cast<const uint8_t*>(src);
  while (count != 0) {
    const size_t piece = count < kMaxPiece ? count : kMaxPiece;
    CheckCopyRange(to, piece, true);
    CheckCopyRange(from, piece, false);
    if (memcpy_s(to, piece, from, piece) != 0) {
      return false;
    }
    to += piece;
    from += piece;
    count -= piece;
  }
  return true;
}

// Copies the zero-terminated src, terminator included, into dest, which has destMax bytes
// of room. Returns strcpy_s's result: 0, or the reason the copy was refused (too little
// room, overlap, null pointers, a destMax above libsafec's limit for strings), which
// callers log.
inline errno_t CheckedStrcpy(char* dest, size_t destMax, const char* src) {
#if ZELT_CHECKED_COPY_ASAN || ZELT_CHECKED_COPY_TSAN
  if (destMax <= RSIZE_MAX_STR) {
    // strnlen is intercepted: a source that runs into a poisoned byte is reported by it.
    const size_t length = src != nullptr ? strnlen(src, destMax) : destMax;
    const bool fits = length < destMax;
    if (ZELT_CHECKED_COPY_ASAN || fits) {
      CheckCopyRange(dest, ZELT_CHECKED_COPY_ASAN ? destMax : length + 1, true);
    }
    if (fits) {
      CheckCopyRange(src, length + 1, false);
    }
  }
#endif
  return strcpy_s(dest, destMax, src);
}

}  // namespace internal
}  // namespace ZELT

#endif  // ZELT_BASE_INTERNAL_CHECKED_COPY_H
