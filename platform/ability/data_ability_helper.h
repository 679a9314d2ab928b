// SPDX-License-Identifier: Apache-2.0
/// \file data_ability_helper.h
///
/// Sends data requests to a Data ability named by a URI of the form
/// "dataability:///<bundle>.<ability>" and returns that ability's result. The
/// framework starts the Data ability on first use and reuses it afterwards.
///
///     auto helper = DataAbilityHelper::Creator(context, uri, false);
///     Uri target("dataability:///com.zelt.varnel.test.VarnelDataAbility");
///     int result = helper->Insert(target, ValuesBucket());
///
/// A malformed URI, another bundle than the application's, or an unknown ability
/// gives -1 and an error line.
#ifndef ZELT_PLATFORM_ABILITY_DATA_ABILITY_HELPER_H
#define ZELT_PLATFORM_ABILITY_DATA_ABILITY_HELPER_H

#include <memory>
#include <string>
#include <vector>

#include "ability/ability.h"
#include "ability/context.h"
#include "ability/uri.h"
#include "platform_export.h"

namespace ZELT {
namespace AppExecFwk {

/// Sends data requests to the Data ability a URI names.
class PLATFORM_EXPORT DataAbilityHelper {
 public:
  /// A helper for the caller's context and the given Data ability URI; null (and an
  /// error line) when the context or URI is null or the URI is not a data-ability
  /// URI. tryBind is accepted and has no effect here.
  static std::shared_ptr<DataAbilityHelper> Creator(const std::shared_ptr<Context>& context,
                                                    const std::shared_ptr<Uri>& uri,
                                                    const bool tryBind);

  /// The target ability's Insert result; -1 on a routing error.
  int Insert(Uri& uri, const NativeRdb::ValuesBucket& value);
  /// The target ability's Update result; -1 on a routing error.
  int Update(Uri& uri, const NativeRdb::ValuesBucket& value,
             const NativeRdb::DataAbilityPredicates& predicates);
  /// The target ability's Delete result; -1 on a routing error.
  int Delete(Uri& uri, const NativeRdb::DataAbilityPredicates& predicates);
  /// The target ability's result set; null on a routing error.
  std::shared_ptr<NativeRdb::AbsSharedResultSet> Query(
      Uri& uri, const std::vector<std::string>& columns,
      const NativeRdb::DataAbilityPredicates& predicates);
  /// "" on a routing error.
  std::string GetType(Uri& uri);

  /// Splits a data-ability URI into its bundle and ability names; false when it is
  /// not of the form "dataability:///<bundle>.<ability>".
  static bool ParseDataAbilityUri(const Uri& uri, std::string& bundle, std::string& ability);

 private:
  DataAbilityHelper(const std::shared_ptr<Context>& context, const std::shared_ptr<Uri>& uri);
  /// The running Data ability the URI names, or null (and an error line).
  std::shared_ptr<Ability> Route(const Uri& uri, const char* operation) const;

  std::shared_ptr<Context> context_;
  std::shared_ptr<Uri> uri_;
};

}  // namespace AppExecFwk
}  // namespace ZELT

#endif  // ZELT_PLATFORM_ABILITY_DATA_ABILITY_HELPER_H
