// SPDX-License-Identifier: Apache-2.0
// Lifecycle of reference-counted objects: counts, hooks, destruction, weak handles,
// promotion, moves and copies, and the smart pointers over them.
#include "refbase/refbase.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ZELT {
namespace {

// Records every hook and the destruction of Tracked objects; it outlives them.
struct Journal {
  std::vector<std::string> events;
  int destroyed = 0;
  bool refusePromotion = false;
};

class Tracked : public RefBase {
 public:
  Tracked(Journal& journal, std::string name) : journal_(&journal), name_(std::move(name)) {}
  Tracked(Tracked&& other, std::string name) noexcept
      : RefBase(std::move(other)), journal_(other.journal_), name_(std::move(name)) {}
  Tracked(const Tracked& other) : RefBase(other), journal_(other.journal_), name_("copy") {}
  ~Tracked() override {
    journal_->destroyed++;
    journal_->events.push_back("destroy " + name_);
  }
  void OnFirstStrongRef(const void*) override { journal_->events.push_back("first " + name_); }
  void OnLastStrongRef(const void*) override { journal_->events.push_back("last " + name_); }
  bool OnAttemptPromoted(const void*) override { return !journal_->refusePromotion; }

 private:
  Journal* journal_;
  std::string name_;
};

using Events = std::vector<std::string>;

TEST(RefBaseTest, NewObjectReportsSentinelThenOneStrongReference) {
  Journal j;
  auto* obj = new Tracked(j, "a");
  EXPECT_EQ(obj->GetSptrRefCount(), 268435456);
  EXPECT_EQ(obj->GetWptrRefCount(), 0);
  {
    sptr<Tracked> p(obj);
    EXPECT_EQ(obj->GetSptrRefCount(), 1);
    EXPECT_EQ(obj->GetWptrRefCount(), 1);
    sptr<Tracked> q = p;
    EXPECT_EQ(obj->GetSptrRefCount(), 2);
    EXPECT_EQ(obj->GetWptrRefCount(), 2);
  }
  EXPECT_EQ(j.events, (Events{"first a", "last a", "destroy a"}));
}

TEST(RefBaseTest, LastStrongReferenceDestroysWhileWeakHandleLives) {
  Journal j;
  auto* obj = new Tracked(j, "a");
  sptr<Tracked> p(obj);
  WeakRefCounter* handle = obj->CreateWeakRef(obj);
  handle->IncWeakRefCount(&handle);
  EXPECT_EQ(handle->GetRefPtr(), obj);
  p = nullptr;
  EXPECT_EQ(j.events, (Events{"first a", "last a", "destroy a"}));
  // The counter is still there for the handle, which now sees the object gone.
  EXPECT_EQ(handle->GetRefPtr(), nullptr);
  EXPECT_FALSE(handle->AttemptIncStrongRef(&handle));
  handle->DecWeakRefCount(&handle);  // frees handle and counter (LeakSanitizer checks)
  EXPECT_EQ(j.destroyed, 1);
}

TEST(RefBaseTest, ExtendedLifetimeSurvivesStrongZeroAndIsRevived) {
  Journal j;
  auto* obj = new Tracked(j, "a");
  obj->ExtendObjectLifetime();
  EXPECT_TRUE(obj->IsExtendLifeTimeSet());
  wptr<Tracked> weak;
  {
    sptr<Tracked> p(obj);
    weak = p;
  }
  EXPECT_EQ(j.destroyed, 0);
  EXPECT_EQ(obj->GetSptrRefCount(), 0);
  {
    sptr<Tracked> again = weak.promote();
    ASSERT_TRUE(again);
    EXPECT_EQ(again.GetRefPtr(), obj);
    EXPECT_EQ(obj->GetSptrRefCount(), 1);
  }
  EXPECT_EQ(j.destroyed, 0);
  weak = nullptr;
  EXPECT_EQ(j.events, (Events{"first a", "last a", "last a", "destroy a"}));
}

TEST(RefBaseTest, ObjectHeldOnlyWeaklyDiesWithItsLastWeakReference) {
  Journal j;
  auto* obj = new Tracked(j, "a");
  WeakRefCounter* handle = obj->CreateWeakRef(obj);
  handle->IncWeakRefCount(&j);
  handle->IncWeakRefCount(&obj);
  EXPECT_EQ(obj->GetWptrRefCount(), 1);  // one counter reference per live handle
  handle->DecWeakRefCount(&obj);
  EXPECT_EQ(j.destroyed, 0);
  handle->DecWeakRefCount(&j);
  EXPECT_EQ(j.events, (Events{"destroy a"}));
}

TEST(RefBaseTest, PromotingANeverHeldObject) {
  // Through RefBase the first strong reference calls the hook once.
  Journal j;
  auto* obj = new Tracked(j, "a");
  obj->IncWeakRef(&j);
  ASSERT_TRUE(obj->AttemptIncStrongRef(&j));
  EXPECT_EQ(obj->GetSptrRefCount(), 1);
  EXPECT_EQ(obj->GetWptrRefCount(), 2);
  EXPECT_EQ(j.events, (Events{"first a"}));
  obj->DecWeakRef(&j);
  obj->DecStrongRef(&j);
  EXPECT_EQ(j.events, (Events{"first a", "last a", "destroy a"}));

  // Through a weak pointer no hook of the object runs.
  Journal k;
  auto* other = new Tracked(k, "b");
  wptr<Tracked> weak(other);
  sptr<Tracked> strong = weak.promote();
  ASSERT_EQ(strong.GetRefPtr(), other);
  EXPECT_EQ(other->GetSptrRefCount(), 1);
  strong = nullptr;
  EXPECT_EQ(k.events, (Events{"last b", "destroy b"}));
  EXPECT_FALSE(weak.promote());
  EXPECT_EQ(weak.GetRefPtr(), nullptr);
}

TEST(RefBaseTest, AttemptAcquireIsAbsorbedByTheNextStrongReference) {
  Journal j;
  auto* obj = new Tracked(j, "a");
  sptr<Tracked> p(obj);
  ASSERT_TRUE(obj->AttemptAcquire(&j));
  EXPECT_TRUE(obj->IsAttemptAcquireSet());
  EXPECT_EQ(obj->GetSptrRefCount(), 2);
  obj->IncStrongRef(&j);
  EXPECT_FALSE(obj->IsAttemptAcquireSet());
  EXPECT_EQ(obj->GetSptrRefCount(), 2);
  EXPECT_EQ(obj->GetWptrRefCount(), 2);
  obj->DecStrongRef(&j);
  EXPECT_EQ(j.destroyed, 0);
  p = nullptr;
  EXPECT_EQ(j.destroyed, 1);
}

// An extended object at strong count 0 is revived by AttemptAcquire (no first-reference
// hook), the next IncStrongRef absorbs that reference, and the object lives on at strong count
// 0 after the last drop until its last weak reference goes.
TEST(RefBaseTest, AttemptAcquireOnAnExtendedObjectIsAbsorbed) {
  Journal j;
  auto* obj = new Tracked(j, "a");
  obj->ExtendObjectLifetime();
  obj->IncWeakRef(&j);
  { sptr<Tracked> once(obj); }
  ASSERT_EQ(obj->GetSptrRefCount(), 0);
  ASSERT_EQ(obj->GetWptrRefCount(), 1);
  ASSERT_TRUE(obj->AttemptAcquire(&j));
  EXPECT_TRUE(obj->IsAttemptAcquireSet());
  EXPECT_EQ(obj->GetSptrRefCount(), 1);
  EXPECT_EQ(obj->GetWptrRefCount(), 2);
  obj->IncStrongRef(&j);
  EXPECT_FALSE(obj->IsAttemptAcquireSet());
  EXPECT_EQ(obj->GetSptrRefCount(), 1);
  EXPECT_EQ(obj->GetWptrRefCount(), 2);
  obj->DecStrongRef(&j);
  EXPECT_EQ(obj->GetSptrRefCount(), 0);
  EXPECT_EQ(obj->GetWptrRefCount(), 1);
  EXPECT_EQ(j.events, (Events{"first a", "last a", "last a"}));
  obj->DecWeakRef(&j);
  EXPECT_EQ(j.events, (Events{"first a", "last a", "last a", "destroy a"}));
}

// Promotion from the sentinel of an extended object: the strong count becomes 1 (not the
// sentinel plus one), the first-reference hook runs once through RefBase, and the object
// survives its last strong drop until the last weak reference goes.
TEST(RefBaseTest, PromotingANeverHeldExtendedObject) {
  for (bool raw : {true, false}) {
    SCOPED_TRACE(raw ? "RefBase::AttemptIncStrongRef" : "wptr::promote");
    Journal j;
    auto* obj = new Tracked(j, "a");
    obj->ExtendObjectLifetime();
    {
      wptr<Tracked> weak(obj);
      sptr<Tracked> strong;
      if (raw) {
        ASSERT_TRUE(obj->AttemptIncStrongRef(&j));
        strong = obj;
        obj->DecStrongRef(&j);
      } else {
        strong = weak.promote();
        ASSERT_EQ(strong.GetRefPtr(), obj);
      }
      EXPECT_EQ(obj->GetSptrRefCount(), 1);
      EXPECT_EQ(obj->GetWptrRefCount(), 2);
      strong = nullptr;
      EXPECT_EQ(j.destroyed, 0);
      EXPECT_EQ(obj->GetSptrRefCount(), 0);
    }
    const Events first = raw ? Events{"first a"} : Events{};
    Events want = first;
    want.push_back("last a");
    want.push_back("destroy a");
    EXPECT_EQ(j.events, want);
  }
}

TEST(RefBaseTest, RefusedPromotionLeavesCountsAlone) {
  Journal j;
  auto* obj = new Tracked(j, "a");
  sptr<Tracked> p(obj);
  j.refusePromotion = true;
  EXPECT_FALSE(obj->AttemptIncStrongRef(&j));
  EXPECT_EQ(obj->GetSptrRefCount(), 1);
  EXPECT_EQ(obj->GetWptrRefCount(), 1);
}

TEST(RefBaseTest, DecStrongRefOnUnreferencedObjectDoesNothing) {
  Journal j;
  auto* obj = new Tracked(j, "a");
  obj->DecStrongRef(&j);
  obj->DecWeakRef(&j);
  EXPECT_EQ(obj->GetSptrRefCount(), FIRST_STRONG_SENTINEL);
  EXPECT_EQ(obj->GetWptrRefCount(), 0);
  EXPECT_TRUE(j.events.empty());
  delete obj;
}

TEST(RefBaseTest, MoveHandsTheCounterOver) {
  Journal j;
  auto* source = new Tracked(j, "source");
  wptr<Tracked> weakOfSource(source);  // a handle on the counter that moves
  auto* target = new Tracked(std::move(*source), "target");
  EXPECT_EQ(source->GetSptrRefCount(), 0);
  EXPECT_EQ(source->GetWptrRefCount(), 0);
  EXPECT_EQ(source->CreateWeakRef(source), nullptr);
  EXPECT_FALSE(source->AttemptIncStrongRef(&j));
  EXPECT_FALSE(source->AttemptAcquire(&j));
  source->IncStrongRef(&j);
  source->DecStrongRef(&j);
  EXPECT_EQ(target->GetWptrRefCount(), 1);  // the weak reference moved with the counter
  {
    sptr<Tracked> p(target);
    EXPECT_EQ(target->GetSptrRefCount(), 1);
  }
  EXPECT_EQ(j.events, (Events{"first target", "last target", "destroy target"}));
  EXPECT_EQ(weakOfSource.GetRefPtr(), nullptr);
  delete source;
}

TEST(RefBaseTest, MoveAssignmentReleasesOwnCounterAndRebindsTheOther) {
  Journal j;
  Tracked a(j, "a");
  auto* b = new Tracked(j, "b");
  b->ExtendObjectLifetime();
  static_cast<RefBase&>(a) = std::move(static_cast<RefBase&>(*b));
  EXPECT_TRUE(a.IsExtendLifeTimeSet());
  EXPECT_FALSE(b->IsExtendLifeTimeSet());
  static_cast<RefBase&>(a) = std::move(static_cast<RefBase&>(a));  // same counter: no change
  EXPECT_TRUE(a.IsExtendLifeTimeSet());
  delete b;
}

TEST(RefBaseTest, CopyGetsAFreshCounter) {
  Journal j;
  auto* obj = new Tracked(j, "a");
  sptr<Tracked> p(obj);
  sptr<Tracked> q(p);
  Tracked copy(*obj);
  EXPECT_EQ(copy.GetSptrRefCount(), FIRST_STRONG_SENTINEL);
  EXPECT_EQ(copy.GetWptrRefCount(), 0);
  // Copy assignment also leaves the counts of both sides as they are.
  static_cast<RefBase&>(copy) = static_cast<const RefBase&>(*obj);
  EXPECT_EQ(copy.GetSptrRefCount(), FIRST_STRONG_SENTINEL);
  EXPECT_EQ(obj->GetSptrRefCount(), 2);
}

TEST(RefBaseTest, CounterOutlivesObjectAndHandlesInEitherOrder) {
  // Object first, handle second.
  Journal j;
  auto* obj = new Tracked(j, "a");
  WeakRefCounter* handle = obj->CreateWeakRef(obj);
  handle->IncWeakRefCount(&j);
  { sptr<Tracked> p(obj); }
  EXPECT_EQ(handle->GetRefPtr(), nullptr);
  handle->DecWeakRefCount(&j);

  // Handle first, object second: the handle never counted, so the object is still held.
  auto* other = new Tracked(j, "b");
  sptr<Tracked> p(other);
  WeakRefCounter* unused = other->CreateWeakRef(other);
  delete unused;  // a handle that was never brought to life is deleted by its creator
  EXPECT_EQ(other->GetSptrRefCount(), 1);
  p = nullptr;
  EXPECT_EQ(j.destroyed, 2);
}

TEST(RefCounterTest, CountsNeverGoBelowZero) {
  auto* counter = new RefCounter();
  counter->IncRefCount();
  EXPECT_EQ(counter->DecStrongRefCount(nullptr), FIRST_STRONG_SENTINEL);
  EXPECT_EQ(counter->DecWeakRefCount(nullptr), 0);
  EXPECT_EQ(counter->IncStrongRefCount(nullptr), FIRST_STRONG_SENTINEL);
  EXPECT_EQ(counter->GetStrongRefCount(), 1);
  EXPECT_EQ(counter->DecStrongRefCount(nullptr), 1);
  EXPECT_EQ(counter->DecStrongRefCount(nullptr), 0);
  EXPECT_EQ(counter->GetStrongRefCount(), 0);
  counter->SetAttemptAcquire();
  EXPECT_TRUE(counter->IsAttemptAcquireSet());
  counter->ClearAttemptAcquire();
  EXPECT_FALSE(counter->IsAttemptAcquireSet());
  EXPECT_EQ(counter->GetRefCount(), 1);
  counter->DecRefCount();  // deletes the counter
}

TEST(RefCounterTest, CallbackMarksTheObjectAlive) {
  auto* counter = new RefCounter();
  counter->IncRefCount();
  EXPECT_FALSE(counter->IsRefPtrValid());
  int calls = 0;
  counter->SetCallback([&calls]() { calls++; });
  EXPECT_TRUE(counter->IsRefPtrValid());
  counter->IncWeakRefCount(nullptr);
  counter->DecWeakRefCount(nullptr);  // last weak reference of a never-held object
  EXPECT_EQ(calls, 1);
  counter->RemoveCallback();
  EXPECT_FALSE(counter->IsRefPtrValid());
  counter->DecRefCount();
}

// ---- Smart pointers -------------------------------------------------------------------

class Base : public RefBase {
 public:
  explicit Base(int* destroyed) : destroyed_(destroyed) {}
  ~Base() override { (*destroyed_)++; }

