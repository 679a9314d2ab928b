// SPDX-License-Identifier: Apache-2.0
#include "thread/observer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace ZELT {
namespace {

// Checks how an Observable tells its observers about a change: a notification goes out only while
// a change is pending, and uses that change up. Recorder stands in for a real observer, noting
// what each Update received and then running an optional callback, through which tests remove, add
// or notify from inside a notification. The subject shares ownership of its observers, so several
// tests depend on who holds the last reference.
class Subject : public Observable {};

struct TaggedArg : ObserverArg {
  int tag = 0;
};

// Records each Update; `onUpdate` runs inside it.
class Recorder : public Observer, public std::enable_shared_from_this<Recorder> {
 public:
  // The log is borrowed and may be shared by several recorders, which then show the order they
  // were told in. It must outlive them.
  explicit Recorder(std::vector<const Observer*>* log = nullptr) : log_(log) {}
  // Reports destruction through a flag outside the object, since the object itself can no longer
  // be asked.
  ~Recorder() override {
    if (destroyed_ != nullptr) {
      *destroyed_ = true;
    }
  }
  void Update(const Observable* o, const ObserverArg* arg) override {
    ++calls;
    lastSubject = o;
    lastArg = arg;
    if (log_ != nullptr) {
      log_->push_back(this);
    }
    // Runs last, so the call is already counted and recorded if the callback notifies again or
    // removes this observer.
    if (onUpdate) {
      onUpdate();
    }
  }

  // Atomic because the concurrent test lets either of two threads deliver the Update.
  std::atomic<int> calls{0};
  const Observable* lastSubject = nullptr;
  const ObserverArg* lastArg = nullptr;
  std::function<void()> onUpdate;
  bool* destroyed_ = nullptr;

