// SPDX-License-Identifier: Apache-2.0
/// \file ability_context.h
///
/// The context side of every ability: an ability is itself a Context that answers
/// from the base context the framework attached to it, and GetContext gives that
/// base context out for sharing.
#ifndef ZELT_PLATFORM_ABILITY_ABILITY_CONTEXT_H
#define ZELT_PLATFORM_ABILITY_ABILITY_CONTEXT_H

#include <memory>
#include <mutex>
#include <string>

#include "ability/context.h"
#include "platform_export.h"

namespace ZELT {
namespace AppExecFwk {

/// The Context of an ability, answered from the base context the framework attached.
class PLATFORM_EXPORT AbilityContext : public Context {
 public:
  AbilityContext() = default;
  ~AbilityContext() override;
  AbilityContext(const AbilityContext&) = delete;
  AbilityContext& operator=(const AbilityContext&) = delete;

  /// Called by the framework before the ability's first lifecycle call.
  void AttachBaseContext(const std::shared_ptr<Context>& base);

  ///@{
  /// "" when no base context is attached.
  std::string GetBundleName() const override;
  std::string GetAbilityName() const override;
  std::string GetDatabaseDir() override;
  ///@}

  /// The attached base context; empty when none is attached.
  std::shared_ptr<Context> GetContext() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Context> baseContext_;
};

}  // namespace AppExecFwk
}  // namespace ZELT

#endif  // ZELT_PLATFORM_ABILITY_ABILITY_CONTEXT_H
