// SPDX-License-Identifier: Apache-2.0
/// \file varnel_data_ability.h
///
/// VarnelDataAbility: a Data ability for the framework's verification tests. Every
/// data request logs one line and returns a fixed result, except Query, which opens
/// (and on first use creates) "insert_test.db" in the ability's database directory,
/// writes one fixed row into table "test" and returns the rows named like it.
/// Registered with the ability loader as "VarnelDataAbility" when the module loads.
#ifndef ZELT_DEMOABILITY_VARNEL_DATA_ABILITY_H
#define ZELT_DEMOABILITY_VARNEL_DATA_ABILITY_H

#include <memory>
#include <string>
#include <vector>

#include "ability/ability.h"
#include "rdb/rdb_helper.h"
#include "zelt_export.h"

namespace ZELT {
namespace AppExecFwk {

/// The first demo Data ability: fixed answers, and a Query over the test table. Each operation logs
/// its one line under the ability label; the framework may call them on any thread.
class ZELT_EXPORT VarnelDataAbility : public Ability {
 public:
  /// Logs "VarnelDataAbility OnStart", then starts as the base does.
  void OnStart(const Want& want) override;
  /// The URI's text, unchanged.
  std::string GetType(const Uri& uri) override;
  ///@{
  /// Logs and returns 1; nothing is written (the framework's tests only check the result).
  int Insert(const Uri& uri, const ValuesBucket& value) override;
  int Update(const Uri& uri, const ValuesBucket& value,
             const DataAbilityPredicates& predicates) override;
  int Delete(const Uri& uri, const DataAbilityPredicates& predicates) override;
  ///@}
  /// Logs and returns 0; no file is opened.
  int OpenFile(const Uri& uri, const std::string& mode) override;
  /// Opens the test database, replaces the fixed row (1, "zhangsan", 18, 100.5, 01 02 03) and
  /// returns the rows named "zhangsan", whatever the arguments; an empty pointer when the store
  /// cannot be opened or written.
  std::shared_ptr<AbsSharedResultSet> Query(const Uri& uri, const std::vector<std::string>& columns,
                                            const DataAbilityPredicates& predicates) override;
  /// Logs, then inserts as the base does (1 per bucket, since Insert returns 1).
  int BatchInsert(const Uri& uri, const std::vector<ValuesBucket>& values) override;
};

/// Creates table "test" when the test database is new.
class ZELT_EXPORT InsertTestOpenCallback : public NativeRdb::RdbOpenCallback {
 public:
  /// Runs CREATE_TABLE_TEST; its result.
  int OnCreate(NativeRdb::RdbStore& store) override;
  /// Does nothing; 0.
  int OnUpgrade(NativeRdb::RdbStore& store, int oldVersion, int newVersion) override;
  /// The statement that creates table "test" (id, name, age, salary, blobType).
  static const std::string CREATE_TABLE_TEST;
};

/// Registers "VarnelDataAbility" with the ability loader; runs when the module loads.
ZELT_EXPORT void RegisterAAVarnelDataAbility();

}  // namespace AppExecFwk
}  // namespace ZELT

#endif  // ZELT_DEMOABILITY_VARNEL_DATA_ABILITY_H
