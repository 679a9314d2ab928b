// SPDX-License-Identifier: Apache-2.0
/// \file common_event_data.h
///
/// CommonEventData is one published event: a Want whose action is the event's name,
/// an int code and a text payload.
///
///     AAFwk::Want want;
///     want.SetAction("Test_DataAbility");
///     CommonEventManager::PublishCommonEvent(CommonEventData(want, 1, ""));
///
/// Subscribers receive their own copy's const reference on the delivery thread.
#ifndef ZELT_PLATFORM_COMMON_EVENT_DATA_H
#define ZELT_PLATFORM_COMMON_EVENT_DATA_H

#include <string>

#include "ability/want.h"
#include "platform_export.h"

namespace ZELT {
namespace EventFwk {

/// One published event: a Want, a code and a text payload.
class PLATFORM_EXPORT CommonEventData {
 public:
  ///@{
  /// An event of want's action with code and data (0 and "" when not given).
  CommonEventData() = default;
  explicit CommonEventData(const AAFwk::Want& want) : want_(want) {}
  CommonEventData(const AAFwk::Want& want, int code, const std::string& data)
      : want_(want), code_(code), data_(data) {}
  ///@}

  ///@{
  /// The Want (whose action is the event's name), the code and the payload.
  const AAFwk::Want& GetWant() const { return want_; }
  void SetWant(const AAFwk::Want& want) { want_ = want; }
  int GetCode() const { return code_; }
  void SetCode(int code) { code_ = code; }
  const std::string& GetData() const { return data_; }
  void SetData(const std::string& data) { data_ = data; }
  ///@}

 private:
  AAFwk::Want want_;
  int code_ = 0;
  std::string data_;
};

}  // namespace EventFwk
}  // namespace ZELT

#endif  // ZELT_PLATFORM_COMMON_EVENT_DATA_H
