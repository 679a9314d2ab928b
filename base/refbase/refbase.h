// SPDX-License-Identifier: Apache-2.0
/// \file refbase.h
///
/// Intrusive reference counting. An object that is shared between threads derives from
/// RefBase and is created with new; sptr\<T> holds a strong reference and wptr\<T> a weak one.
/// The object is destroyed when its last strong reference goes (or, after
/// ExtendObjectLifetime(), its last weak one). The counts live in a separately allocated
/// RefCounter, which outlives the object while weak handles still point at it, so that a
/// weak pointer can tell that its object is gone.
///
///     class Session : public RefBase { ... };
///     sptr<Session> s = new Session();   // strong count 1
///     wptr<Session> w = s;                // a weak handle on the same counter
///     s = nullptr;                        // Session is destroyed here
///     sptr<Session> again = w.promote();  // empty: the object is gone
///
/// Every count operation is lock-free and may run on any thread. The objectId arguments name
/// the holder of a reference (an sptr passes its own address); the counting ignores them.
#ifndef ZELT_BASE_REFBASE_REFBASE_H
#define ZELT_BASE_REFBASE_REFBASE_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

#include "zelt_export.h"

namespace ZELT {

/// The strong count of an object that has never been strongly referenced.
constexpr int FIRST_STRONG_SENTINEL = 0x10000000;
/// Lifetime flag: the object lives until its last weak reference, not its last strong one.
constexpr unsigned int EXTEND_LIFETIME_FLAG = 0x2;

/// The counts of one RefBase object. Usually reached only through RefBase and the smart
/// pointers; the getters return the raw fields (a fresh counter reports the sentinel).
class ZELT_EXPORT RefCounter {
 public:
  /// The release callback: destroys the object.
  using RefPtrCallback = std::function<void()>;

  /// All counts 0 but the strong one, which starts at FIRST_STRONG_SENTINEL.
  RefCounter();
  /// Deleted by its own DecRefCount, never by its users.
  virtual ~RefCounter();
  RefCounter(const RefCounter&) = delete;
  RefCounter& operator=(const RefCounter&) = delete;

  /// The release callback: while it is set the object is alive.
  void SetCallback(const RefPtrCallback& callback);
  /// Clears the release callback: the object is gone from then on.
  void RemoveCallback();
  /// Whether the release callback is set, that is whether the object is alive.
  bool IsRefPtrValid();

  ///@{
  /// References to the counter object itself; the counter deletes itself when the last goes.
  int GetRefCount();
  void IncRefCount();
  void DecRefCount();
  ///@}

  ///@{
  /// Each returns the count before the change.
  int IncStrongRefCount(const void* objectId);
  int DecStrongRefCount(const void* objectId);
  ///@}
  /// The strong count now (FIRST_STRONG_SENTINEL before the first strong reference).
  int GetStrongRefCount();
  /// Takes a weak reference; returns the weak count before.
  int IncWeakRefCount(const void* objectId);
  /// Drops a weak reference and releases the object if that was what kept it alive.
  int DecWeakRefCount(const void* objectId);
  /// The weak count now.
  int GetWeakRefCount();

  ///@{
  /// The pending-acquire count that AttemptAcquire raises and the next IncStrongRef absorbs.
  void SetAttemptAcquire();
  bool IsAttemptAcquireSet();
  void ClearAttemptAcquire();
  ///@}

  /// Promotes a weak reference to a strong one (and its weak part). outCount receives the
  /// strong count seen when the promotion was the first strong reference of the object.
  bool AttemptIncStrongRef(const void* objectId, int& outCount);

  /// Whether the object lives until its last weak reference; ExtendObjectLifetime sets that.
  bool IsLifeTimeExtended();
  /// Makes the object live until its last weak reference.
  void ExtendObjectLifetime();

 private:
  friend class RefBase;

  /// How a strong drop ended: with nothing left to do (nothing to drop, or a reference that was
  /// not the last), or having taken the strong count from 1 to 0, still holding a weak part:
  /// then, once OnLastStrongRef has run, FinishLastStrongDrop decides the object's fate.
  enum class StrongDrop { kDone, kLast };
  StrongDrop DropStrong();
  void FinishLastStrongDrop();
  /// The weak part of a strong reference (IncWeakRefCount without the value before).
  void TakeWeakPart();
  ///@{
  /// The first strong reference of the object (the sentinel removed) or one taken from a
  /// strong count of 0.
  void TookFirstStrong();
  void Revived();
  ///@}
  ///@{
  /// The release check of a weak drop: releases the object when that drop takes the weak count
  /// to 0 (at most once, touching nothing after the release callback).
  int WeakDropCheck();
  void Release();
  ///@}
  /// Decrements attemptAcquireCount_ only when it is positive.
  bool TryClearAttemptAcquire();

