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

class PLATFORM_EXPORT MatchingSkills {
 public:
  MatchingSkills() = default;

  void AddEvent(const std::string& event);
  void RemoveEvent(const std::string& event);
  bool HasEvent(const std::string& event) const;
  const std::vector<std::string>& GetEvents() const { return events_; }
  size_t CountEvent() const { return events_.size(); }
  /// Whether an event of this name is one to deliver (false for an empty name).
  bool MatchEvent(const std::string& event) const;

 private:
  std::vector<std::string> events_;
};

}  // namespace EventFwk
}  // namespace ZELT

#endif  // ZELT_PLATFORM_COMMON_EVENT_MATCHING_SKILLS_H
