// SPDX-License-Identifier: Apache-2.0
/// \file observer.h
///
/// The observer pattern: a subject (Observable) keeps a set of observers and a changed flag.
/// After a change the subject sets the flag and notifies; every observer registered at that
/// moment is told once, on the notifying thread, and the flag is cleared.
///
///     class Battery : public Observable {
///      public:
///       void SetLevel(int level) { level_ = level; SetChanged(); NotifyObservers(); }
///     };
///     class Gauge : public Observer {
///       void Update(const Observable* o, const ObserverArg* arg) override { ... }
///     };
///     Battery battery;
///     battery.AddObserver(std::make_shared<Gauge>());
///
/// Observers are told in ascending order of their address, not in registration order. The
/// subject's lock is not held while they are told, so an observer may add or remove observers
/// or notify again from Update; such changes take effect from the next notification.
#ifndef ZELT_BASE_THREAD_OBSERVER_H
#define ZELT_BASE_THREAD_OBSERVER_H

#include <atomic>
#include <memory>
#include <mutex>
#include <set>

#include "zelt_export.h"

namespace ZELT {

class Observable;

/// The optional argument of a notification, passed unchanged to every observer; the subject
/// and its observers agree on what it carries (derive from it).
struct ZELT_EXPORT ObserverArg {
  ObserverArg() = default;
  virtual ~ObserverArg() = default;
};

/// Told of changes of the Observables it is added to.
class ZELT_EXPORT Observer {
 public:
  virtual ~Observer() = default;
  /// Called by NotifyObservers, on its thread, with the observable and the argument (may be null).
  virtual void Update(const Observable* o, const ObserverArg* arg) = 0;
};

/// Keeps a set of observers and tells them when it has changed.
class ZELT_EXPORT Observable {
 public:
  Observable() = default;
  virtual ~Observable() = default;
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  ///@{
  /// Nothing happens for an empty pointer or an observer already registered.
  void AddObserver(const std::shared_ptr<Observer>& o);
  /// Removes the observer; one not registered is ignored.
  void RemoveObserver(const std::shared_ptr<Observer>& o);
  ///@}
  /// Removes every observer.
  void RemoveAllObservers();
  /// The number of registered observers.
  int GetObserversCount();

  /// Tells every registered observer, if the changed flag is set, and clears the flag.
  void NotifyObservers();
  /// As NotifyObservers(), handing arg (which may be null) to each Update.
  void NotifyObservers(const ObserverArg* arg);

  ///@{
  /// The changed flag, read and written without the lock.
  void SetChanged();
  void ClearChanged();
  bool HasChanged();
  ///@}

 private:
  std::set<std::shared_ptr<Observer>> observers_;  ///< ordered by the observers' addresses
  std::mutex mutex_;
  std::atomic<bool> changed_{false};
};

}  // namespace ZELT

#endif  // ZELT_BASE_THREAD_OBSERVER_H