  ///@{
  /// Bits of lifetimeFlags_ beside EXTEND_LIFETIME_FLAG, for the counting's own book-keeping.
  /// From the first strong reference on, weakCount_ holds one extra unit (the bias, marked by
  /// kWeakBiasFlag, never shown by the getters), so that no weak drop can take it to 0 while
  /// the object's life is decided by its strong references: only the last strong drop then
  /// releases an ordinary object. The bias goes when an extended object's strong references
  /// are all gone (its flag in the same step as the last life), and from then on the drop
  /// that takes the weak count to 0 releases. The bits from kLifeUnit up count the strong
  /// references' lives still open: 1 from construction for the first, 1 more for each strong
  /// reference taken back from 0 (by OnLastStrongRef, or a promotion of an extended object),
  /// and each last strong drop gives its life back only after its OnLastStrongRef and its weak
  /// part, so the drop that gives back the last one is the only one that decides, with no
  /// other drop or hook still at work on the object.
  static constexpr unsigned int kWeakBiasFlag = 0x1;
  static constexpr unsigned int kLifeUnit = 0x100;
  ///@}

  std::atomic<int> strongCount_{FIRST_STRONG_SENTINEL};
  std::atomic<int> weakCount_{0};
  std::atomic<int> refCount_{0};
  std::atomic<unsigned int> lifetimeFlags_{kLifeUnit};
  std::atomic<int> attemptAcquireCount_{0};
  RefPtrCallback callback_;
  /// Mirrors whether callback_ is set, so that weak handles can ask from any thread without
  /// reading the function object while its owner clears it.
  std::atomic<bool> callbackSet_{false};
};

/// A weak handle on an object's counter. Created by RefBase::CreateWeakRef with count 0,
/// brought to life by its first IncWeakRefCount and deleting itself when its count falls
/// back to 0.
class ZELT_EXPORT WeakRefCounter {
 public:
  /// A handle on counter for the object at cookie; count 0 until its first IncWeakRefCount.
  WeakRefCounter(RefCounter* counter, void* cookie);
  /// Drops the handle's reference to the counter.
  virtual ~WeakRefCounter();
  WeakRefCounter(const WeakRefCounter&) = delete;
  WeakRefCounter& operator=(const WeakRefCounter&) = delete;

  /// The object while it lives, null once it is gone.
  void* GetRefPtr();
  ///@{
  /// Takes or drops a weak reference through this handle; the last drop deletes the handle.
  void IncWeakRefCount(const void* objectId);
  void DecWeakRefCount(const void* objectId);
  ///@}
  /// Promotes through the counter; calls no hook of the object, which may be gone.
  bool AttemptIncStrongRef(const void* objectId);

 private:
  std::atomic<int> weakCount_{0};
  RefCounter* refCounter_;
  std::atomic<void*> cookie_;
};

/// The base of reference-counted objects. Create them with new; the last reference deletes
/// them through RefPtrCallback().
class ZELT_EXPORT RefBase {
 public:
  /// A new object with a fresh counter and no reference yet.
  RefBase();
  ///@{
  /// A copy gets a fresh counter: reference counts are never copied.
  RefBase(const RefBase& other);
  RefBase& operator=(const RefBase& other);
  ///@}
  ///@{
  /// Moving hands the counter over; the source is left without one and ignores all counting.
  RefBase(RefBase&& other) noexcept;
  RefBase& operator=(RefBase&& other) noexcept;
  ///@}
  /// Lets go of the counter, which lives on while weak handles hold it.
  virtual ~RefBase();

  /// Destroys the object; the release callback calls it.
  virtual void RefPtrCallback();
  /// Called when the object gets its first strong reference; the base does nothing.
  virtual void OnFirstStrongRef(const void* objectId);
  /// Called on the dropping thread when a drop takes the strong count from 1 to 0, before the
  /// object's fate is decided. Inside it GetSptrRefCount() reads 0 and GetWptrRefCount() still
  /// counts the weak part of the reference being dropped (a last sptr with one wptr beside it
  /// reads 2). The hook may take a strong reference again, even a temporary one that it drops
  /// before returning, or keep one and hand it to another thread: the object then lives until
  /// the last drop of those, on whatever thread it comes. It may also call
  /// ExtendObjectLifetime() and drop weak pointers, while other threads drop theirs: the object
  /// is released once, when nothing holds it any more. The hook can run on two threads at once:
  /// on an extended object a promotion may revive the object and drop it again while the first
  /// hook still runs, and on any object a reference a hook took back and handed on can be
  /// dropped on another thread before that hook has returned.
  virtual void OnLastStrongRef(const void* objectId);
  /// A hook for derived classes; the base does nothing, and no counting operation calls it
  /// (the last weak drop does not either).
  virtual void OnLastWeakRef(const void* objectId);
  /// Asked before a promotion through AttemptIncStrongRef; false refuses it.
  virtual bool OnAttemptPromoted(const void* objectId);

