// SPDX-License-Identifier: Apache-2.0
// OnLastStrongRef hooks that take or drop references while the last strong drop is under way:
// the object must then be destroyed exactly once, and only when nothing holds it any more.
#include <gtest/gtest.h>

#include <string>

#include "refbase/refbase.h"

namespace ZELT {
namespace {

enum class HookAction {
  kNone,
  kReviveOnce,          // takes a strong reference again once (a cache keeping the object)
  kExtendThenDropWeak,  // extends the lifetime, then drops the last weak handle
  kDropWeakThenExtend,  // the same the other way round
  kTemporary            // takes a strong reference and drops it before returning
};

// What the hook saw; it outlives the object.
struct Seen {
  int strong = -1;
  int weak = -1;
  bool aliveAfterTemporary = false;
};

class Hooked : public RefBase {
 public:
  Hooked(int* destroyed, HookAction action) : destroyed_(destroyed), action_(action) {}
  ~Hooked() override { (*destroyed_)++; }
  void OnLastStrongRef(const void*) override {
    switch (action_) {
      case HookAction::kNone:
        break;
      case HookAction::kReviveOnce:
        if (!revived_) {
          revived_ = true;
          kept = this;
        }
        break;
      case HookAction::kExtendThenDropWeak:
        ExtendObjectLifetime();
        weak = nullptr;
        break;
      case HookAction::kDropWeakThenExtend:
        weak = nullptr;
        ExtendObjectLifetime();
        break;
      case HookAction::kTemporary: {
        if (revived_) {
          return;  // the temporary's own last drop
        }
        revived_ = true;
        sptr<Hooked> temporary(this);
        temporary = nullptr;
        // The outer drop is still under way: the object must be alive.
        seen.aliveAfterTemporary = *destroyed_ == 0;
        break;
      }
    }
    if (*destroyed_ == 0) {
      seen.strong = GetSptrRefCount();
      seen.weak = GetWptrRefCount();
    }
    if (record != nullptr) {
      *record = seen;
    }
  }

  sptr<Hooked> kept;
  wptr<Hooked> weak;
  Seen seen;
  Seen* record = nullptr;  // where the hook copies what it saw

 private:
  int* destroyed_;
  HookAction action_;
  bool revived_ = false;
};

TEST(RefBaseLastStrongHookTest, HookThatRevivesKeepsTheObjectAlive) {
  int destroyed = 0;
  Hooked* raw = new Hooked(&destroyed, HookAction::kReviveOnce);
  { sptr<Hooked> strong(raw); }
  // The hook's own reference holds the object now.
  ASSERT_EQ(destroyed, 0);
  EXPECT_EQ(raw->GetSptrRefCount(), 1);
  EXPECT_EQ(raw->GetWptrRefCount(), 1);
  sptr<Hooked> last = std::move(raw->kept);
  last = nullptr;
  EXPECT_EQ(destroyed, 1);
}

TEST(RefBaseLastStrongHookTest, HookThatExtendsAndDropsTheLastWeakHandleReleasesOnce) {
  for (HookAction action : {HookAction::kExtendThenDropWeak, HookAction::kDropWeakThenExtend}) {
    SCOPED_TRACE(static_cast<int>(action));
    int destroyed = 0;
    Hooked* raw = new Hooked(&destroyed, action);
    {
      sptr<Hooked> strong(raw);
      raw->weak = strong;
    }
    // No reference is left once the hook has run: the object is gone, once.
    EXPECT_EQ(destroyed, 1);
  }
}

// A temporary strong reference taken and dropped inside the hook (sptr(this) in a helper) does
// not release the object under the outer drop: it goes once, after the hook, when the outer
// drop has finished (AddressSanitizer reports any step on the freed counter).
TEST(RefBaseLastStrongHookTest, TemporaryReferenceInTheHookReleasesOnceAfterIt) {
  for (bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "extended" : "ordinary");
    int destroyed = 0;
    Seen seen;
    Hooked* raw = new Hooked(&destroyed, HookAction::kTemporary);
    raw->record = &seen;
    if (extended) {
      raw->ExtendObjectLifetime();
    }
    wptr<Hooked> weak(raw);  // keeps an extended object
    { sptr<Hooked> strong(raw); }
    EXPECT_TRUE(seen.aliveAfterTemporary) << "released under the outer drop";
    EXPECT_EQ(seen.strong, 0);
    EXPECT_EQ(destroyed, extended ? 0 : 1);
    weak = nullptr;
    EXPECT_EQ(destroyed, 1);
  }
}

// Inside the hook the strong count is 0 and the weak count still holds the weak part of the
// reference being dropped: a last sptr alone reads 1, with one weak pointer beside it 2.
TEST(RefBaseLastStrongHookTest, HookSeesTheWeakPartOfTheDroppedReference) {
  struct Case {
    bool extended;
    bool withWeak;
    int weakInHook;
  };
  for (const Case& c :
       {Case{false, false, 1}, Case{false, true, 2}, Case{true, false, 1}, Case{true, true, 2}}) {
    SCOPED_TRACE(std::string(c.extended ? "extended" : "ordinary") +
                 (c.withWeak ? ", with a weak pointer" : ""));
    int destroyed = 0;
    Seen seen;
    Hooked* raw = new Hooked(&destroyed, HookAction::kNone);
    raw->record = &seen;
    if (c.extended) {
      raw->ExtendObjectLifetime();
    }
    wptr<Hooked> weak;
    sptr<Hooked> strong(raw);
    if (c.withWeak) {
      weak = strong;
    }
    strong = nullptr;
    EXPECT_EQ(seen.strong, 0);
    EXPECT_EQ(seen.weak, c.weakInHook);
    weak = nullptr;
    EXPECT_EQ(destroyed, 1);
  }
}

}  // namespace
}  // namespace ZELT
