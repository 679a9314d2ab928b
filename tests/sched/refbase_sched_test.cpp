// SPDX-License-Identifier: Apache-2.0
// Every schedule (up to the preemption bound) of two and three threads taking and dropping
// strong and weak references to one object, promoting, and acquiring, with ordinary and
// extended lifetime and with OnLastStrongRef hooks that take the object back, take and drop a
// temporary reference, or extend its lifetime. Each atomic step of the counting is a
// scheduling point. In every schedule the object must be released exactly once, never while
// a strong reference is held, with no step on a freed counter and nothing left behind.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "refbase/internal/refbase_test_hooks.h"
#include "refbase/refbase.h"
#include "sched/sched.h"
#include "sched/sched_gtest.h"

namespace ZELT {
namespace {

enum class Op {
  kDropStrong,      // drops the thread's strong pointer
  kCopyDropStrong,  // copies it and drops the copy
  kDropWeak,        // drops the thread's weak pointer
  kCopyDropWeak,    // copies it and drops the copy
  kPromote,         // promotes the weak pointer and drops what it got
  kPromoteRaw,      // promotes through RefBase::AttemptIncStrongRef (which calls the hook)
  kAcquire,         // AttemptAcquire, then the IncStrongRef that absorbs it, then a drop
  kExtend,          // ExtendObjectLifetime
  kDropKept,        // drops the reference a hook took back, if it has been taken
};

enum class Hook {
  kNone,
  kRevive,          // keeps a strong reference (dropped by a thread's kDropKept, or at the end)
  kTemporary,       // takes a strong reference and drops it again
  kExtend,          // extends the lifetime
  kExtendDropWeak,  // extends the lifetime, then drops the hook's own weak pointer
  kDropWeakExtend,  // the same the other way round
};

struct ThreadPlan {
  bool strong;  // starts with a strong pointer
  bool weak;    // starts with a weak pointer
  std::vector<Op> ops;
};

struct ProtocolCase {
  const char* name;
  bool extended;
  bool neverHeld;  // the object has had no strong reference when the threads start
  Hook hook;
  std::vector<ThreadPlan> threads;
  bool longOnly;              // run only in the longer exploration
  bool extendedOnly = false;  // a raw call that needs the object alive while weakly held
};

class Probe;

// What a run saw. The object and counter are checked through it, never through themselves.
struct Journal {
  int releases = 0;
  int destroyed = 0;
  int firstRefs = 0;
  int strongHeld = 0;  // strong references the run's code holds, by its own account
  bool hookRan = false;
  std::set<RefCounter*> freedCounters;
  sptr<Probe> kept;
  wptr<Probe> hookWeak;
  std::vector<void*> graveyard;  // the object's memory, freed when the run is over
  ~Journal();
};

Journal* g_journal = nullptr;
Hook g_hook = Hook::kNone;

class Probe : public RefBase {
 public:
  explicit Probe(Journal* journal) : journal_(journal) {}
  ~Probe() override { journal_->destroyed++; }

  // The memory outlives the object until the end of the run, so that a fault that still
  // calls into it is reported, not undefined.
  static void* operator new(size_t size) { return ::operator new(size); }
  static void operator delete(void* p) {
    if (g_journal != nullptr) {
      g_journal->graveyard.push_back(p);
    } else {
      ::operator delete(p);
    }
  }

  void RefPtrCallback() override {
    Journal* j = journal_;
    if (++j->releases > 1) {
      sched::Fail("released a second time");
      return;
    }
    const int strong = GetSptrRefCount();
    if (j->strongHeld != 0 || (strong != 0 && strong != FIRST_STRONG_SENTINEL)) {
      sched::Fail("released while strong references are held (" + std::to_string(j->strongHeld) +
                  " by the run, strong count " + std::to_string(strong) + ")");
    }
    delete this;
  }
  void OnFirstStrongRef(const void* /*objectId*/) override {
    if (journal_->destroyed != 0) {
      sched::Fail("OnFirstStrongRef on a destroyed object");
    }
    journal_->firstRefs++;
  }
  void OnLastStrongRef(const void* /*objectId*/) override {
    Journal* j = journal_;
    if (j->destroyed != 0) {
      sched::Fail("OnLastStrongRef on a destroyed object");
      return;
    }
    if (j->hookRan) {
      return;  // the hook acts once, so that a revived object can end
    }
    j->hookRan = true;
    switch (g_hook) {
      case Hook::kNone:
        break;
      case Hook::kRevive:
        j->strongHeld++;
        j->kept = this;
        break;
      case Hook::kTemporary: {
        j->strongHeld++;
        sptr<Probe> temporary(this);
        j->strongHeld--;
        temporary = nullptr;
        break;
      }
      case Hook::kExtend:
        ExtendObjectLifetime();
        break;
      case Hook::kExtendDropWeak:
        ExtendObjectLifetime();
        CheckAlive(j, "the hook's weak drop");
        j->hookWeak = nullptr;
        break;
      case Hook::kDropWeakExtend:
        j->hookWeak = nullptr;
        CheckAlive(j, "the hook's ExtendObjectLifetime");
        ExtendObjectLifetime();
        break;
    }
    CheckAlive(j, "the end of OnLastStrongRef");
  }