  ///@{
  /// Takes or drops a strong reference (the last drop may destroy the object); the strong count
  /// now.
  void IncStrongRef(const void* objectId);
  void DecStrongRef(const void* objectId);
  int GetSptrRefCount();
  ///@}

  ///@{
  /// Takes or drops a weak reference; the weak count now.
  void IncWeakRef(const void* objectId);
  void DecWeakRef(const void* objectId);
  int GetWptrRefCount();
  ///@}

  /// A new weak handle with count 0 on this object's counter; null without a counter.
  WeakRefCounter* CreateWeakRef(void* cookie);

  /// Takes a strong reference that the next IncStrongRef absorbs.
  bool AttemptAcquire(const void* objectId);
  /// Takes a strong reference owned by the caller, if the object is still alive.
  bool AttemptIncStrongRef(const void* objectId);

  ///@{
  /// Makes the object live until its last weak reference; whether that is set; whether an
  /// AttemptAcquire is pending.
  void ExtendObjectLifetime();
  bool IsExtendLifeTimeSet();
  bool IsAttemptAcquireSet();
  ///@}

 private:
  void InitRefCounter();
  void ReleaseRefCounter();

  RefCounter* refs_ = nullptr;
};

template <typename T>
class wptr;

/// A strong pointer: holds one strong reference to a non-null object.
template <typename T>
class sptr {
 public:
  ///@{
  /// Empty, or holding a strong reference to the object given (or to other's object).
  sptr() = default;
  sptr(std::nullptr_t) {}          // NOLINT(google-explicit-constructor): sptr<T> p = nullptr
  sptr(T* other) : refs_(other) {  // NOLINT(google-explicit-constructor): sptr<T> p = new T
    if (refs_ != nullptr) {
      refs_->IncStrongRef(this);
    }
  }
  sptr(const sptr& other) : refs_(other.refs_) {
    if (refs_ != nullptr) {
      refs_->IncStrongRef(this);
    }
  }
  sptr(sptr&& other) noexcept : refs_(other.refs_) { other.refs_ = nullptr; }
  template <typename O, typename = std::enable_if_t<std::is_convertible<O*, T*>::value>>
  sptr(const sptr<O>& other) : refs_(other.GetRefPtr()) {  // NOLINT: upcast like T*
    if (refs_ != nullptr) {
      refs_->IncStrongRef(this);
    }
  }
  ///@}
  /// Drops the reference.
  ~sptr() {
    if (refs_ != nullptr) {
      refs_->DecStrongRef(this);
    }
  }

  ///@{
  /// Holds the new object (taking its reference first) and drops the old one.
  sptr& operator=(T* other) {
    if (other != nullptr) {
      other->IncStrongRef(this);
    }
    T* old = refs_;
    refs_ = other;
    if (old != nullptr) {
      old->DecStrongRef(this);
    }
    return *this;
  }
  sptr& operator=(std::nullptr_t) {
    clear();
    return *this;
  }
  sptr& operator=(const sptr& other) { return *this = other.refs_; }
  template <typename O, typename = std::enable_if_t<std::is_convertible<O*, T*>::value>>
  sptr& operator=(const sptr<O>& other) {
    return *this = static_cast<T*>(other.GetRefPtr());
  }
  sptr& operator=(sptr&& other) noexcept {
    if (this != &other) {
      T* old = refs_;
      refs_ = other.refs_;
      other.refs_ = nullptr;
      if (old != nullptr) {
        old->DecStrongRef(this);
      }
    }
    return *this;
  }
  ///@}

  /// Drops the reference; the pointer becomes null.
  void clear() {
    T* old = refs_;
    refs_ = nullptr;
    if (old != nullptr) {
      old->DecStrongRef(this);
    }
  }

  ///@{
  /// The object, null when empty.
  T* GetRefPtr() const { return refs_; }
  T* operator->() const { return refs_; }
  T& operator*() const { return *refs_; }
  explicit operator bool() const { return refs_ != nullptr; }
  ///@}

