// Interleavings of reference drops that random stress cannot hit, forced through the
// counting's test scheduling points: the hook runs on the dropping thread just before its
// decisive weak decrement and lets another thread act inside that window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "refbase/internal/refbase_test_hooks.h"
#include "refbase/refbase.h"

namespace ZELT {
namespace {

constexpr std::chrono::seconds kLongWait{20};

struct ReleaseLog {
  std::atomic<int> releases{0};
  std::atomic<int> destroyed{0};
  std::promise<void> releasing;  // the first release has begun
  std::promise<void> finish;     // the first release may complete
};

// Counts its releases instead of trusting them: the first one parks until the test lets it
// finish and is the only one that deletes, so that a second release is observed rather than
// being undefined behaviour.
class ParkedRelease : public RefBase {
 public:
  explicit ParkedRelease(ReleaseLog* log) : log_(log) {}
  ~ParkedRelease() override { log_->destroyed.fetch_add(1); }
  void RefPtrCallback() override {
    if (log_->releases.fetch_add(1) != 0) {
      return;
    }
    log_->releasing.set_value();
    (void)log_->finish.get_future().wait_for(kLongWait);
    delete this;
  }

 private:
  ReleaseLog* log_;
};

// What the hook does inside the window of the first weak drop on `dropper`: another thread
// promotes through a second weak handle, lets that handle go, drops its strong pointer and so
// begins destroying the object; the dropper goes on once that destruction is under way.
struct Scenario {
  std::thread::id dropper;
  std::atomic<bool> fired{false};
  wptr<ParkedRelease> second;
  std::future<void> releasing;
  std::thread other;
  std::atomic<bool> promoted{false};
};
std::atomic<Scenario*> g_scenario{nullptr};

void PromoteAndReleaseElsewhere(RefCounter* /*counter*/) {
  Scenario* s = g_scenario.load();
  if (s == nullptr || std::this_thread::get_id() != s->dropper || s->fired.exchange(true)) {
    return;
  }
  s->other = std::thread([s] {
    sptr<ParkedRelease> strong = s->second.promote();
    s->promoted = strong != nullptr;
    s->second = nullptr;
    strong = nullptr;  // the last strong reference: the release starts and parks
  });
  (void)s->releasing.wait_for(kLongWait);
}

// An object that was never strongly held, with two weak handles. The first handle's drop
// looks at the counts around its decrement; meanwhile the object is promoted, held, let go
// and destroyed through the second. The first drop's decrement then returns 1 (it was the
// last weak reference), yet the object's life was ended by the strong drop, not by it.
TEST(RefBaseInterleavingTest, WeakDropRacingAPromotedObjectsDestructionReleasesOnce) {
  ReleaseLog log;
  Scenario scenario;
  scenario.dropper = std::this_thread::get_id();
  scenario.releasing = log.releasing.get_future();
  auto* object = new ParkedRelease(&log);
  wptr<ParkedRelease> first(object);
  scenario.second = object;  // a handle of its own, not a copy of `first`

  g_scenario = &scenario;
  internal::g_beforeWeakDecrement = &PromoteAndReleaseElsewhere;
  first = nullptr;
  internal::g_beforeWeakDecrement = nullptr;
  g_scenario = nullptr;

  log.finish.set_value();
  ASSERT_TRUE(scenario.fired) << "the scheduling point was not reached";
  scenario.other.join();
  EXPECT_TRUE(scenario.promoted);
  EXPECT_EQ(log.releases, 1) << "the object was released twice";
  EXPECT_EQ(log.destroyed, 1);
}

class Plain : public RefBase {
 public:
  explicit Plain(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
  ~Plain() override { destroyed_->fetch_add(1); }

 private:
  std::atomic<int>* destroyed_;
};

// Inside the window of a strong drop that is not the last (after its strong decrement, before
// its weak one), another thread drops the last strong pointer.
struct LastDropElsewhere {
  std::thread::id dropper;
  std::atomic<bool> fired{false};
  sptr<Plain> last;
};
std::atomic<LastDropElsewhere*> g_lastDrop{nullptr};

void DropTheLastElsewhere(RefCounter* /*counter*/) {
  LastDropElsewhere* s = g_lastDrop.load();
  if (s == nullptr || std::this_thread::get_id() != s->dropper || s->fired.exchange(true)) {
    return;
  }
  std::thread([s] { s->last = nullptr; }).join();
}

// Two strong pointers and no weak handle, dropped on two threads at once. The last drop
// destroys the object, and the counter with it unless something still holds the counter, while
// the other drop still has its weak decrement to make (AddressSanitizer: heap-use-after-free
// in that decrement).
TEST(RefBaseInterleavingTest, LastStrongDropInsideAnotherDropsWindowLeavesItsCounterAlive) {
  std::atomic<int> destroyed{0};
  LastDropElsewhere scenario;
  scenario.dropper = std::this_thread::get_id();
  sptr<Plain> first(new Plain(&destroyed));
  scenario.last = first;

  g_lastDrop = &scenario;
  internal::g_beforeWeakDecrement = &DropTheLastElsewhere;
  first = nullptr;
  internal::g_beforeWeakDecrement = nullptr;
  g_lastDrop = nullptr;

  ASSERT_TRUE(scenario.fired) << "the scheduling point was not reached";
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace ZELT
