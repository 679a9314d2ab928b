// SPDX-License-Identifier: Apache-2.0
/// \file ashmem.h
///
/// Anonymous shared memory: named regions of a fixed size that a process maps and hands to
/// other processes as a file descriptor (over a Unix socket or by fork). The free functions
/// create a region and set or read its protection and size; Ashmem owns one region's
/// descriptor, maps it, and writes and reads it with bounds and protection checks.
///
///     int fd = AshmemCreate("frames", 4096);           // negative on failure
///     sptr<Ashmem> mem = new Ashmem(fd, 4096);
///     mem->MapReadAndWriteAshmem();
///     mem->WriteToAshmem(data, 16, 0);                 // false outside the region
///     mem->SetProtection(PROT_READ);                   // no writable mappings from now on
///     // send fd to another process, which makes its own Ashmem(fd, 4096) and maps it
///     mem->UnmapAshmem();
///     mem->CloseAshmem();                              // the destructor does neither
///
/// Ashmem::CreateAshmem(name, size) does the first two steps in one.
///
/// A region lives on the anonymous shared memory driver where the system has one (reached
/// through its client library "libashmemd_client.so", "/dev/ashmem<boot id>" or "/dev/ashmem",
/// in that order). Where the driver is absent the same operations work over a sealable memory
/// file (memfd):
/// - a new region may be read, written and executed (mask 7);
/// - removing write seals the region: from then on no process can map it writable, while
///   mappings made before keep working, as with the driver;
/// - a permission once removed cannot be added back, and a mask without read is refused
///   (negative result, errno EINVAL);
/// - exec cannot be withheld from a memory file, so the mask always reads back with exec (5
///   after PROT_READ, 7 before);
/// - the mask is read from the region itself, so every process that holds it sees the same;
/// - the size is sealed: nobody can shrink or grow the region once made.
/// A descriptor that is neither a driver region nor a memory file made here (a file in
/// /dev/shm or on any other tmpfs, or a memory file whose maker left its size free, say) fails
/// as the driver would, and its seals are left as its maker set them. A memory file that its
/// holders can still shrink, whoever made it, is never mapped: it could be cut under the
/// mapping, and the next access would kill the process.
///
/// The free functions may run on any thread. An Ashmem has no lock of its own: one thread at
/// a time, or the caller's lock.
#ifndef ZELT_BASE_ASHMEM_ASHMEM_H
#define ZELT_BASE_ASHMEM_ASHMEM_H

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

#include "refbase/refbase.h"
#include "zelt_export.h"

namespace ZELT {

/// The client library's entry point: takes nothing, returns an open driver descriptor or a
/// negative value.
using AshmemOpenFdFunction = int (*)();

/// Creates a region of size bytes named name (null: unnamed) and returns its descriptor,
/// which the caller owns, or a negative value. A name must fit in 256 bytes with its
/// terminator; a memory file keeps only its first 249 bytes as its label.
ZELT_EXPORT int AshmemCreate(const char* name, size_t size);
/// Sets the region's protection mask (PROT_READ, PROT_WRITE, PROT_EXEC bits). A mask can only
/// lose bits. Returns 0, or a negative value with errno set.
ZELT_EXPORT int AshmemSetProt(int fd, int prot);
/// The region's size in bytes, or a negative value.
ZELT_EXPORT int AshmemGetSize(int fd);
/// Looks for the client library and returns its entry point, or null. The library stays
/// loaded once found.
ZELT_EXPORT AshmemOpenFdFunction ProbeAshmemFdFunction();

/// One shared-memory region: its descriptor, its size and this process's mapping of it.
class ZELT_EXPORT Ashmem : public virtual RefBase {
 public:
  /// Takes over fd, an open region of size bytes; the object starts unmapped.
  Ashmem(int fd, int size);
  /// Neither unmaps nor closes: call UnmapAshmem and CloseAshmem first.
  ~Ashmem() override;

  /// A new region; empty for a null name, a size of 0 or less, or when creation fails.
  static sptr<Ashmem> CreateAshmem(const char* name, int size);

  /// Closes the descriptor (if above 0) and forgets size and mapping, without unmapping.
  void CloseAshmem();
  /// Maps the whole region shared with prot. A second map replaces the address kept here
  /// without unmapping the first. False (nothing changed) when mmap refuses, and for a memory
  /// file smaller than the size given here or that its holders can still shrink.
  bool MapAshmem(int prot);
  /// MapAshmem(PROT_READ | PROT_WRITE).
  bool MapReadAndWriteAshmem();
  /// MapAshmem(PROT_READ).
  bool MapReadOnlyAshmem();
  /// Unmaps the mapping kept here, if any; the region and its descriptor stay.
  void UnmapAshmem();
  /// Lowers the region's protection mask for every process that holds it.
  bool SetProtection(int prot);
  /// The region's protection mask, or a negative value.
  int GetProtection();
  /// The region's size as the region reports it, or a negative value.
  int GetAshmemSize();

  /// Copies size bytes into the region at offset. False when unmapped, out of bounds, when
  /// the mapping or the region's mask lacks write, or when data overlaps the bytes written;
  /// the region is then unchanged.
  bool WriteToAshmem(const void* data, int size, int offset);
  /// The mapped bytes at offset, valid while mapped; null when unmapped, out of bounds or
  /// when the mapping or the region's mask lacks read. Nothing is copied.
  const void* ReadFromAshmem(int size, int offset);

  /// True when [offset, offset + size) lies in the mapped region and both the mapping and
  /// the region's mask have a bit of cmd (PROT_READ or PROT_WRITE).
  bool CheckValid(int size, int offset, int cmd);

 private:
  int fd_;
  int32_t memorySize_;
  int mapProt_;
  void* mappedAddr_;
};

}  // namespace ZELT

#endif  // ZELT_BASE_ASHMEM_ASHMEM_H