  ///@{
  /// Compare the objects held.
  friend bool operator==(const sptr& a, const sptr& b) { return a.refs_ == b.refs_; }
  friend bool operator!=(const sptr& a, const sptr& b) { return a.refs_ != b.refs_; }
  friend bool operator==(const sptr& a, const T* b) { return a.refs_ == b; }
  friend bool operator!=(const sptr& a, const T* b) { return a.refs_ != b; }
  friend bool operator==(const T* a, const sptr& b) { return a == b.refs_; }
  friend bool operator!=(const T* a, const sptr& b) { return a != b.refs_; }
  friend bool operator==(const sptr& a, std::nullptr_t) { return a.refs_ == nullptr; }
  friend bool operator!=(const sptr& a, std::nullptr_t) { return a.refs_ != nullptr; }
  ///@}

 private:
  friend class wptr<T>;
  struct AdoptTag {};
  /// Takes over a strong reference that the caller already holds.
  sptr(T* other, AdoptTag) : refs_(other) {}

  T* refs_ = nullptr;
};

/// A weak pointer: keeps a weak handle on the object's counter, never the object itself.
/// promote() gives a strong pointer while the object lives and an empty one after.
template <typename T>
class wptr {
 public:
  ///@{
  /// Empty, or a weak handle on the object given (or on other's object).
  wptr() = default;
  wptr(std::nullptr_t) {}                                    // NOLINT(google-explicit-constructor)
  wptr(T* other) { Attach(other); }                          // NOLINT(google-explicit-constructor)
  wptr(const sptr<T>& other) { Attach(other.GetRefPtr()); }  // NOLINT
  wptr(const wptr& other) : refs_(other.refs_), ptr_(other.ptr_) {
    if (refs_ != nullptr) {
      refs_->IncWeakRefCount(this);
    }
  }
  wptr(wptr&& other) noexcept : refs_(other.refs_), ptr_(other.ptr_) {
    other.refs_ = nullptr;
    other.ptr_ = nullptr;
  }
  ///@}
  /// Drops the weak handle.
  ~wptr() { Detach(); }

  ///@{
  /// Takes a weak handle on the new object and drops the old one.
  wptr& operator=(const wptr& other) {
    if (this != &other) {
      if (other.refs_ != nullptr) {
        other.refs_->IncWeakRefCount(this);
      }
      Detach();
      refs_ = other.refs_;
      ptr_ = other.ptr_;
    }
    return *this;
  }
  wptr& operator=(wptr&& other) noexcept {
    if (this != &other) {
      Detach();
      refs_ = other.refs_;
      ptr_ = other.ptr_;
      other.refs_ = nullptr;
      other.ptr_ = nullptr;
    }
    return *this;
  }
  wptr& operator=(T* other) {
    wptr fresh(other);
    return *this = std::move(fresh);
  }
  wptr& operator=(const sptr<T>& other) { return *this = other.GetRefPtr(); }
  wptr& operator=(std::nullptr_t) {
    Detach();
    return *this;
  }
  ///@}

  /// A strong pointer to the object, or an empty one when it is gone.
  sptr<T> promote() const {
    if (refs_ != nullptr && refs_->AttemptIncStrongRef(this)) {
      return sptr<T>(ptr_, typename sptr<T>::AdoptTag());
    }
    return sptr<T>();
  }
  /// The object while it lives, null once it is gone. Holds no reference: promote() to use it
  /// from a thread where the last strong reference may go at any moment.
  T* GetRefPtr() const {
    return (refs_ != nullptr && refs_->GetRefPtr() != nullptr) ? ptr_ : nullptr;
  }

  ///@{
  /// Compare the objects pointed at.
  friend bool operator==(const wptr& a, const wptr& b) { return a.ptr_ == b.ptr_; }
  friend bool operator!=(const wptr& a, const wptr& b) { return a.ptr_ != b.ptr_; }
  ///@}

 private:
  void Attach(T* other) {
    if (other == nullptr) {
      return;
    }
    refs_ = other->CreateWeakRef(static_cast<void*>(other));
    if (refs_ != nullptr) {
      ptr_ = other;
      refs_->IncWeakRefCount(this);
    }
  }
  void Detach() {
    WeakRefCounter* old = refs_;
    refs_ = nullptr;
    ptr_ = nullptr;
    if (old != nullptr) {
      old->DecWeakRefCount(this);
    }
  }

  WeakRefCounter* refs_ = nullptr;
  T* ptr_ = nullptr;
};

}  // namespace ZELT

#endif  // ZELT_BASE_REFBASE_REFBASE_H
