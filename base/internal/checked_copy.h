// checked_copy.h (internal)
//
// The bounds-checked copy every family uses where it must copy with memcpy_s: into a
// parcel's buffer, when moving a parcel's data to another allocator, into a mapped
// shared-memory region. libsafec refuses a destination size above RSIZE_MAX_MEM (256 MiB), so
// the destination size is capped at that bound and a larger copy goes in pieces.
#ifndef ZELT_BASE_INTERNAL_CHECKED_COPY_H
#define ZELT_BASE_INTERNAL_CHECKED_COPY_H

#include <safe_mem_lib.h>

#include <cstddef>
#include <cstdint>

namespace ZELT {
namespace internal {

// Copies count bytes from src into dest, which has destSize bytes of room. False when the
// copy is refused (too little room, overlap, null pointers).
inline bool CheckedCopy(void* dest, size_t destSize, const void* src, size_t count) {
  constexpr size_t kMaxPiece = RSIZE_MAX_MEM;
  if (count <= kMaxPiece) {
    return memcpy_s(dest, destSize < kMaxPiece ? destSize : kMaxPiece, src, count) == 0;
  }
  if (destSize < count) {
    return false;
  }
  auto* to = static_cast<uint8_t*>(dest);
  const auto* from = static_cast<const uint8_t*>(src);
  while (count != 0) {
    const size_t piece = count < kMaxPiece ? count : kMaxPiece;
    if (memcpy_s(to, piece, from, piece) != 0) {
      return false;
    }
    to += piece;
    from += piece;
    count -= piece;
  }
  return true;
}

}  // namespace internal
}  // namespace ZELT

#endif  // ZELT_BASE_INTERNAL_CHECKED_COPY_H
