// SPDX-License-Identifier: Apache-2.0
/// \file ability.h
///
/// The base class of every ability. The framework creates an ability through the
/// factory registered with AbilityLoader, attaches its context, and then calls the
/// lifecycle operations (Page abilities) or the data operations (Data abilities)
/// on threads of its own choosing.
///
/// The base behaviour: lifecycle operations record the new state; data operations
/// answer "unsupported" (-1, "", or a null result set from Query), except BatchInsert,
/// which inserts each bucket through Insert and returns how many inserts succeeded (gave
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

/// Where an ability is in its lifecycle.
enum class AbilityLifecycleState { INITIAL, INACTIVE, ACTIVE, BACKGROUND, STOPPED };

/// The base of every ability: lifecycle operations for Page abilities, data operations for Data
/// abilities. Each ability is also its own Context.
///
/// Call order: OnStart first, then OnActive, OnInactive, OnBackground and OnForeground as the
/// ability moves between foreground and background, OnStop last; a Data ability's data
/// operations come between its OnStart and its OnStop. The framework makes the calls on
/// threads of its own choosing, possibly several at once for data operations: an override
/// that keeps state guards it.
class PLATFORM_EXPORT Ability : public AbilityContext {
 public:
  /// A new ability in state INITIAL; the framework attaches its context before the first call.
  Ability() = default;
  /// Called by the framework when it releases the ability (after OnStop).
  ~Ability() override;

  /// The first lifecycle call, on the framework's thread: set up here (a Page ability subscribes to
  /// events, a Data ability prepares its data). The base records INACTIVE; an override calls it
  /// after its own work.
  virtual void OnStart(const Want& want);
  /// The last lifecycle call: undo what OnStart set up. The base records STOPPED.
  virtual void OnStop();
  /// The ability is in front and takes input. The base records ACTIVE.
  virtual void OnActive();
  /// The ability stays visible but takes no input. The base records INACTIVE.
  virtual void OnInactive();
  /// The ability comes back from the background. The base records INACTIVE.
  virtual void OnForeground(const Want& want);
  /// The ability is no longer visible. The base records BACKGROUND.
  virtual void OnBackground();

  /// The type of the data at uri; the base answers "".
  virtual std::string GetType(const Uri& uri);
  /// Inserts a row; returns the ability's result, negative on failure. The base answers -1.
  virtual int Insert(const Uri& uri, const ValuesBucket& value);
  /// Updates the rows predicates select; the number updated, negative on failure. The base answers
  /// -1.
  virtual int Update(const Uri& uri, const ValuesBucket& value,
                     const DataAbilityPredicates& predicates);
  /// Deletes the rows predicates select; the number deleted, negative on failure. The base answers
  /// -1.
  virtual int Delete(const Uri& uri, const DataAbilityPredicates& predicates);
  /// Opens the file at uri in mode ("r", "w", ...); a descriptor, negative on failure. The base
  /// answers -1.
  virtual int OpenFile(const Uri& uri, const std::string& mode);
  /// The rows predicates select, with the columns named (all when empty); a null pointer on
  /// failure or when unsupported, as in the base.
  virtual std::shared_ptr<AbsSharedResultSet> Query(const Uri& uri,
                                                    const std::vector<std::string>& columns,
                                                    const DataAbilityPredicates& predicates);
  /// Inserts each bucket through Insert; returns how many inserts gave a non-negative result.
  virtual int BatchInsert(const Uri& uri, const std::vector<ValuesBucket>& values);

  /// The state the last base lifecycle operation left the ability in.
  AbilityLifecycleState GetState() const { return state_.load(std::memory_order_acquire); }

 private:
  std::atomic<AbilityLifecycleState> state_{AbilityLifecycleState::INITIAL};
};

}  // namespace AppExecFwk
}  // namespace ZELT

#endif  // ZELT_PLATFORM_ABILITY_ABILITY_H
