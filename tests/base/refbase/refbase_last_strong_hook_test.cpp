// OnLastStrongRef hooks that take or drop references while the last strong drop is under way:
// the object must then be destroyed exactly once, and only when nothing holds it any more.
#include <gtest/gtest.h>

#include "refbase/refbase.h"

namespace ZELT {
namespace {

enum class HookAction {
  kNone,
  kReviveOnce,          // takes a strong reference again once (a cache keeping the object)
  kExtendThenDropWeak,  // extends the lifetime, then drops the last weak handle
  kDropWeakThenExtend   // the same the other way round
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
    }
  }

  sptr<Hooked> kept;
  wptr<Hooked> weak;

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

}  // namespace
}  // namespace ZELT
