// A program built against an installed copy: linking the module registers its
// abilities, which the loader then lists.
#include <cstdio>
#include <string>

#include "ability/ability_loader.h"
#include "varnel_data_ability.h"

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
