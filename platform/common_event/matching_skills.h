// SPDX-License-Identifier: Apache-2.0
/// \file matching_skills.h
///
/// MatchingSkills name the common events a subscriber wants to receive.
///
///     MatchingSkills skills;
///     skills.AddEvent("Test_DataAbility");
///     skills.MatchEvent("Test_DataAbility");   // true
///
/// Each name is kept once, in the order first added; an empty name is ignored (no
/// event can have it).
#ifndef ZELT_PLATFORM_COMMON_EVENT_MATCHING_SKILLS_H
#define ZELT_PLATFORM_COMMON_EVENT_MATCHING_SKILLS_H

#include <string>
#include <vector>

#include "platform_export.h"

namespace ZELT {
namespace EventFwk {

/// The names of the events a subscriber wants.
class PLATFORM_EXPORT MatchingSkills {
 public:
  /// No event yet.
  MatchingSkills() = default;

  /// Adds the name (once; an empty name is ignored).
  void AddEvent(const std::string& event);
  /// Removes the name if present.
  void RemoveEvent(const std::string& event);
  /// Whether the name was added.
  bool HasEvent(const std::string& event) const;
  /// The names, in the order first added.
  const std::vector<std::string>& GetEvents() const { return events_; }
  /// The number of names.
  size_t CountEvent() const { return events_.size(); }
  /// Whether an event of this name is one to deliver (false for an empty name).
  bool MatchEvent(const std::string& event) const;

 private:
  std::vector<std::string> events_;
};

}  // namespace EventFwk
}  // namespace ZELT

#endif  // ZELT_PLATFORM_COMMON_EVENT_MATCHING_SKILLS_H