 private:
  std::vector<const Observer*>* log_;
};

// Registration alone triggers nothing, and ClearChanged withdraws a change that has not been told
// yet.
TEST(ObserverTest, NobodyIsToldWithoutAChange) {
  Subject subject;
  auto r = std::make_shared<Recorder>();
  subject.AddObserver(r);
  subject.NotifyObservers();
  EXPECT_EQ(r->calls, 0);
  subject.SetChanged();
  subject.ClearChanged();
  subject.NotifyObservers();
  EXPECT_EQ(r->calls, 0);
}

TEST(ObserverTest, OneChangeIsToldOnceWithTheSubjectAndTheArgument) {
  Subject subject;
  auto r = std::make_shared<Recorder>();
  subject.AddObserver(r);
  TaggedArg arg;
  subject.SetChanged();
  EXPECT_TRUE(subject.HasChanged());
  subject.NotifyObservers(&arg);
  // The first call used up the change, so this one reaches nobody and the count stays at 1.
  subject.NotifyObservers(&arg);
  EXPECT_EQ(r->calls, 1);
  EXPECT_FALSE(subject.HasChanged());
  EXPECT_EQ(r->lastSubject, &subject);
  EXPECT_EQ(r->lastArg, &arg);
  subject.SetChanged();
  subject.NotifyObservers();
  EXPECT_EQ(r->calls, 2);
  EXPECT_EQ(r->lastArg, nullptr);
}

// Adding the same observer twice keeps one entry, so a single removal is enough. Null is ignored
// by both calls.
TEST(ObserverTest, RegistrationKeepsEachObserverOnce) {
  Subject subject;
  auto a = std::make_shared<Recorder>();
  auto b = std::make_shared<Recorder>();
  subject.AddObserver(nullptr);
  EXPECT_EQ(subject.GetObserversCount(), 0);
  subject.AddObserver(a);
  subject.AddObserver(a);
  EXPECT_EQ(subject.GetObserversCount(), 1);
  subject.AddObserver(b);
  EXPECT_EQ(subject.GetObserversCount(), 2);
  subject.RemoveObserver(a);
  subject.RemoveObserver(a);  // not present any more: nothing happens
  subject.RemoveObserver(nullptr);
  EXPECT_EQ(subject.GetObserversCount(), 1);
  subject.SetChanged();
  subject.NotifyObservers();
  EXPECT_EQ(a->calls, 0);
  EXPECT_EQ(b->calls, 1);
  subject.RemoveAllObservers();
  EXPECT_EQ(subject.GetObserversCount(), 0);
}

TEST(ObserverTest, ObserversAreToldInAddressOrder) {
  Subject subject;
  std::vector<const Observer*> told;
  std::vector<std::shared_ptr<Recorder>> recorders;
  // The vector keeps all eight alive together, so their addresses are distinct and stay valid for
  // the comparison.
  for (int i = 0; i < 8; ++i) {
    recorders.push_back(std::make_shared<Recorder>(&told));
  }
  // Register from the highest address down, so that registration order is the reverse.
  auto byAddressDown = recorders;
  std::sort(byAddressDown.begin(), byAddressDown.end(),
            [](const auto& x, const auto& y) { return x.get() > y.get(); });
  for (const auto& r : byAddressDown) {
    subject.AddObserver(r);
  }
  subject.SetChanged();
  subject.NotifyObservers();
  ASSERT_EQ(told.size(), recorders.size());
  EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
}

TEST(ObserverTest, AnObserverThatRemovesItselfFinishesSafelyAndIsNotToldAgain) {
  Subject subject;
  bool destroyed = false;
  {
    auto self = std::make_shared<Recorder>();
    self->destroyed_ = &destroyed;
    Recorder* raw = self.get();
    // Captures a raw pointer on purpose: a shared_ptr held in the recorder's own callback would
    // form a cycle, and the recorder would never be destroyed.
    self->onUpdate = [&subject, raw, &destroyed] {
      subject.RemoveObserver(raw->shared_from_this());
      // Only the notification's copy owns it now; it must still be alive here.
      EXPECT_FALSE(destroyed);
      // Writes to the observer after its removal, which would touch freed memory if the
      // notification held no reference of its own.
      raw->lastSubject = &subject;
    };
    subject.AddObserver(self);
  }
  EXPECT_FALSE(destroyed) << "the subject holds the only owner";
  subject.SetChanged();
  subject.NotifyObservers();
  EXPECT_TRUE(destroyed) << "released with the notification's copy";
  EXPECT_EQ(subject.GetObserversCount(), 0);
  subject.SetChanged();
  subject.NotifyObservers();  // nobody left: must not touch the destroyed observer
}

// The result must not depend on whether adder or removed is told first, as that follows their
// addresses. In the second round the callback runs again, but adding a present observer and
// removing an absent one change nothing.
TEST(ObserverTest, ChangesMadeDuringANotificationTakeEffectAfterIt) {
  Subject subject;
  auto adder = std::make_shared<Recorder>();
  auto added = std::make_shared<Recorder>();
  auto removed = std::make_shared<Recorder>();
  adder->onUpdate = [&] {
    subject.AddObserver(added);
    subject.RemoveObserver(removed);
  };
  subject.AddObserver(adder);
  subject.AddObserver(removed);
  subject.SetChanged();
  subject.NotifyObservers();
  EXPECT_EQ(adder->calls, 1);
  EXPECT_EQ(added->calls, 0) << "added during the notification: told from the next one";
  EXPECT_EQ(removed->calls, 1) << "removed during the notification: still told this time";
  subject.SetChanged();
  subject.NotifyObservers();
  EXPECT_EQ(added->calls, 1);
  EXPECT_EQ(removed->calls, 1);
}

TEST(ObserverTest, AnObserverMayNotifyAgainFromUpdate) {
  Subject subject;
  auto r = std::make_shared<Recorder>();
  int depth = 0;
  r->onUpdate = [&] {
    // Limits the recursion: the first two updates each start another notification and the third
    // stops, giving 3 calls. Each nested one needs its own SetChanged, or it would tell nobody.
    if (++depth < 3) {
      subject.SetChanged();
      subject.NotifyObservers();  // the lock is not held: no deadlock
    }
  };
  subject.AddObserver(r);
  subject.SetChanged();
  subject.NotifyObservers();
  EXPECT_EQ(r->calls, 3);
}

// Two threads compete for one change. Testing and clearing the pending mark must be a single step;
// if both threads saw it set, a round would add 2 calls instead of 1.
TEST(ObserverTest, ConcurrentNotifiersTellEachChangeOnce) {
  constexpr int ROUNDS = 200;
  Subject subject;
  auto r = std::make_shared<Recorder>();
  subject.AddObserver(r);
  for (int round = 1; round <= ROUNDS; ++round) {
    subject.SetChanged();
    std::thread a([&] { subject.NotifyObservers(); });
    std::thread b([&] { subject.NotifyObservers(); });
    a.join();
    b.join();
    // Read after both joins, so whichever thread delivered the update has finished and the total
    // must equal the round number.
    ASSERT_EQ(r->calls, round);
  }
}

}  // namespace
}  // namespace ZELT
