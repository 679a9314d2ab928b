// SPDX-License-Identifier: Apache-2.0
// Ashmem: one region's descriptor, its mapping, and bounds-checked writes and reads.
#include "ashmem/ashmem.h"

#include <safe_lib_errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "ashmem/internal/ashmem_driver.h"
#include "internal/checked_copy.h"
#include "internal/utils_log.h"

namespace ZELT {

Ashmem::Ashmem(int fd, int size) : fd_(fd), memorySize_(size), mapProt_(0), mappedAddr_(nullptr) {}

Ashmem::~Ashmem() = default;

sptr<Ashmem> Ashmem::CreateAshmem(const char* name, int size) {
  // Memory can run out in a log line or in making the object: the region is then closed
  // and the result empty, as for any other failure.
  int fd = -1;
  try {
    if (name == nullptr || size <= 0) {
      UTILS_LOGE("%{public}s: Parameter is invalid, size= %{public}d", "CreateAshmem", size);
      return nullptr;
    }
    fd = AshmemCreate(name, static_cast<size_t>(size));
    if (fd < 0) {
      UTILS_LOGE("%{public}s: Failed to exec AshmemCreate, fd= %{public}d", "CreateAshmem", fd);
      return nullptr;
    }
    return new Ashmem(fd, size);
  } catch (const std::bad_alloc&) {
    if (fd >= 0) {
      ::close(fd);
    }
    return nullptr;
  }
}

void Ashmem::CloseAshmem() {
  if (fd_ > 0) {
    ::close(fd_);
    fd_ = -1;
  }
  memorySize_ = 0;
  mapProt_ = 0;
  mappedAddr_ = nullptr;
}

bool Ashmem::MapAshmem(int prot) {
  const auto length = static_cast<size_t>(memorySize_);
  void* addr = internal::AshmemMappingFits(fd_, length)
                   ? mmap(nullptr, length, prot, MAP_SHARED, fd_, 0)
                   : MAP_FAILED;
  if (addr == MAP_FAILED) {
    UTILS_LOGE("Failed to exec mmap");
    return false;
  }
  mappedAddr_ = addr;
  mapProt_ = prot;
  return true;
}

bool Ashmem::MapReadAndWriteAshmem() { return MapAshmem(PROT_READ | PROT_WRITE); }

bool Ashmem::MapReadOnlyAshmem() { return MapAshmem(PROT_READ); }

void Ashmem::UnmapAshmem() {
  if (mappedAddr_ != nullptr) {
    munmap(mappedAddr_, static_cast<size_t>(memorySize_));
    mappedAddr_ = nullptr;
  }
  mapProt_ = 0;
}

bool Ashmem::SetProtection(int prot) { return AshmemSetProt(fd_, prot) >= 0; }

int Ashmem::GetProtection() { return internal::AshmemGetProt(fd_); }

int Ashmem::GetAshmemSize() { return AshmemGetSize(fd_); }

bool Ashmem::CheckValid(int size, int offset, int cmd) {
  if (mappedAddr_ == nullptr) {
    return false;
  }
  // offset is at most memorySize_ when the last test runs, so the difference cannot wrap.
  if (size < 0 || offset < 0 || size > memorySize_ || offset > memorySize_ ||
      size > memorySize_ - offset) {
    UTILS_LOGE(
        "%{public}s: , invalid parameter, size = %{public}d, memorySize_ = %{public}d, "
        "offset = %{public}d",
        "CheckValid", size, memorySize_, offset);
    return false;
  }
  // A mask that cannot be read grants nothing (a failed read is -1, every bit set).
  int prot = GetProtection();
  if (prot < 0) {
    return false;
  }
  return (prot & cmd) != 0 && (mapProt_ & cmd) != 0;
}

bool Ashmem::WriteToAshmem(const void* data, int size, int offset) {
  if (data == nullptr) {
    return false;
  }
  if (!CheckValid(size, offset, PROT_WRITE)) {
    UTILS_LOGE("%{public}s: invalid input or not map", "WriteToAshmem");
    return false;
  }
  auto* dest = static_cast<uint8_t*>(mappedAddr_) + offset;
  const auto count = static_cast<size_t>(size);
  // memcpy_s clears its whole destination when it refuses a copy, and it refuses a source
  // anywhere inside that destination. So the destination given is exactly the bytes
  // written (the room is checked above) and an overlapping source is refused here, before
  // anything is touched.
  const auto to = reinterpret_cast<uintptr_t>(dest);
  const auto from = reinterpret_cast<uintptr_t>(data);
  if (count != 0 && from < to + count && to < from + count) {
    UTILS_LOGE("%{public}s: Failed to memcpy, ret = %{public}d", "WriteToAshmem", ESOVRLP);
    return false;
  }
  if (!internal::CheckedCopy(dest, count, data, count)) {
    UTILS_LOGE("%{public}s: Failed to memcpy, ret = %{public}d", "WriteToAshmem", -1);
    return false;
  }
  return true;
}

const void* Ashmem::ReadFromAshmem(int size, int offset) {
  if (!CheckValid(size, offset, PROT_READ)) {
    UTILS_LOGE("%{public}s: invalid input or not map", "ReadFromAshmem");
    return nullptr;
  }
  return static_cast<const uint8_t*>(mappedAddr_) + offset;
}

}  // namespace ZELT
