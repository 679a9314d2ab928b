// SPDX-License-Identifier: Apache-2.0
// Interleavings of reference drops that random stress cannot hit, forced through the
// counting's test scheduling points: a hook runs on the dropping thread just before one of its
// decrements and lets another thread act inside that window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "refbase/internal/refbase_test_hooks.h"
#include "refbase/refbase.h"

namespace ZELT {
namespace {

constexpr std::chrono::seconds kLongWait{20};

template <typename Done>
void WaitUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kLongWait;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
}

struct ReleaseLog {
  std::thread::id testThread = std::this_thread::get_id();
  bool parkElsewhere = true;  // a release off the test thread waits (see ParkedRelease)
  std::atomic<int> releases{0};
  std::atomic<int> destroyed{0};
  std::atomic<int> lastStrong{0};
  std::atomic<bool> parked{false};  // a release is waiting on another thread
  std::atomic<bool> finish{false};  // it may complete
  std::function<void()> onLastStrong;
};

// Counts its releases instead of trusting them: the first one deletes, the others are only
// counted. A first release off the test thread (when parkElsewhere) waits until the test lets
// it finish or a second release arrives, so that a second release meets a live object and is
// observed rather than being undefined behaviour.
class ParkedRelease : public RefBase {
 public:
  explicit ParkedRelease(ReleaseLog* log) : log_(log) {}
  ~ParkedRelease() override { log_->destroyed.fetch_add(1); }
  void RefPtrCallback() override {
    if (log_->releases.fetch_add(1) != 0) {
      return;
    }
    if (log_->parkElsewhere && std::this_thread::get_id() != log_->testThread) {
      log_->parked = true;
      WaitUntil([this] { return log_->finish.load() || log_->releases.load() > 1; });
    }
    delete this;
  }
  void OnLastStrongRef(const void* /*objectId*/) override {
    log_->lastStrong.fetch_add(1);
    if (log_->onLastStrong) {
      log_->onLastStrong();
    }
  }