 private:
  // Static: once the object may be gone, nothing is called on it.
  static void CheckAlive(const Journal* j, const char* where) {
    if (j->destroyed != 0) {
      sched::FailFatal(std::string("the object was destroyed before ") + where);
    }
  }

  Journal* journal_;
};

Journal::~Journal() {
  for (void* p : graveyard) {
    ::operator delete(p);
  }
}

// Other threads may run at the scheduling point, and free the counter there: it is checked
// when this thread goes on, just before it makes the step.
void OnStep(RefCounter* counter, const char* step) {
  sched::Point(step);
  Journal* j = g_journal;
  if (j != nullptr && j->freedCounters.count(counter) != 0) {
    sched::FailFatal(std::string("step \"") + step + "\" on a freed counter");
  }
}

void OnCounterFreed(RefCounter* counter) {
  Journal* j = g_journal;
  if (j != nullptr) {
    j->freedCounters.insert(counter);
  }
  sched::Point("counter freed");
}

struct ThreadState {
  sptr<Probe> strong;
  wptr<Probe> weak;
};

class RefCountingCase : public sched::Case {
 public:
  explicit RefCountingCase(const ProtocolCase& plan) : plan_(plan), states_(plan.threads.size()) {
    g_journal = &journal_;
    g_hook = plan.hook;
    object_ = new Probe(&journal_);
    if (plan.extended) {
      object_->ExtendObjectLifetime();
    }
    // Set up on the test's own thread, outside the run: no scheduling point stops here.
    sptr<Probe> root;
    if (!plan.neverHeld) {
      root = object_;
    }
    for (size_t i = 0; i < plan.threads.size(); ++i) {
      if (plan.threads[i].strong) {
        states_[i].strong = object_;
        journal_.strongHeld++;
      }
      if (plan.threads[i].weak) {
        states_[i].weak = object_;
      }
    }
    if (plan.hook == Hook::kExtendDropWeak || plan.hook == Hook::kDropWeakExtend) {
      journal_.hookWeak = object_;
    }
    root = nullptr;
  }
  ~RefCountingCase() override { g_journal = nullptr; }

  void Start() override {
    for (size_t i = 0; i < plan_.threads.size(); ++i) {
      sched::Spawn("thread " + std::to_string(i), [this, i] { RunThread(i); });
    }
  }

  std::string Check() override {
    // What the threads did not drop goes now, outside the run.
    journal_.hookWeak = nullptr;
    if (journal_.kept) {
      journal_.strongHeld--;
      journal_.kept = nullptr;
    }
    for (ThreadState& s : states_) {
      if (s.strong) {
        journal_.strongHeld--;
      }
      s.strong = nullptr;
      s.weak = nullptr;
    }
    std::string wrong;
    if (journal_.releases != 1) {
      wrong += "released " + std::to_string(journal_.releases) + " times; ";
    }
    if (journal_.destroyed != 1) {
      wrong += "destroyed " + std::to_string(journal_.destroyed) + " times; ";
    }
    if (journal_.freedCounters.size() != 1) {
      wrong += "the counter was not freed (a leak); ";
    }
    // Promotions through weak pointers call no hook of the object.
    bool firstHook = !plan_.neverHeld;
    for (const ThreadPlan& t : plan_.threads) {
      for (Op op : t.ops) {
        firstHook = firstHook || op == Op::kPromoteRaw || op == Op::kAcquire;
      }
    }
    if (journal_.firstRefs != (firstHook ? 1 : 0)) {
      wrong += "OnFirstStrongRef ran " + std::to_string(journal_.firstRefs) + " times; ";
    }
    return wrong;
  }

