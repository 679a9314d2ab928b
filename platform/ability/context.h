// SPDX-License-Identifier: Apache-2.0
/// \file context.h
///
/// What an ability knows of its place in the application: its bundle, its name and
/// where its files live. The framework makes one context per ability and attaches
/// it before the first lifecycle call; abilities hand it on (to a data-ability
/// helper, for instance) as a std::shared_ptr\<Context>.
#ifndef ZELT_PLATFORM_ABILITY_CONTEXT_H
#define ZELT_PLATFORM_ABILITY_CONTEXT_H

#include <string>

#include "platform_export.h"

namespace ZELT {
namespace AppExecFwk {

/// What an ability knows of its place in the application.
class PLATFORM_EXPORT Context {
 public:
  /// Contexts are shared through std::shared_ptr and destroyed with the last owner.
  virtual ~Context();
  /// The name of the bundle (the installed application) the ability belongs to.
  virtual std::string GetBundleName() const = 0;
  /// The ability's registered name, such as "VarnelDataAbility".
  virtual std::string GetAbilityName() const = 0;
  /// The directory that holds the ability's databases, created on first use; "" when there is
  /// none (the runtime's contexts give none for an invalid bundle name or an unsafe data root).
  virtual std::string GetDatabaseDir() = 0;
};

}  // namespace AppExecFwk
}  // namespace ZELT

#endif  // ZELT_PLATFORM_ABILITY_CONTEXT_H
