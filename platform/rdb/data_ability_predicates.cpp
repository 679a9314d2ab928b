// SPDX-License-Identifier: Apache-2.0
// data_ability_predicates.cpp
#include "rdb/data_ability_predicates.h"

namespace ZELT {
namespace NativeRdb {

DataAbilityPredicates::DataAbilityPredicates(const std::string& rawSelection)
    : whereClause_(rawSelection), isRawSelection_(true) {}

}  // namespace NativeRdb
}  // namespace ZELT
