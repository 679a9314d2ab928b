// SPDX-License-Identifier: Apache-2.0
// matching_skills.cpp
#include "common_event/matching_skills.h"

#include <algorithm>

namespace ZELT {
namespace EventFwk {

// Keeps event names in a vector searched linearly; checking before each append keeps them
// non-empty and unique.
void MatchingSkills::AddEvent(const std::string& event) {
  if (!event.empty() && !HasEvent(event)) {
    events_.push_back(event);
  }
}

void MatchingSkills::RemoveEvent(const std::string& event) {
  // std::remove shifts the kept names forward in order; erase then cuts the leftover tail, which
  // is empty for an absent name.
  events_.erase(std::remove(events_.begin(), events_.end(), event), events_.end());
}

bool MatchingSkills::HasEvent(const std::string& event) const {
  return std::find(events_.begin(), events_.end(), event) != events_.end();
}

bool MatchingSkills::MatchEvent(const std::string& event) const {
  return !event.empty() && HasEvent(event);
}

}  // namespace EventFwk
}  // namespace ZELT
