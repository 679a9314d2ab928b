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
#endif

// ---------------------------------------------------------------------------------------
// RefCounter

RefCounter::RefCounter() = default;

RefCounter::~RefCounter() = default;

void RefCounter::SetCallback(const RefPtrCallback& callback) {
  callback_ = callback;
  callbackSet_.store(static_cast<bool>(callback_), std::memory_order_release);
}

void RefCounter::RemoveCallback() {
  callbackSet_.store(false, std::memory_order_release);
  callback_ = nullptr;
}

bool RefCounter::IsRefPtrValid() { return callbackSet_.load(std::memory_order_acquire); }

int RefCounter::GetRefCount() { return refCount_.load(std::memory_order_relaxed); }

void RefCounter::IncRefCount() { refCount_.fetch_add(1, std::memory_order_relaxed); }

void RefCounter::DecRefCount() {
  if (refCount_.load(std::memory_order_relaxed) < 1) {
    return;
  }
  if (refCount_.fetch_sub(1, std::memory_order_release) == 1) {
    (void)refCount_.load(std::memory_order_acquire);
    delete this;
  }
}

int RefCounter::IncStrongRefCount(const void* /*objectId*/) {
  int cur = strongCount_.load(std::memory_order_relaxed);
  if (cur < 0) {
    return cur;
  }
  int old = strongCount_.fetch_add(1, std::memory_order_relaxed);
  if (old != FIRST_STRONG_SENTINEL) {
    return old;
  }
  // Only the thread whose increment saw the sentinel removes it.
  strongCount_.fetch_sub(FIRST_STRONG_SENTINEL, std::memory_order_release);
  return old;
}

int RefCounter::DecStrongRefCount(const void* /*objectId*/) {
  int cur = strongCount_.load(std::memory_order_relaxed);
  if (cur == FIRST_STRONG_SENTINEL || cur < 1) {
    return cur;
  }
  return strongCount_.fetch_sub(1, std::memory_order_release);
}

int RefCounter::GetStrongRefCount() { return strongCount_.load(std::memory_order_relaxed); }

int RefCounter::IncWeakRefCount(const void* /*objectId*/) {
  return weakCount_.fetch_add(1, std::memory_order_relaxed);
}

// Exactly one path releases an object: for an extended object, the drop of its last weak
// reference; for an ordinary one, the strong decrement that reached 0 or, when it never had
// a strong reference, the drop of its last weak reference. Nothing touches the object or the
// counter after the decrement that may let another thread release them, unless it holds them
// through something else (a weak handle holds the counter).
//
// A weak drop decides from the counts as they stand after its decrement, and only when that
// decrement took the last weak reference. Read before the decrement, "never strongly held"
// could be stale: in between, another thread may promote through a second weak handle, drop
// that strong reference and begin destroying the object.
//
// A strong drop of an ordinary object gives up its weak part first (a decrement that never
// releases: the object has a strong reference, this one) and then its strong count. Every
// other strong drop has finished both its decrements before the last strong decrement, which
// comes after its own, so the thread that makes it can release with nothing in flight; it
// holds a weak part again while OnLastStrongRef runs, so that a hook may take a strong
// reference back or extend the lifetime and drop weak handles, and then decides. (Strong
// count first would let a drop that is not the last be overtaken, between its two decrements,
// by the last one, which releases the object and so deletes the counter this drop is about to
// decrement.) An extended object is released only by its last weak decrement, which every
// strong drop still in flight holds back with its weak part: there the strong count goes
// first, as the owner's OnLastStrongRef must run before the weak part goes.

int RefCounter::DecrementWeak() {
  const int cur = weakCount_.load(std::memory_order_relaxed);
  if (cur < 1) {
    return cur;
  }
  return weakCount_.fetch_sub(1, std::memory_order_release);
}

void RefCounter::Release() {
  if (!callbackSet_.load(std::memory_order_acquire)) {
    return;
  }
  // Synchronise with every holder's earlier release decrement before destroying.
  (void)weakCount_.load(std::memory_order_acquire);
  (void)strongCount_.load(std::memory_order_acquire);
  // The callback destroys the object, whose destructor may delete this counter: call a
  // copy and touch nothing afterwards.
  RefPtrCallback callback = callback_;
  if (callback) {
    callback();
  }
}

int RefCounter::WeakDropCheck() {
  ZELT_REFBASE_SCHEDULING_POINT(internal::g_beforeWeakDecrement, this);
  const int prev = DecrementWeak();
  if (prev != 1) {
    return prev;
  }
  // Reading back the count just decremented, with acquire, orders what follows after every
  // other holder's release decrement, so that the counts read next are final.
  (void)weakCount_.load(std::memory_order_acquire);
  if (IsLifeTimeExtended() ||
      strongCount_.load(std::memory_order_relaxed) == FIRST_STRONG_SENTINEL) {
    Release();
  }
  return prev;
}

int RefCounter::DropStrong(const void* objectId, int& weakPrev) {
  if (IsLifeTimeExtended()) {
    weakPrev = kWeakPartHeld;
    ZELT_REFBASE_SCHEDULING_POINT(internal::g_beforeStrongDecrement, this);
    return DecStrongRefCount(objectId);
  }
  const int cur = strongCount_.load(std::memory_order_relaxed);
  if (cur == FIRST_STRONG_SENTINEL || cur < 1) {
    // No strong reference to drop: only the weak drop's release check runs.
    weakPrev = WeakDropCheck();
    return cur;
  }
  ZELT_REFBASE_SCHEDULING_POINT(internal::g_beforeWeakDecrement, this);
  weakPrev = DecrementWeak();
  ZELT_REFBASE_SCHEDULING_POINT(internal::g_beforeStrongDecrement, this);
  const int prev = strongCount_.fetch_sub(1, std::memory_order_release);
  if (prev == 1) {
    // At strong 0 no other drop releases an ordinary object, so this one may take a weak part
    // again: OnLastStrongRef then runs with it held, as the hook of an extended object does,
    // and a hook that extends the lifetime and drops the last weak handle cannot release the
    // object under this drop.
    weakCount_.fetch_add(1, std::memory_order_relaxed);
    weakPrev = kLastStrongWeakHeld;
  }
  return prev;
}

