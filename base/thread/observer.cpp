// SPDX-License-Identifier: Apache-2.0
#include "thread/observer.h"

#include <utility>

namespace ZELT {

void Observable::AddObserver(const std::shared_ptr<Observer>& o) {
  // Keeps null out of the set, so NotifyObservers can call through each element unchecked.
  if (o == nullptr) {
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  observers_.insert(o);
}

void Observable::RemoveObserver(const std::shared_ptr<Observer>& o) {
  std::lock_guard<std::mutex> lock(mutex_);
  observers_.erase(o);
}

void Observable::RemoveAllObservers() {
  std::lock_guard<std::mutex> lock(mutex_);
  observers_.clear();
}

int Observable::GetObserversCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(observers_.size());
}

void Observable::NotifyObservers() { NotifyObservers(nullptr); }

void Observable::NotifyObservers(const ObserverArg* arg) {
  std::set<std::shared_ptr<Observer>> copy;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Test and clear share one lock hold, so two threads notifying after a single SetChanged
    // produce one round, not two.
    if (!changed_) {
      return;
    }
    // The copy holds shared owners: an observer removed during the notification stays alive
    // until the notification ends.
    copy = observers_;
    // Cleared before the updates, so a SetChanged made inside Update survives for the next round.
    changed_ = false;
  }
  // Runs unlocked because mutex_ is not recursive: an Update calling AddObserver would otherwise
  // deadlock.
  for (const auto& observer : copy) {
    observer->Update(this, arg);
  }
}

// Repeated calls before a notification collapse into one round.
void Observable::SetChanged() { changed_ = true; }

void Observable::ClearChanged() { changed_ = false; }

bool Observable::HasChanged() { return changed_; }

}  // namespace ZELT