 private:
  int* destroyed_;
};
class Derived : public Base {
 public:
  using Base::Base;
};

TEST(SptrTest, CopyMoveAssignAndCompare) {
  int destroyed = 0;
  auto* raw = new Derived(&destroyed);
  sptr<Derived> a(raw);
  sptr<Derived> b = a;
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a == raw);
  EXPECT_TRUE(raw == a);
  EXPECT_FALSE(a == nullptr);
  EXPECT_EQ(raw->GetSptrRefCount(), 2);

  sptr<Derived> c(std::move(b));
  EXPECT_FALSE(b);  // NOLINT(bugprone-use-after-move): a moved-from sptr is null
  EXPECT_EQ(raw->GetSptrRefCount(), 2);

  sptr<Base> up = c;  // converting copy
  EXPECT_EQ(up.GetRefPtr(), raw);
  EXPECT_EQ(raw->GetSptrRefCount(), 3);

  sptr<Base>& sameUp = up;
  up = sameUp;  // self-assignment keeps the reference
  sptr<Derived>& sameC = c;
  c = std::move(sameC);
  EXPECT_EQ(raw->GetSptrRefCount(), 3);

  a = raw;  // assigning the same object again
  EXPECT_EQ(raw->GetSptrRefCount(), 3);
  EXPECT_EQ(&*a, raw);
  EXPECT_EQ(a.operator->(), raw);