 private:
  void RunThread(size_t index) {
    ThreadState& s = states_[index];
    for (Op op : plan_.threads[index].ops) {
      switch (op) {
        case Op::kDropStrong:
          journal_.strongHeld--;
          s.strong = nullptr;
          break;
        case Op::kCopyDropStrong: {
          journal_.strongHeld++;
          sptr<Probe> copy = s.strong;
          journal_.strongHeld--;
          copy = nullptr;
          break;
        }
        case Op::kDropWeak:
          s.weak = nullptr;
          break;
        case Op::kCopyDropWeak: {
          wptr<Probe> copy = s.weak;
          copy = nullptr;
          break;
        }
        case Op::kPromote: {
          sptr<Probe> promoted = s.weak.promote();
          if (promoted) {
            journal_.strongHeld++;
            journal_.strongHeld--;
            promoted = nullptr;
          }
          break;
        }
        case Op::kPromoteRaw:
          if (object_->AttemptIncStrongRef(&s)) {
            journal_.strongHeld++;
            journal_.strongHeld--;
            object_->DecStrongRef(&s);
          }
          break;
        case Op::kAcquire:
          // The thread holds a strong pointer (or a weak one to an extended object), so the
          // object is alive for the raw calls.
          if (object_->AttemptAcquire(&s)) {
            journal_.strongHeld++;
            object_->IncStrongRef(&s);  // absorbs the acquired reference: one is held
            journal_.strongHeld--;
            object_->DecStrongRef(&s);
          }
          break;
        case Op::kExtend:
          object_->ExtendObjectLifetime();
          break;
        case Op::kDropKept: {
          sptr<Probe> kept = std::move(journal_.kept);
          if (kept) {
            journal_.strongHeld--;
            kept = nullptr;
          }
          break;
        }
      }
    }
  }

