// SPDX-License-Identifier: Apache-2.0
/// \file data_ability_predicates.h
///
/// DataAbilityPredicates carry the selection of a data request: a raw WHERE text and
/// its arguments, handed from a caller to a Data ability. The store never pastes them
/// into SQL itself; a Data ability that uses them binds the arguments.
///
///     DataAbilityPredicates predicates("name = ?");
///     predicates.SetWhereArgs({"zhangsan"});
#ifndef ZELT_PLATFORM_RDB_DATA_ABILITY_PREDICATES_H
#define ZELT_PLATFORM_RDB_DATA_ABILITY_PREDICATES_H

#include <string>
#include <vector>

#include "platform_export.h"

namespace ZELT {
namespace NativeRdb {

/// The selection of a data request: a WHERE text and its arguments.
class PLATFORM_EXPORT DataAbilityPredicates {
 public:
  ///@{
  /// No selection, or the raw selection text given.
  DataAbilityPredicates() = default;
  explicit DataAbilityPredicates(const std::string& rawSelection);
  ///@}

  ///@{
  /// The WHERE text and its arguments, bound by whoever runs them.
  const std::string& GetWhereClause() const { return whereClause_; }
  void SetWhereClause(const std::string& whereClause) { whereClause_ = whereClause; }
  const std::vector<std::string>& GetWhereArgs() const { return whereArgs_; }
  void SetWhereArgs(const std::vector<std::string>& whereArgs) { whereArgs_ = whereArgs; }
  ///@}
  /// Whether the predicates were built from raw selection text.
  bool IsRawSelection() const { return isRawSelection_; }

 private:
  std::string whereClause_;
  std::vector<std::string> whereArgs_;
  bool isRawSelection_ = false;
};

}  // namespace NativeRdb
}  // namespace ZELT

#endif  // ZELT_PLATFORM_RDB_DATA_ABILITY_PREDICATES_H