  int destroyed2 = 0;
  a = new Derived(&destroyed2);
  EXPECT_EQ(raw->GetSptrRefCount(), 2);
  EXPECT_TRUE(a != c);
  c = a;
  up.clear();
  EXPECT_EQ(destroyed, 1);
  a = nullptr;
  c = sptr<Derived>();
  EXPECT_EQ(destroyed2, 1);
}

TEST(WptrTest, CopiesShareOneHandleAndPromoteWhileAlive) {
  int destroyed = 0;
  sptr<Base> strong(new Base(&destroyed));
  Base* raw = strong.GetRefPtr();
  wptr<Base> w1(strong);
  wptr<Base> w2 = w1;
  wptr<Base> w3;
  w3 = w2;
  EXPECT_TRUE(w1 == w3);
  EXPECT_EQ(raw->GetWptrRefCount(), 2);  // one for the strong reference, one for the handle
  {
    sptr<Base> p = w2.promote();
    EXPECT_EQ(p.GetRefPtr(), raw);
    EXPECT_EQ(raw->GetSptrRefCount(), 2);
  }
  wptr<Base> moved(std::move(w1));
  EXPECT_EQ(moved.GetRefPtr(), raw);
  strong = nullptr;
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(moved.promote());
  EXPECT_FALSE(w3.promote());
  EXPECT_EQ(w2.GetRefPtr(), nullptr);
  wptr<Base> empty;
  EXPECT_FALSE(empty.promote());
  EXPECT_EQ(empty.GetRefPtr(), nullptr);
}

