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

class PLATFORM_EXPORT Context {
 public:
  virtual ~Context();
  virtual std::string GetBundleName() const = 0;
  virtual std::string GetAbilityName() const = 0;
  /// The directory that holds the ability's databases, created on first use.
  virtual std::string GetDatabaseDir() = 0;
};

}  // namespace AppExecFwk
}  // namespace ZELT

#endif  // ZELT_PLATFORM_ABILITY_CONTEXT_H
