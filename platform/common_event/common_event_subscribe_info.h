// SPDX-License-Identifier: Apache-2.0
/// \file common_event_subscribe_info.h
///
/// CommonEventSubscribeInfo is what a subscriber is built from: the events it wants.
///
///     MatchingSkills skills;
///     skills.AddEvent("Test_DataAbility");
///     CommonEventSubscribeInfo info(skills);
#ifndef ZELT_PLATFORM_COMMON_EVENT_SUBSCRIBE_INFO_H
#define ZELT_PLATFORM_COMMON_EVENT_SUBSCRIBE_INFO_H

#include "common_event/matching_skills.h"
#include "platform_export.h"

namespace ZELT {
namespace EventFwk {

/// The events a subscriber wants.
class PLATFORM_EXPORT CommonEventSubscribeInfo {
 public:
  /// Copies the skills.
  explicit CommonEventSubscribeInfo(const MatchingSkills& matchingSkills)
      : matchingSkills_(matchingSkills) {}

  /// The events wanted.
  const MatchingSkills& GetMatchingSkills() const { return matchingSkills_; }

 private:
  MatchingSkills matchingSkills_;
};

}  // namespace EventFwk
}  // namespace ZELT

#endif  // ZELT_PLATFORM_COMMON_EVENT_SUBSCRIBE_INFO_H