// An object that takes a weak pointer to itself in its destructor (to leave a registry that
// holds weak pointers, say): the weak count it opens and closes there is not the object's last
// weak reference again. Releases past the first are counted, not carried out.
class SelfWatching : public RefBase {
 public:
  explicit SelfWatching(int* releases) : releases_(releases) {}
  ~SelfWatching() override {
    wptr<SelfWatching> self(this);
    self = nullptr;
  }
  void RefPtrCallback() override {
    if (++*releases_ == 1) {
      delete this;
    }
  }

 private:
  int* releases_;
};

TEST(RefBaseTest, WeakPointerTakenInTheDestructorDoesNotReleaseAgain) {
  struct Shape {
    const char* name;
    bool extended;
    bool strong;
  };
  const Shape shapes[] = {
      {"ordinary, strongly held", false, true},
      {"extended, strongly held", true, true},
      {"held only weakly", false, false},
      {"extended, held only weakly", true, false},
  };
  for (const Shape& s : shapes) {
    int releases = 0;
    auto* object = new SelfWatching(&releases);
    if (s.extended) {
      object->ExtendObjectLifetime();
    }
    wptr<SelfWatching> weak(object);
    if (s.strong) {
      sptr<SelfWatching> strong(object);
    }
    weak = nullptr;
    EXPECT_EQ(releases, 1) << s.name;
  }
}

// A weak pointer taken while the object dies (in OnLastStrongRef, after which an ordinary
// object goes) outlives it: it reads null and promotes to nothing, and the counter goes with
// it.
class WatchesItsEnd : public RefBase {
 public:
  explicit WatchesItsEnd(wptr<WatchesItsEnd>* out) : out_(out) {}
  void OnLastStrongRef(const void*) override { *out_ = this; }

 private:
  wptr<WatchesItsEnd>* out_;
};

TEST(RefBaseTest, WeakPointerTakenInTheLastStrongHookOutlivesTheObject) {
  wptr<WatchesItsEnd> late;
  { sptr<WatchesItsEnd> strong(new WatchesItsEnd(&late)); }
  EXPECT_EQ(late.GetRefPtr(), nullptr);
  EXPECT_FALSE(late.promote());
  late = nullptr;
}

}  // namespace
}  // namespace ZELT
