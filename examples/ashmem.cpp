// SPDX-License-Identifier: Apache-2.0
// ashmem.cpp: a shared-memory region, mapped, written, protected and read.
//
// The destructor of Ashmem neither unmaps nor closes: call UnmapAshmem and CloseAshmem.
#include <sys/mman.h>

#include <cstdio>
#include <cstring>

#include "ashmem/ashmem.h"
#include "check.h"

using ZELT::Ashmem;
using ZELT::sptr;

int main() {
  const int size = 4096;
  sptr<Ashmem> region = Ashmem::CreateAshmem("example", size);
  CHECK(region != nullptr);
  if (region == nullptr) {
    return example::ExitCode();
  }
  CHECK(region->GetAshmemSize() == size);
  CHECK(region->MapReadAndWriteAshmem());

  const char message[] = "shared bytes";
  CHECK(region->WriteToAshmem(message, sizeof message, 100));
  CHECK(!region->WriteToAshmem(message, sizeof message, size - 4));  // beyond the region

  // Lowering the protection is for every process holding the region, and for good.
  CHECK(region->SetProtection(PROT_READ));
  CHECK((region->GetProtection() & PROT_WRITE) == 0);
  CHECK(!region->WriteToAshmem(message, sizeof message, 0));  // refused: no write any more

  const void* back = region->ReadFromAshmem(sizeof message, 100);
  CHECK(back != nullptr && std::memcmp(back, message, sizeof message) == 0);

  region->UnmapAshmem();
  CHECK(region->ReadFromAshmem(sizeof message, 100) == nullptr);  // unmapped
  region->CloseAshmem();

  std::printf("ashmem: ok\n");
  return example::ExitCode();
}