void RefCounter::LastStrongDropCheck() {
  ZELT_REFBASE_SCHEDULING_POINT(internal::g_beforeWeakDecrement, this);
  const int prev = DecrementWeak();
  (void)weakCount_.load(std::memory_order_acquire);
  // A strong count above 0 here was taken by OnLastStrongRef: that reference's last drop
  // releases the object. An extended object is released by its last weak drop.
  if (prev == 1 || (!IsLifeTimeExtended() && strongCount_.load(std::memory_order_relaxed) == 0)) {
    Release();
  }
}

void RefCounter::FinishStrongDrop(int weakPrev) {
  if (weakPrev == kWeakPartHeld) {
    WeakDropCheck();
    return;
  }
  if (weakPrev == kLastStrongWeakHeld) {
    LastStrongDropCheck();
  }
  // Any other drop of an ordinary object has given up both its parts: it touches nothing.
}

int RefCounter::DecWeakRefCount(const void* /*objectId*/) { return WeakDropCheck(); }

int RefCounter::GetWeakRefCount() { return weakCount_.load(std::memory_order_relaxed); }

void RefCounter::SetAttemptAcquire() {
  attemptAcquireCount_.fetch_add(1, std::memory_order_relaxed);
}

bool RefCounter::IsAttemptAcquireSet() {
  return attemptAcquireCount_.load(std::memory_order_relaxed) > 0;
}

void RefCounter::ClearAttemptAcquire() {
  attemptAcquireCount_.fetch_sub(1, std::memory_order_relaxed);
}

bool RefCounter::TryClearAttemptAcquire() {
  int cur = attemptAcquireCount_.load(std::memory_order_relaxed);
  while (cur > 0) {
    if (attemptAcquireCount_.compare_exchange_weak(cur, cur - 1, std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

bool RefCounter::AttemptIncStrongRef(const void* /*objectId*/, int& outCount) {
  // The weak part of the new strong reference is taken first.
  weakCount_.fetch_add(1, std::memory_order_relaxed);
  const bool extended = IsLifeTimeExtended();
  int cur = strongCount_.load(std::memory_order_relaxed);
  bool gained = false;
  while (cur > 0 && cur != FIRST_STRONG_SENTINEL) {
    if (strongCount_.compare_exchange_weak(cur, cur + 1, std::memory_order_relaxed)) {
      gained = true;
      break;
    }
  }
  if (!gained && cur == FIRST_STRONG_SENTINEL && !extended) {
    while (cur > 0) {
      if (strongCount_.compare_exchange_weak(cur, cur + 1, std::memory_order_relaxed)) {
        gained = true;
        break;
      }
    }
  }
  if (!gained && extended && (cur <= 0 || cur == FIRST_STRONG_SENTINEL)) {
    cur = strongCount_.fetch_add(1, std::memory_order_relaxed);
    gained = true;
  }
  if (gained && cur >= FIRST_STRONG_SENTINEL) {
    outCount = cur;
    // A count above the sentinel means another thread's first increment is in flight;
    // that thread removes the sentinel, so removing it here too would break the count.
    if (cur == FIRST_STRONG_SENTINEL) {
      strongCount_.fetch_sub(FIRST_STRONG_SENTINEL, std::memory_order_release);
    }
    return true;
  }
  if (gained && (cur > 0 || (cur == 0 && extended))) {
    return true;
  }
  // The object is gone (or going): give back the weak part. The strong decrement that
  // reached 0 releases the object, never this undo.
  WeakDropCheck();
  return false;
}

bool RefCounter::IsLifeTimeExtended() {
  return (lifetimeFlags_.load(std::memory_order_relaxed) & EXTEND_LIFETIME_FLAG) != 0;
}

void RefCounter::ExtendObjectLifetime() {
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
  refs->IncWeakRefCount(objectId);
  if (prev == FIRST_STRONG_SENTINEL) {
    OnFirstStrongRef(objectId);
  }
  // A strong reference taken by AttemptAcquire is absorbed by this one, so the pair nets
  // out to a single reference.
  if (refs->TryClearAttemptAcquire()) {
    int weakPrev = 0;
    (void)refs->DropStrong(objectId, weakPrev);
    if (RefCounter::MustFinishStrongDrop(weakPrev)) {
      refs->FinishStrongDrop(weakPrev);
    }
  }
}

void RefBase::DecStrongRef(const void* objectId) {
  RefCounter* refs = refs_;
  if (refs == nullptr) {
    return;
  }
  int weakPrev = 0;
  const int prev = refs->DropStrong(objectId, weakPrev);
  if (prev == 1) {
    OnLastStrongRef(objectId);
  }
  // May destroy this object. A drop that was not the last touches nothing at all, not even
  // by calling into the counter, which the last drop may have freed by now.
  if (RefCounter::MustFinishStrongDrop(weakPrev)) {
    refs->FinishStrongDrop(weakPrev);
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
