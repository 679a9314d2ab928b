/// \file ability.h
///
/// The base class of every ability. The framework creates an ability through the
/// factory registered with AbilityLoader, attaches its context, and then calls the
/// lifecycle operations (Page abilities) or the data operations (Data abilities)
/// on threads of its own choosing.
///
/// The base behaviour: lifecycle operations record the new state; data operations
/// answer "unsupported" (-1, "", or an empty result set), except BatchInsert, which
/// inserts each bucket through Insert and returns how many inserts succeeded (gave
/// a non-negative result).
#ifndef ZELT_PLATFORM_ABILITY_ABILITY_H
#define ZELT_PLATFORM_ABILITY_ABILITY_H

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ability/ability_context.h"
#include "ability/uri.h"
#include "ability/want.h"
#include "platform_export.h"

namespace ZELT {
namespace NativeRdb {
class ValuesBucket;
class DataAbilityPredicates;
class AbsSharedResultSet;
}  // namespace NativeRdb

namespace AppExecFwk {

using AAFwk::Want;
using NativeRdb::AbsSharedResultSet;
using NativeRdb::DataAbilityPredicates;
using NativeRdb::ValuesBucket;

enum class AbilityLifecycleState { INITIAL, INACTIVE, ACTIVE, BACKGROUND, STOPPED };

class PLATFORM_EXPORT Ability : public AbilityContext {
 public:
  Ability() = default;
  ~Ability() override;

  virtual void OnStart(const Want& want);
  virtual void OnStop();
  virtual void OnActive();
  virtual void OnInactive();
  virtual void OnForeground(const Want& want);
  virtual void OnBackground();

  virtual std::string GetType(const Uri& uri);
  virtual int Insert(const Uri& uri, const ValuesBucket& value);
  virtual int Update(const Uri& uri, const ValuesBucket& value,
                     const DataAbilityPredicates& predicates);
  virtual int Delete(const Uri& uri, const DataAbilityPredicates& predicates);
  virtual int OpenFile(const Uri& uri, const std::string& mode);
  virtual std::shared_ptr<AbsSharedResultSet> Query(const Uri& uri,
                                                    const std::vector<std::string>& columns,
                                                    const DataAbilityPredicates& predicates);
  virtual int BatchInsert(const Uri& uri, const std::vector<ValuesBucket>& values);

  /// The state the last base lifecycle operation left the ability in.
  AbilityLifecycleState GetState() const { return state_.load(std::memory_order_acquire); }

 private:
  std::atomic<AbilityLifecycleState> state_{AbilityLifecycleState::INITIAL};
};

}  // namespace AppExecFwk
}  // namespace ZELT

#endif  // ZELT_PLATFORM_ABILITY_ABILITY_H