  const ProtocolCase& plan_;
  Journal journal_;
  Probe* object_;
  std::vector<ThreadState> states_;
};

using O = Op;
const ThreadPlan kStrongDropper{true, false, {O::kDropStrong}};
const ThreadPlan kWeakDropper{false, true, {O::kDropWeak}};
const ThreadPlan kPromoter{false, true, {O::kPromote, O::kDropWeak}};

// Each protocol with ordinary and extended lifetime.
std::vector<ProtocolCase> Cases() {
  std::vector<ProtocolCase> base = {
      {"StrongDrops", false, false, Hook::kNone, {kStrongDropper, kStrongDropper}, false},
      {"StrongAndWeakDrops", false, false, Hook::kNone, {kStrongDropper, kWeakDropper}, false},
      {"PromotionRacesTheLastStrongDrop",
       false,
       false,
       Hook::kNone,
       {kStrongDropper, kPromoter},
       false},
      {"CopiesRaceTheLastDrops",
       false,
       false,
       Hook::kNone,
       {{true, false, {O::kCopyDropStrong, O::kDropStrong}},
        {false, true, {O::kCopyDropWeak, O::kPromote, O::kDropWeak}}},
       false},
      {"AcquireIsAbsorbedBesideALastDrop",
       false,
       false,
       Hook::kNone,
       {{true, false, {O::kAcquire, O::kDropStrong}}, kStrongDropper},
       false},
      {"ContendedPromotionFromTheSentinel",
       false,
       true,
       Hook::kNone,
       {kPromoter, kPromoter},
       false},
      {"ContendedRawPromotionFromTheSentinel",
       true,
       true,
       Hook::kNone,
       {{false, true, {O::kPromoteRaw, O::kDropWeak}},
        {false, true, {O::kPromoteRaw, O::kDropWeak}}},
       false,
       true},
      {"AcquireRevivesAnExtendedObject",
       true,
       false,
       Hook::kNone,
       {kStrongDropper, {false, true, {O::kAcquire, O::kDropWeak}}},
       false,
       true},
      {"HookRevivesForAnotherThread",
       false,
       false,
       Hook::kRevive,
       {kStrongDropper, {false, true, {O::kDropKept, O::kPromote, O::kDropWeak}}},
       false},
      {"HookRevivesForItsOwnThread",
       false,
       false,
       Hook::kRevive,
       {{true, false, {O::kDropStrong, O::kDropKept}}, kPromoter},
       false},
      {"HookTakesATemporaryReferenceAlone",
       false,
       false,
       Hook::kTemporary,
       {kStrongDropper},
       false},
      {"HookTakesATemporaryReference",
       false,
       false,
       Hook::kTemporary,
       {kStrongDropper, kPromoter},
       false},
      {"HookExtendsWhileTheLastWeakDrops",
       false,
       false,
       Hook::kExtend,
       {kStrongDropper, kWeakDropper},
       false},
      {"HookExtendsAndDropsItsWeakPointer",
       false,
       false,
       Hook::kExtendDropWeak,
       {kStrongDropper, kWeakDropper},
       false},
      {"HookDropsItsWeakPointerAndExtends",
       false,
       false,
       Hook::kDropWeakExtend,
       {kStrongDropper, kPromoter},
       false},
      {"ThreeThreadsDropAndPromote",
       false,
       false,
       Hook::kNone,
       {kStrongDropper, kStrongDropper, kPromoter},
       false},
      {"ThreeThreadsWithARevivingHook",
       false,
       false,
       Hook::kRevive,
       {kStrongDropper, {false, false, {O::kDropKept}}, kPromoter},
       false},
      {"ThreeThreadsWithATemporaryInTheHook",
       false,
       false,
       Hook::kTemporary,
       {kStrongDropper, kStrongDropper, kWeakDropper},
       false},
      {"ExtensionWhileOtherDropsAreUnderWay",
       false,
       false,
       Hook::kNone,
       {kStrongDropper, {true, false, {O::kExtend, O::kDropStrong}}, kWeakDropper},
       false},
      {"WeakOnlyDropsBesideAPromotion", false, true, Hook::kNone, {kWeakDropper, kPromoter}, false},
      {"WeakOnlyCopiesAndDrops",
       false,
       true,
       Hook::kNone,
       {kWeakDropper, {false, true, {O::kCopyDropWeak, O::kDropWeak}}},
       false},
      {"ThreeThreadsAcquirePromoteAndARevivalHandedOn",
       false,
       false,
       Hook::kRevive,
       {{true, false, {O::kAcquire, O::kDropStrong}},
        kPromoter,
        {false, true, {O::kDropKept, O::kDropWeak}}},
       false},
      {"ThreeThreadsTemporaryInTheHookBesidePromotions",
       false,
       false,
       Hook::kTemporary,
       {kStrongDropper, kPromoter, kPromoter},
       false},
      {"ThreeThreadsHookExtendsBesideAPromotionAndAWeakDrop",
       false,
       false,
       Hook::kExtend,
       {kStrongDropper, kPromoter, kWeakDropper},
       false},
      {"ThreeThreadsHookDropsItsWeakBesideAcquireAndPromotion",
       false,
       false,
       Hook::kExtendDropWeak,
       {kStrongDropper, {true, false, {O::kAcquire, O::kDropStrong}}, kPromoter},
       false},
      // The longer exploration only: more operations per thread.
      {"ThreeThreadsCopyPromoteAndAcquire",
       false,
       false,
       Hook::kRevive,
       {{true, true, {O::kCopyDropStrong, O::kDropStrong, O::kPromote, O::kDropWeak}},
        {true, false, {O::kAcquire, O::kDropStrong, O::kDropKept}},
        {false, true, {O::kCopyDropWeak, O::kPromote, O::kDropWeak}}},
       true},
      {"ThreeThreadsTemporaryAndExtension",
       false,
       false,
       Hook::kTemporary,
       {{true, true, {O::kDropStrong, O::kPromote, O::kDropWeak}},
        {true, false, {O::kExtend, O::kCopyDropStrong, O::kDropStrong}},
        {false, true, {O::kPromote, O::kCopyDropWeak, O::kDropWeak}}},
       true},
  };
  std::vector<ProtocolCase> all;
  for (const ProtocolCase& c : base) {
    all.push_back(c);
    if (c.extendedOnly) {
      continue;
    }
    ProtocolCase extended = c;
    extended.extended = true;
    all.push_back(extended);
  }
  return all;
}

// How gtest shows a case in test listings (instead of its bytes).
void PrintTo(const ProtocolCase& c, std::ostream* out) {
  *out << c.name << (c.extended ? ", extended lifetime" : ", ordinary lifetime");
}

std::string CaseName(const testing::TestParamInfo<ProtocolCase>& info) {
  return std::string(info.param.name) + (info.param.extended ? "_Extended" : "_Ordinary");
}

class RefBaseScheduleTest : public testing::TestWithParam<ProtocolCase> {
 protected:
  void SetUp() override {
    internal::g_atomicStep = &OnStep;
    internal::g_counterFreed = &OnCounterFreed;
  }
  void TearDown() override {
    internal::g_atomicStep = nullptr;
    internal::g_counterFreed = nullptr;
  }
};

TEST_P(RefBaseScheduleTest, EverySchedule) {
  const ProtocolCase& plan = GetParam();
  if (plan.longOnly && !sched::LongExploration()) {
    GTEST_SKIP() << "part of the longer exploration (VARNEL_SCHED_LONG=1)";
  }
  sched::ExploreAndCheck(
      CaseName({plan, 0}), [&plan] { return std::make_unique<RefCountingCase>(plan); },
      sched::OptionsFromEnvironment());
}

INSTANTIATE_TEST_SUITE_P(Protocols, RefBaseScheduleTest, testing::ValuesIn(Cases()), CaseName);

}  // namespace
}  // namespace ZELT
