// SPDX-License-Identifier: Apache-2.0
// refbase.cpp
//
// The counting rules. Increments are relaxed; decrements are release operations, and the
// thread that decides to destroy something first makes an acquire load of the count it
// decremented, so that everything other holders did before dropping their references
// happens before the destruction.
#include "refbase/refbase.h"

#include "refbase/internal/refbase_test_hooks.h"

namespace ZELT {

#ifdef ZELT_REFBASE_TEST_HOOKS
std::atomic<internal::RefCounterHook> internal::g_beforeWeakDecrement{nullptr};
std::atomic<internal::RefCounterHook> internal::g_beforeStrongDecrement{nullptr};
std::atomic<internal::RefCounterStepHook> internal::g_atomicStep{nullptr};
std::atomic<internal::RefCounterHook> internal::g_counterFreed{nullptr};
#endif

// Two faults the counting once had, brought back in test builds only, so that the tests can
// show that their checks find them: a last strong drop that decides alone, without the
// count of strong lives (a reference taken back in OnLastStrongRef and dropped again makes
// two drops that both release), and strong drops that give up the strong count before the
// weak part, each running the weak drop's release check (a drop that is not the last reads
// the counts after the last one has freed them).
#if defined(ZELT_REFBASE_TEST_HOOKS) && defined(ZELT_REFBASE_FAULT_LONE_LAST_DROP)
#define ZELT_REFBASE_LONE_LAST_DROP 1
#else
#define ZELT_REFBASE_LONE_LAST_DROP 0
#endif
#if defined(ZELT_REFBASE_TEST_HOOKS) && defined(ZELT_REFBASE_FAULT_STRONG_FIRST)
#define ZELT_REFBASE_STRONG_FIRST 1
#else
#define ZELT_REFBASE_STRONG_FIRST 0
#endif

// ---------------------------------------------------------------------------------------
// RefCounter

RefCounter::RefCounter() = default;

RefCounter::~RefCounter() { ZELT_REFBASE_SCHEDULING_POINT(internal::g_counterFreed, this); }

void RefCounter::SetCallback(const RefPtrCallback& callback) {
  callback_ = callback;
  ZELT_REFBASE_STEP(this, "callback set");
  callbackSet_.store(static_cast<bool>(callback_), std::memory_order_release);
}

void RefCounter::RemoveCallback() {
  ZELT_REFBASE_STEP(this, "callback removed");
  callbackSet_.store(false, std::memory_order_release);
  callback_ = nullptr;
}

bool RefCounter::IsRefPtrValid() {
  ZELT_REFBASE_STEP(this, "callback read");
  return callbackSet_.load(std::memory_order_acquire);
}

int RefCounter::GetRefCount() {
  ZELT_REFBASE_STEP(this, "R read");
  return refCount_.load(std::memory_order_relaxed);
}

void RefCounter::IncRefCount() {
  ZELT_REFBASE_STEP(this, "R++");
  refCount_.fetch_add(1, std::memory_order_relaxed);
}

void RefCounter::DecRefCount() {
  ZELT_REFBASE_STEP(this, "R read");
  if (refCount_.load(std::memory_order_relaxed) < 1) {
    return;
  }
  ZELT_REFBASE_STEP(this, "R--");
  if (refCount_.fetch_sub(1, std::memory_order_release) == 1) {
    (void)refCount_.load(std::memory_order_acquire);
    delete this;
  }
}

int RefCounter::IncStrongRefCount(const void* /*objectId*/) {
  ZELT_REFBASE_STEP(this, "S read");
  int cur = strongCount_.load(std::memory_order_relaxed);
  if (cur < 0) {
    return cur;
  }
  ZELT_REFBASE_STEP(this, "S++");
  int old = strongCount_.fetch_add(1, std::memory_order_relaxed);
  if (old != FIRST_STRONG_SENTINEL) {
    return old;
  }
  // Only the thread whose increment saw the sentinel removes it.
  ZELT_REFBASE_STEP(this, "S-=sentinel");
  strongCount_.fetch_sub(FIRST_STRONG_SENTINEL, std::memory_order_release);
  return old;
}

int RefCounter::DecStrongRefCount(const void* /*objectId*/) {
  ZELT_REFBASE_STEP(this, "S read");
  int cur = strongCount_.load(std::memory_order_relaxed);
  if (cur == FIRST_STRONG_SENTINEL || cur < 1) {
    return cur;
  }
  ZELT_REFBASE_STEP(this, "S--");
  return strongCount_.fetch_sub(1, std::memory_order_release);
}

int RefCounter::GetStrongRefCount() {
  ZELT_REFBASE_STEP(this, "S read");
  return strongCount_.load(std::memory_order_relaxed);
}

int RefCounter::IncWeakRefCount(const void* /*objectId*/) {
  ZELT_REFBASE_STEP(this, "F read");
  const int bias = (lifetimeFlags_.load(std::memory_order_relaxed) & kWeakBiasFlag) != 0 ? 1 : 0;
  ZELT_REFBASE_STEP(this, "W++");
  return weakCount_.fetch_add(1, std::memory_order_relaxed) - bias;
}

// Exactly one drop releases an object, and nothing touches the object or the counter after the
// decrement that may let another thread release them, unless it holds them through something
// else (a weak handle holds the counter).
//
// Every strong reference holds a weak part in weakCount_, and from the first strong reference
// on weakCount_ also holds the bias (see kWeakBiasFlag), so a weak drop releases exactly when
// its decrement takes the weak count to 0: that happens only to an object never strongly
// held, or to an extended one whose strong references are all gone. Deciding from the
// decrement alone matters: counts read after it may be stale, or freed by then.
//
// A strong drop of an ordinary object gives up its weak part first (the bias keeps the weak
// count above 0) and then its strong count, and touches nothing after that unless it took the
// count from 1 to 0. (Strong count first would let a drop that is not the last be overtaken,
// between its two decrements, by the last one, which releases the object and so deletes the
// counter this drop is about to decrement.) The last one takes a weak part back for
// OnLastStrongRef, then decides: it releases when it gives back the last strong life. A hook
// may take a strong reference again (that opens a new life, whose own last drop decides, on
// whatever thread it comes), extend the lifetime or drop weak handles: whichever of those
// drops gives back the last life finds no other drop or hook at work on the object.
//
// An extended object's drops give up the strong count first and keep their weak part until
// OnLastStrongRef has run, so that its last weak decrement comes after every hook.

void RefCounter::Release() {
  // The object is released at most once: its destructor may still take and drop weak
  // pointers to itself (to leave a registry, say), and the weak count they open and close
  // there reaches 0 again. From here on the object counts as gone, for weak handles too.
  ZELT_REFBASE_STEP(this, "callback taken");
  if (!callbackSet_.exchange(false, std::memory_order_acq_rel)) {
    return;
  }
  // Synchronise with every holder's earlier release decrement before destroying.
  (void)weakCount_.load(std::memory_order_acquire);
  (void)strongCount_.load(std::memory_order_acquire);
  (void)lifetimeFlags_.load(std::memory_order_acquire);
  // The callback destroys the object, whose destructor may delete this counter: call a
  // copy and touch nothing afterwards.
  RefPtrCallback callback = callback_;
  if (callback) {
    callback();
  }
}

int RefCounter::WeakDropCheck() {
  ZELT_REFBASE_SCHEDULING_POINT(internal::g_beforeWeakDecrement, this);
  // The count is tested as it is held, bias included: the bias may go at any moment (when an
  // extended object's last strong drop ends), so a count without it, made of two reads,
  // could be one too low, and a drop that is due would be skipped.
  ZELT_REFBASE_STEP(this, "W read");
  const int cur = weakCount_.load(std::memory_order_relaxed);
  if (cur < 1) {
    return cur;
  }
  ZELT_REFBASE_STEP(this, "F read");
  const int bias = (lifetimeFlags_.load(std::memory_order_relaxed) & kWeakBiasFlag) != 0 ? 1 : 0;
  ZELT_REFBASE_STEP(this, "W--");
  const int prev = weakCount_.fetch_sub(1, std::memory_order_release);
  if (prev == 1) {
    Release();
    return prev;
  }
  return prev - bias;
}

void RefCounter::TakeWeakPart() {
  ZELT_REFBASE_STEP(this, "W++");
  weakCount_.fetch_add(1, std::memory_order_relaxed);
}

void RefCounter::TookFirstStrong() {
  ZELT_REFBASE_STEP(this, "F|=bias");
  lifetimeFlags_.fetch_or(kWeakBiasFlag, std::memory_order_relaxed);
  ZELT_REFBASE_STEP(this, "W++ bias");
  weakCount_.fetch_add(1, std::memory_order_relaxed);
}

void RefCounter::Revived() {
  // Without the bias the weak count alone decides: the lives are no longer counted.
  ZELT_REFBASE_STEP(this, "F read");
  if ((lifetimeFlags_.load(std::memory_order_relaxed) & kWeakBiasFlag) != 0) {
    ZELT_REFBASE_STEP(this, "L++");
    lifetimeFlags_.fetch_add(kLifeUnit, std::memory_order_relaxed);
  }
}

RefCounter::StrongDrop RefCounter::DropStrong() {
  const bool extended = IsLifeTimeExtended();
  ZELT_REFBASE_STEP(this, "S read");
  const int cur = strongCount_.load(std::memory_order_relaxed);
  if (cur == FIRST_STRONG_SENTINEL || cur < 1) {
    // No strong reference to drop: only the weak drop's release check runs.
    WeakDropCheck();
    return StrongDrop::kDone;
  }
  if (extended || ZELT_REFBASE_STRONG_FIRST) {
    ZELT_REFBASE_SCHEDULING_POINT(internal::g_beforeStrongDecrement, this);
    ZELT_REFBASE_STEP(this, "S--");
    if (strongCount_.fetch_sub(1, std::memory_order_release) == 1) {
      return StrongDrop::kLast;
    }
#if ZELT_REFBASE_STRONG_FIRST
    if (!extended) {
      ZELT_REFBASE_STEP(this, "W--");
      const int prev = weakCount_.fetch_sub(1, std::memory_order_release);
      ZELT_REFBASE_STEP(this, "S read");
      if (prev == 1 || (!IsLifeTimeExtended() && strongCount_.load() == 0)) {
        Release();
      }
      return StrongDrop::kDone;
    }
#endif
    WeakDropCheck();
    return StrongDrop::kDone;
  }
  ZELT_REFBASE_SCHEDULING_POINT(internal::g_beforeWeakDecrement, this);
  ZELT_REFBASE_STEP(this, "W--");
  weakCount_.fetch_sub(1, std::memory_order_release);
  ZELT_REFBASE_SCHEDULING_POINT(internal::g_beforeStrongDecrement, this);
  ZELT_REFBASE_STEP(this, "S--");
  if (strongCount_.fetch_sub(1, std::memory_order_release) != 1) {
    return StrongDrop::kDone;
  }
  // The last strong drop holds a weak part again while OnLastStrongRef runs, as the drop of
  // an extended object does, so that the hook sees the weak count the reference held.
  ZELT_REFBASE_STEP(this, "W++");
  weakCount_.fetch_add(1, std::memory_order_relaxed);
  return StrongDrop::kLast;
}

void RefCounter::FinishLastStrongDrop() {
  ZELT_REFBASE_STEP(this, "F read");
  const unsigned int flags = lifetimeFlags_.load(std::memory_order_acquire);
#if ZELT_REFBASE_STRONG_FIRST || ZELT_REFBASE_LONE_LAST_DROP
  // The faulty forms, for an object that was ordinary when the drop began: the weak drop's
  // release check, then a release whenever the strong count is 0 and the lifetime is not
  // extended, whatever other drop or hook is at work.
  if ((flags & EXTEND_LIFETIME_FLAG) == 0) {
    ZELT_REFBASE_SCHEDULING_POINT(internal::g_beforeWeakDecrement, this);
    ZELT_REFBASE_STEP(this, "W--");
    const int prev = weakCount_.fetch_sub(1, std::memory_order_release);
    ZELT_REFBASE_STEP(this, "S read");
    if (prev == 1 || (!IsLifeTimeExtended() && strongCount_.load() == 0)) {
      Release();
    }
    return;
  }
#endif
  ZELT_REFBASE_SCHEDULING_POINT(internal::g_beforeWeakDecrement, this);
  if ((flags & kWeakBiasFlag) == 0) {
    // An extended object whose bias has gone: its last weak decrement releases it.
    ZELT_REFBASE_STEP(this, "W--");
    if (weakCount_.fetch_sub(1, std::memory_order_release) == 1) {
      Release();
    }
    return;
  }
  // The weak part first: once this drop has given back its life, another may release.
  ZELT_REFBASE_STEP(this, "W--");
  weakCount_.fetch_sub(1, std::memory_order_release);
  // The life goes back, and with the last one of an extended object the bias goes too, in the
  // same step: from then on a promotion opens no life and the weak count decides. (In two
  // steps a promotion between them would open a life whose drop could remove the bias and
  // release the object, and the counter with it, before this drop had removed it.)
  ZELT_REFBASE_STEP(this, "F read");
  unsigned int before = lifetimeFlags_.load(std::memory_order_relaxed);
  unsigned int after = 0;
  do {
    after = before - kLifeUnit;
    if (before / kLifeUnit == 1 && (before & EXTEND_LIFETIME_FLAG) != 0) {
      after &= ~kWeakBiasFlag;
    }
    ZELT_REFBASE_STEP(this, "L-- cas");
  } while (!lifetimeFlags_.compare_exchange_weak(before, after, std::memory_order_acq_rel,
                                                 std::memory_order_relaxed));
  if (before / kLifeUnit != 1) {
    // A reference taken back in a hook is still held, or its last drop is under way: that
    // drop decides.
    return;
  }
  if ((before & EXTEND_LIFETIME_FLAG) == 0) {
    Release();
    return;
  }
  // An extended object with no strong reference left: the weak count decides from now on.
  // The bias this drop removed from the flags still holds the counter until it goes here.
  ZELT_REFBASE_STEP(this, "W-- bias");
  if (weakCount_.fetch_sub(1, std::memory_order_release) == 1) {
    Release();
  }
}

int RefCounter::DecWeakRefCount(const void* /*objectId*/) { return WeakDropCheck(); }

int RefCounter::GetWeakRefCount() {
  ZELT_REFBASE_STEP(this, "F read");
  const int bias = (lifetimeFlags_.load(std::memory_order_relaxed) & kWeakBiasFlag) != 0 ? 1 : 0;
  ZELT_REFBASE_STEP(this, "W read");
  return weakCount_.load(std::memory_order_relaxed) - bias;
}

void RefCounter::SetAttemptAcquire() {
  ZELT_REFBASE_STEP(this, "A++");
  attemptAcquireCount_.fetch_add(1, std::memory_order_relaxed);
}

bool RefCounter::IsAttemptAcquireSet() {
  ZELT_REFBASE_STEP(this, "A read");
  return attemptAcquireCount_.load(std::memory_order_relaxed) > 0;
}

void RefCounter::ClearAttemptAcquire() {
  ZELT_REFBASE_STEP(this, "A--");
  attemptAcquireCount_.fetch_sub(1, std::memory_order_relaxed);
}

bool RefCounter::TryClearAttemptAcquire() {
  ZELT_REFBASE_STEP(this, "A read");
  int cur = attemptAcquireCount_.load(std::memory_order_relaxed);
  while (cur > 0) {
    ZELT_REFBASE_STEP(this, "A cas");
    if (attemptAcquireCount_.compare_exchange_weak(cur, cur - 1, std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

bool RefCounter::AttemptIncStrongRef(const void* /*objectId*/, int& outCount) {
  // The weak part of the new strong reference is taken first.
  ZELT_REFBASE_STEP(this, "W++");
  weakCount_.fetch_add(1, std::memory_order_relaxed);
  const bool extended = IsLifeTimeExtended();
  ZELT_REFBASE_STEP(this, "S read");
  int cur = strongCount_.load(std::memory_order_relaxed);
  bool gained = false;
  while (cur > 0 && cur != FIRST_STRONG_SENTINEL) {
    ZELT_REFBASE_STEP(this, "S cas");
    if (strongCount_.compare_exchange_weak(cur, cur + 1, std::memory_order_relaxed)) {
      gained = true;
      break;
    }
  }
  if (!gained && cur == FIRST_STRONG_SENTINEL && !extended) {
    while (cur > 0) {
      ZELT_REFBASE_STEP(this, "S cas");
      if (strongCount_.compare_exchange_weak(cur, cur + 1, std::memory_order_relaxed)) {
        gained = true;
        break;
      }
    }
  }
  if (!gained && extended && (cur <= 0 || cur == FIRST_STRONG_SENTINEL)) {
    ZELT_REFBASE_STEP(this, "S++");
    cur = strongCount_.fetch_add(1, std::memory_order_relaxed);
    gained = true;
  }
  if (gained && cur >= FIRST_STRONG_SENTINEL) {
    outCount = cur;
    // A count above the sentinel means another thread's first increment is in flight;
    // that thread removes the sentinel, so removing it here too would break the count.
    if (cur == FIRST_STRONG_SENTINEL) {
      ZELT_REFBASE_STEP(this, "S-=sentinel");
      strongCount_.fetch_sub(FIRST_STRONG_SENTINEL, std::memory_order_release);
      TookFirstStrong();
    }
    return true;
  }
  if (gained && cur == 0 && extended) {
    Revived();
    return true;
  }
  if (gained && cur > 0) {
    return true;
  }
  // The object is gone (or going): give back the weak part. The strong decrement that
  // reached 0 releases the object, never this undo.
  WeakDropCheck();
  return false;
}

bool RefCounter::IsLifeTimeExtended() {
  ZELT_REFBASE_STEP(this, "F read");
  return (lifetimeFlags_.load(std::memory_order_relaxed) & EXTEND_LIFETIME_FLAG) != 0;
}

void RefCounter::ExtendObjectLifetime() {
  ZELT_REFBASE_STEP(this, "F|=extend");
  lifetimeFlags_.fetch_or(EXTEND_LIFETIME_FLAG, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------
// WeakRefCounter

WeakRefCounter::WeakRefCounter(RefCounter* counter, void* cookie)
    : refCounter_(counter), cookie_(cookie) {
  if (refCounter_ != nullptr) {
    refCounter_->IncRefCount();
  }
}

WeakRefCounter::~WeakRefCounter() {
  if (refCounter_ != nullptr) {
    refCounter_->DecRefCount();
  }
}

void* WeakRefCounter::GetRefPtr() {
  void* cookie = cookie_.load(std::memory_order_relaxed);
  if (cookie == nullptr) {
    return nullptr;
  }
  if (refCounter_ == nullptr || !refCounter_->IsRefPtrValid()) {
    cookie_.store(nullptr, std::memory_order_relaxed);
    return nullptr;
  }
  return cookie;
}

void WeakRefCounter::IncWeakRefCount(const void* objectId) {
  if (weakCount_.fetch_add(1, std::memory_order_relaxed) == 0 && refCounter_ != nullptr) {
    refCounter_->IncWeakRefCount(objectId);
  }
}

void WeakRefCounter::DecWeakRefCount(const void* objectId) {
  if (weakCount_.fetch_sub(1, std::memory_order_release) != 1) {
    return;
  }
  (void)weakCount_.load(std::memory_order_acquire);
  if (refCounter_ != nullptr) {
    refCounter_->DecWeakRefCount(objectId);
  }
  delete this;
}

bool WeakRefCounter::AttemptIncStrongRef(const void* objectId) {
  if (refCounter_ == nullptr) {
    return false;
  }
  int unused = 0;
  return refCounter_->AttemptIncStrongRef(objectId, unused);
}

// ---------------------------------------------------------------------------------------
// RefBase

void RefBase::InitRefCounter() {
  refs_ = new RefCounter();
  refs_->IncRefCount();
  refs_->SetCallback([this]() { this->RefPtrCallback(); });
}

void RefBase::ReleaseRefCounter() {
  if (refs_ != nullptr) {
    refs_->RemoveCallback();
    refs_->DecRefCount();
    refs_ = nullptr;
  }
}

RefBase::RefBase() { InitRefCounter(); }

RefBase::RefBase(const RefBase& /*other*/) { InitRefCounter(); }

RefBase& RefBase::operator=(const RefBase& /*other*/) {
  ReleaseRefCounter();
  InitRefCounter();
  return *this;
}

RefBase::RefBase(RefBase&& other) noexcept : refs_(other.refs_) {
  other.refs_ = nullptr;
  if (refs_ != nullptr) {
    refs_->SetCallback([this]() { this->RefPtrCallback(); });
  }
}

RefBase& RefBase::operator=(RefBase&& other) noexcept {
  if (refs_ == other.refs_) {
    return *this;
  }
  ReleaseRefCounter();
  refs_ = other.refs_;
  other.refs_ = nullptr;
  if (refs_ != nullptr) {
    refs_->SetCallback([this]() { this->RefPtrCallback(); });
  }
  return *this;
}

RefBase::~RefBase() { ReleaseRefCounter(); }

void RefBase::RefPtrCallback() { delete this; }

void RefBase::OnFirstStrongRef(const void* /*objectId*/) {}

void RefBase::OnLastStrongRef(const void* /*objectId*/) {}

void RefBase::OnLastWeakRef(const void* /*objectId*/) {}

bool RefBase::OnAttemptPromoted(const void* /*objectId*/) { return true; }

void RefBase::IncStrongRef(const void* objectId) {
  RefCounter* refs = refs_;
  if (refs == nullptr) {
    return;
  }
  const int prev = refs->IncStrongRefCount(objectId);
  refs->TakeWeakPart();
  if (prev == FIRST_STRONG_SENTINEL) {
    refs->TookFirstStrong();
    OnFirstStrongRef(objectId);
  } else if (prev == 0) {
    refs->Revived();
  }
  // A strong reference taken by AttemptAcquire is absorbed by this one, so the pair nets
  // out to a single reference.
  if (refs->TryClearAttemptAcquire()) {
    if (refs->DropStrong() == RefCounter::StrongDrop::kLast) {
      refs->FinishLastStrongDrop();
    }
  }
}

void RefBase::DecStrongRef(const void* objectId) {
  RefCounter* refs = refs_;
  if (refs == nullptr) {
    return;
  }
  // May destroy this object. A drop that was not the last touches nothing at all once it has
  // made its decrements, not even by calling into the counter, which the last drop may have
  // freed by now.
  if (refs->DropStrong() == RefCounter::StrongDrop::kLast) {
    OnLastStrongRef(objectId);
    refs->FinishLastStrongDrop();
  }
}

int RefBase::GetSptrRefCount() { return refs_ != nullptr ? refs_->GetStrongRefCount() : 0; }

void RefBase::IncWeakRef(const void* objectId) {
  if (refs_ != nullptr) {
    refs_->IncWeakRefCount(objectId);
  }
}

void RefBase::DecWeakRef(const void* objectId) {
  if (refs_ != nullptr) {
    refs_->DecWeakRefCount(objectId);
  }
}

int RefBase::GetWptrRefCount() { return refs_ != nullptr ? refs_->GetWeakRefCount() : 0; }

WeakRefCounter* RefBase::CreateWeakRef(void* cookie) {
  if (refs_ == nullptr) {
    return nullptr;
  }
  return new WeakRefCounter(refs_, cookie);
}

bool RefBase::AttemptAcquire(const void* objectId) {
  RefCounter* refs = refs_;
  if (refs == nullptr) {
    return false;
  }
  int count = 0;
  if (!refs->AttemptIncStrongRef(objectId, count)) {
    return false;
  }
  refs->SetAttemptAcquire();
  if (count == FIRST_STRONG_SENTINEL) {
    OnFirstStrongRef(objectId);
  }
  return true;
}

bool RefBase::AttemptIncStrongRef(const void* objectId) {
  RefCounter* refs = refs_;
  if (refs == nullptr || !OnAttemptPromoted(objectId)) {
    return false;
  }
  int count = 0;
  const bool result = refs->AttemptIncStrongRef(objectId, count);
  if (count == FIRST_STRONG_SENTINEL) {
    OnFirstStrongRef(objectId);
  }
  return result;
}

void RefBase::ExtendObjectLifetime() {
  if (refs_ != nullptr) {
    refs_->ExtendObjectLifetime();
  }
}

bool RefBase::IsExtendLifeTimeSet() { return refs_ != nullptr && refs_->IsLifeTimeExtended(); }

bool RefBase::IsAttemptAcquireSet() { return refs_ != nullptr && refs_->IsAttemptAcquireSet(); }

}  // namespace ZELT
