// SPDX-License-Identifier: Apache-2.0
/// \file want.h
///
/// A Want names what a caller wants done: an action (the common event's name, or
/// the intent of a start request) and a few named text parameters.
///
///     AAFwk::Want want;
///     want.SetAction("Test_DataAbility");
#ifndef ZELT_PLATFORM_ABILITY_WANT_H
#define ZELT_PLATFORM_ABILITY_WANT_H

#include <map>
#include <string>

#include "platform_export.h"

namespace ZELT {
namespace AAFwk {

/// What a caller wants done: an action and named text parameters.
class PLATFORM_EXPORT Want {
 public:
  Want() = default;

  /// The action; empty when none is set.
  const std::string& GetAction() const { return action_; }
  /// Sets the action and returns this Want, so that calls chain.
  Want& SetAction(const std::string& action) {
    action_ = action;
    return *this;
  }

  /// A named text parameter; GetStringParam gives "" when it is not set.
  Want& SetParam(const std::string& key, const std::string& value) {
    params_[key] = value;
    return *this;
  }
  /// The parameter's value; "" when it is not set.
  std::string GetStringParam(const std::string& key) const {
    auto it = params_.find(key);
    return it == params_.end() ? std::string() : it->second;
  }
  /// Whether the parameter is set.
  bool HasParameter(const std::string& key) const { return params_.count(key) != 0; }

 private:
  std::string action_;
  std::map<std::string, std::string> params_;
};

}  // namespace AAFwk
}  // namespace ZELT

#endif  // ZELT_PLATFORM_ABILITY_WANT_H