 private:
  ReleaseLog* log_;
};

// Runs `inside` on another thread while the test thread is at its `fireAt`-th scheduling point
// (a strong drop reaches two: at the second it is between its decrements; a weak handle's drop
// reaches one), and waits until `inside` has returned or parked a release.
class Window {
 public:
  Window(ReleaseLog* log, int fireAt, std::function<void()> inside)
      : log_(log), fireAt_(fireAt), inside_(std::move(inside)) {
    current_ = this;
    internal::g_beforeWeakDecrement = &Reached;
    internal::g_beforeStrongDecrement = &Reached;
  }
  ~Window() {
    Close();
    if (other_.joinable()) {
      other_.join();
    }
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Ends the window: no later scheduling point fires, a parked release may complete.
  void Close() {
    internal::g_beforeWeakDecrement = nullptr;
    internal::g_beforeStrongDecrement = nullptr;
    current_ = nullptr;
    log_->finish = true;
  }
  void Join() {
    Close();
    if (other_.joinable()) {
      other_.join();
    }
  }
  bool Fired() const { return fired_; }
  // The releases counted when `inside` had returned or parked.
  int ReleasesInside() const { return releasesInside_; }

  // Runs `action` on another thread now and waits as inside a window (for the hooks of the
  // object itself, such as OnLastStrongRef).
  void RunElsewhere(const std::function<void()>& action) {
    fired_ = true;
    other_ = std::thread([this, action] {
      action();
      done_ = true;
    });
    WaitUntil([this] { return done_.load() || log_->parked.load(); });
    releasesInside_ = log_->releases.load();
  }

 private:
  static void Reached(RefCounter* /*counter*/) {
    Window* w = current_.load();
    if (w == nullptr || std::this_thread::get_id() != w->log_->testThread ||
        ++w->reached_ != w->fireAt_) {
      return;
    }
    w->RunElsewhere(w->inside_);
  }

  static std::atomic<Window*> current_;
  ReleaseLog* log_;
  int fireAt_;
  std::function<void()> inside_;
  int reached_ = 0;
  bool fired_ = false;
  int releasesInside_ = -1;
  std::atomic<bool> done_{false};
  std::thread other_;
};
std::atomic<Window*> Window::current_{nullptr};

constexpr int kFirstPoint = 1;
constexpr int kBetweenDecrements = 2;

// An object that was never strongly held, with two weak handles. Inside the first handle's
// drop, before its decrement, the object is promoted through the second, held, let go and
// destroyed. The first drop's decrement then returns 1 (it was the last weak reference), yet
// the object's life was ended by the strong drop, not by it.
TEST(RefBaseInterleavingTest, WeakDropRacingAPromotedObjectsDestructionReleasesOnce) {
  ReleaseLog log;
  auto* object = new ParkedRelease(&log);
  wptr<ParkedRelease> first(object);
  wptr<ParkedRelease> second(object);  // a handle of its own, not a copy of `first`
  bool promoted = false;
  {
    Window window(&log, kFirstPoint, [&] {
      sptr<ParkedRelease> strong = second.promote();
      promoted = strong != nullptr;
      second = nullptr;
      strong = nullptr;  // the last strong reference: the release starts and parks
    });
    first = nullptr;
    window.Join();
    ASSERT_TRUE(window.Fired()) << "the scheduling point was not reached";
  }
  EXPECT_TRUE(promoted);
  EXPECT_EQ(log.releases, 1) << "the object was released twice";
  EXPECT_EQ(log.destroyed, 1);
}

// Two strong pointers dropped on two threads: the second drop runs whole inside the window of
// the first, between its two decrements. Without a weak handle nothing but the object keeps
// the counter, so a release inside the window would delete the counter under the first drop's
// remaining decrement (AddressSanitizer: heap-use-after-free); with one, a release check run
// by both drops would release the object twice.
TEST(RefBaseInterleavingTest, StrongDropInsideAnotherStrongDropsWindow) {
  struct Case {
    const char* name;
    bool weakHandle;
  };
  const Case cases[] = {{"no weak handle", false}, {"with a weak handle", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseLog log;
    log.parkElsewhere = c.weakHandle;  // the counter use-after-free shows only unparked
    sptr<ParkedRelease> first(new ParkedRelease(&log));
    sptr<ParkedRelease> second = first;
    wptr<ParkedRelease> handle;
    if (c.weakHandle) {
      handle = first;
    }
    {
      Window window(&log, kBetweenDecrements, [&] { second = nullptr; });
      first = nullptr;
      window.Join();
      ASSERT_TRUE(window.Fired()) << "the scheduling point was not reached";
    }
    EXPECT_EQ(log.releases, 1);
    EXPECT_EQ(log.destroyed, 1);
    EXPECT_EQ(log.lastStrong, 1);
    if (c.weakHandle) {
      EXPECT_FALSE(handle.promote());
      EXPECT_EQ(handle.GetRefPtr(), nullptr);
    }
  }
}

// A promotion through a weak handle races the drop of the last strong pointer. Before the last
// strong decrement it wins and the object lives on with it; after that decrement (inside
// OnLastStrongRef, before the release) it fails and its undo must not release the object too.
TEST(RefBaseInterleavingTest, PromotionRacingTheLastStrongDrop) {
  struct Case {
    const char* name;
    bool inOnLastStrongRef;  // else between the last drop's two decrements
    bool promotes;
  };
  const Case cases[] = {{"before the last strong decrement", false, true},
                        {"after the last strong decrement", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseLog log;
    sptr<ParkedRelease> last(new ParkedRelease(&log));
    wptr<ParkedRelease> handle(last);
    sptr<ParkedRelease> promoted;
    std::atomic<int> destroyedAtPromotion{-1};
    auto promote = [&] {
      promoted = handle.promote();
      destroyedAtPromotion = log.destroyed.load();
    };
    {
      Window window(&log, c.inOnLastStrongRef ? 0 : kBetweenDecrements, promote);
      if (c.inOnLastStrongRef) {
        log.onLastStrong = [&] { window.RunElsewhere(promote); };
      }
      last = nullptr;
      window.Join();
      log.onLastStrong = nullptr;
      ASSERT_TRUE(window.Fired()) << "the scheduling point was not reached";
    }
    EXPECT_EQ(promoted != nullptr, c.promotes);
    EXPECT_EQ(destroyedAtPromotion, 0);
    EXPECT_EQ(log.releases, c.promotes ? 0 : 1) << "while the promoted pointer lives";
    promoted = nullptr;
    EXPECT_EQ(log.releases, 1);
    EXPECT_EQ(log.destroyed, 1);
    EXPECT_EQ(log.lastStrong, 1);
    EXPECT_FALSE(handle.promote());
  }
}

// An object with extended lifetime, one strong pointer and one weak handle: the last strong and
// the last weak drop race, each inside the other's window. Only the last weak decrement may
// release it; a release inside the strong drop's window would come before that drop's weak
// decrement and OnLastStrongRef (or free the counter under them), and a release at strong 0
// followed by the last weak drop's would release twice.
TEST(RefBaseInterleavingTest, ExtendedObjectsLastStrongAndLastWeakDropsRace) {
  struct Case {
    const char* name;
    bool strongDropOnTestThread;  // the other drop runs inside its window
    int fireAt;
  };
  const Case cases[] = {
      {"last weak drop inside the last strong drop", true, kBetweenDecrements},
      {"last strong drop inside the last weak drop", false, kFirstPoint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseLog log;
    log.parkElsewhere = !c.strongDropOnTestThread;  // unparked, a use-after-free shows
    auto* object = new ParkedRelease(&log);
    object->ExtendObjectLifetime();
    sptr<ParkedRelease> strong(object);
    wptr<ParkedRelease> weak(strong);
    {
      Window window(&log, c.fireAt, [&] {
        if (c.strongDropOnTestThread) {
          weak = nullptr;
        } else {
          strong = nullptr;
        }
      });
      if (c.strongDropOnTestThread) {
        strong = nullptr;
      } else {
        weak = nullptr;
      }
      window.Join();
      ASSERT_TRUE(window.Fired()) << "the scheduling point was not reached";
      EXPECT_EQ(window.ReleasesInside(), 0) << "released before the other drop's decrement";
    }
    EXPECT_EQ(log.releases, 1);
    EXPECT_EQ(log.destroyed, 1);
    EXPECT_EQ(log.lastStrong, 1);
  }
}

class Plain : public RefBase {
 public:
  explicit Plain(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
  ~Plain() override { destroyed_->fetch_add(1); }

 private:
  std::atomic<int>* destroyed_;
};

// Just before the weak decrement of a strong drop, another thread drops the other strong
// pointer.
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

// Two strong pointers and no weak handle, dropped on two threads at once. Whichever drop is
// the last destroys the object, and the counter with it, so the other must have made all its
// decrements by then (AddressSanitizer: heap-use-after-free in a decrement made after).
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
