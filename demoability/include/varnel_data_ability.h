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

class ZELT_EXPORT VarnelDataAbility : public Ability {
 public:
  void OnStart(const Want& want) override;
  std::string GetType(const Uri& uri) override;
  int Insert(const Uri& uri, const ValuesBucket& value) override;
  int Update(const Uri& uri, const ValuesBucket& value,
             const DataAbilityPredicates& predicates) override;
  int Delete(const Uri& uri, const DataAbilityPredicates& predicates) override;
  int OpenFile(const Uri& uri, const std::string& mode) override;
  std::shared_ptr<AbsSharedResultSet> Query(const Uri& uri, const std::vector<std::string>& columns,
                                            const DataAbilityPredicates& predicates) override;
  int BatchInsert(const Uri& uri, const std::vector<ValuesBucket>& values) override;
};

/// Creates table "test" when the test database is new.
class ZELT_EXPORT InsertTestOpenCallback : public NativeRdb::RdbOpenCallback {
 public:
  int OnCreate(NativeRdb::RdbStore& store) override;
  int OnUpgrade(NativeRdb::RdbStore& store, int oldVersion, int newVersion) override;
  static const std::string CREATE_TABLE_TEST;
};

/// Registers "VarnelDataAbility" with the ability loader; runs when the module loads.
ZELT_EXPORT void RegisterAAVarnelDataAbility();

}  // namespace AppExecFwk
}  // namespace ZELT

#endif  // ZELT_DEMOABILITY_VARNEL_DATA_ABILITY_H
