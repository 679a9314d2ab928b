// SPDX-License-Identifier: Apache-2.0
// A program built against an installed copy: linking the module registers its
// abilities, which the loader then lists.
#include <sys/types.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "ability/ability_loader.h"
#include "varnel_data_ability.h"

// The module's headers carry timespec and struct tm: a 32-bit consumer compiles with the
// module's 64-bit time_t and file offsets, which the CMake targets and varnel.pc pass on.
static_assert(sizeof(time_t) == 8, "time_t is 64 bits, as in the module");
static_assert(sizeof(off_t) == 8, "off_t is 64 bits, as in the module");

int main() {
  // Referencing the module keeps the link to it even with --as-needed.
  void (*registerFn)() = &ZELT::AppExecFwk::RegisterAAVarnelDataAbility;
  (void)registerFn;
  std::string names;
  for (const auto& name : ZELT::AppExecFwk::AbilityLoader::GetInstance().GetAbilityNames()) {
    names += (names.empty() ? "" : " ") + name;
  }
  std::printf("%s\n", names.c_str());
  return names.empty() ? 1 : 0;
}
