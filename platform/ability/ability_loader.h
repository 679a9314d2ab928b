// SPDX-License-Identifier: Apache-2.0
/// \file ability_loader.h
///
/// The process-wide registry of ability factories. A module registers each of its
/// abilities under its class name when it is loaded; the framework creates
/// abilities by name later.
///
///     AbilityLoader::GetInstance().RegisterAbility("MyAbility",
///         []() -> Ability* { return new (std::nothrow) MyAbility(); });
///     Ability* a = AbilityLoader::GetInstance().GetAbilityByName("MyAbility");
#ifndef ZELT_PLATFORM_ABILITY_ABILITY_LOADER_H
#define ZELT_PLATFORM_ABILITY_ABILITY_LOADER_H

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ability/ability.h"
#include "platform_export.h"

namespace ZELT {
namespace AppExecFwk {

/// Makes a new ability, or returns null when memory runs out.
using CreateAbility = std::function<Ability*(void)>;

/// The process-wide registry of ability factories, by name.
class PLATFORM_EXPORT AbilityLoader {
 public:
  /// The one loader of the process.
  static AbilityLoader& GetInstance();

  /// Registers (or replaces) the factory for name.
  void RegisterAbility(const std::string& abilityName, const CreateAbility& createFunc);
  ///@{
  /// A new instance made by the factory registered under name; null when none is
  /// registered or the factory gives null. The caller owns the result.
  Ability* GetAbilityByName(const std::string& abilityName) const;
  bool HasAbility(const std::string& abilityName) const;
  ///@}
  /// The registered names, sorted.
  std::vector<std::string> GetAbilityNames() const;

 private:
  AbilityLoader() = default;
  mutable std::mutex mutex_;
  std::map<std::string, CreateAbility> factories_;
};

}  // namespace AppExecFwk
}  // namespace ZELT

#endif  // ZELT_PLATFORM_ABILITY_ABILITY_LOADER_H
