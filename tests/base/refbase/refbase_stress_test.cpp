// SPDX-License-Identifier: Apache-2.0
// Many threads copy and drop strong pointers and promote weak ones while the last strong
// reference goes away. Meant to run under ThreadSanitizer as well as plainly: every object
// must be destroyed exactly once, and no promotion may hand out an object that is being
// or has been destroyed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "refbase/refbase.h"

namespace ZELT {
namespace {

constexpr int kThreads = 8;

class Victim : public RefBase {
 public:
  explicit Victim(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
  ~Victim() override { destroyed_->fetch_add(1); }
  int Touch() const { return payload_; }
  bool Destroyed() const { return destroyed_->load() != 0; }

 private:
  std::atomic<int>* destroyed_;
  int payload_ = 7;
};

// Releases all waiting threads at once, so that their operations overlap.
class StartLine {
 public:
  explicit StartLine(int parties) : waiting_(parties) {}
  void Arrive() {
    waiting_.fetch_sub(1);
    while (waiting_.load() > 0) {
      std::this_thread::yield();
    }
  }

 private:
  std::atomic<int> waiting_;
};

TEST(RefBaseStressTest, LastStrongReferenceRacesWithCopiesAndPromotions) {
  const int rounds = 200;
  for (int round = 0; round < rounds; ++round) {
    std::atomic<int> destroyed{0};
    std::atomic<int> promotedWhileDead{0};
    sptr<Victim> root(new Victim(&destroyed));
    std::vector<sptr<Victim>> strong(kThreads, root);
    std::vector<wptr<Victim>> weak(kThreads, wptr<Victim>(root));
    StartLine start(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t]() {
        start.Arrive();
        const int dropAt = (t * 7 + round) % 20;
        for (int i = 0; i < 40; ++i) {
          if (i == dropAt) {
            strong[t] = nullptr;
          }
          if (strong[t]) {
            sptr<Victim> copy = strong[t];
            sptr<Victim> moved = std::move(copy);
            (void)moved->Touch();
          }
          sptr<Victim> promoted = weak[t].promote();
          if (promoted) {
            // While we hold it the object must be alive.
            if (promoted->Destroyed()) {
              promotedWhileDead.fetch_add(1);
            }
            (void)promoted->Touch();
          }
        }
        strong[t] = nullptr;
      });
    }
    start.Arrive();
    root = nullptr;
    for (auto& th : threads) {
      th.join();
    }
    ASSERT_EQ(destroyed.load(), 1) << "round " << round;
    ASSERT_EQ(promotedWhileDead.load(), 0) << "round " << round;
    for (auto& w : weak) {
      ASSERT_FALSE(w.promote());
      ASSERT_EQ(w.GetRefPtr(), nullptr);
    }
  }
}

// Strong pointers alone, with no weak handle to keep the counter, dropped all at once: the
// last drop destroys the object and its counter, which no other drop may still be about to
// decrement (under AddressSanitizer a use of the freed counter is reported).
TEST(RefBaseStressTest, SimultaneousStrongDropsWithoutWeakHandles) {
  const int rounds = 500;
  for (int round = 0; round < rounds; ++round) {
    std::atomic<int> destroyed{0};
    std::vector<sptr<Victim>> strong(kThreads, sptr<Victim>(new Victim(&destroyed)));
    StartLine start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t]() {
        start.Arrive();
        strong[t] = nullptr;
      });
    }
    for (auto& th : threads) {
      th.join();
    }
    ASSERT_EQ(destroyed.load(), 1) << "round " << round;
  }
}

// Promotions through weak pointers race with the first strong reference of an object that
// lives until its last weak reference: exactly one side must remove the sentinel.
TEST(RefBaseStressTest, FirstStrongReferenceRacesWithPromotions) {
  const int rounds = 300;
  for (int round = 0; round < rounds; ++round) {
    std::atomic<int> destroyed{0};
    auto* raw = new Victim(&destroyed);
    raw->ExtendObjectLifetime();
    wptr<Victim> keeper(raw);
    std::vector<wptr<Victim>> weak(kThreads, keeper);
    StartLine start(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t]() {
        start.Arrive();
        for (int i = 0; i < 20; ++i) {
          sptr<Victim> promoted = weak[t].promote();
          if (promoted) {
            (void)promoted->Touch();
          }
        }
      });
    }
    start.Arrive();
    sptr<Victim> first(raw);
    for (auto& th : threads) {
      th.join();
    }
    ASSERT_EQ(raw->GetSptrRefCount(), 1) << "round " << round;
    first = nullptr;
    ASSERT_EQ(destroyed.load(), 0);  // extended lifetime: the weak pointers keep it
    weak.clear();
    keeper = nullptr;
    ASSERT_EQ(destroyed.load(), 1) << "round " << round;
  }
}

// An object that was never strongly held, with two weak handles of its own: one thread lets
// the first handle go while another promotes through the second, lets that handle go and
// drops its strong pointer. Whichever order the drops take, the object dies exactly once.
// (The narrowest order is forced deterministically in refbase_interleaving_test.cpp.)
TEST(RefBaseStressTest, LastWeakDropRacesWithAPromotionAndItsRelease) {
  const int rounds = 2000;
  for (int round = 0; round < rounds; ++round) {
    std::atomic<int> destroyed{0};
    auto* raw = new Victim(&destroyed);
    wptr<Victim> first(raw);
    wptr<Victim> second(raw);
    StartLine start(2);
    std::thread dropper([&] {
      start.Arrive();
      first = nullptr;
    });
    std::thread promoter([&] {
      start.Arrive();
      sptr<Victim> strong = second.promote();
      ASSERT_TRUE(strong) << "the second handle keeps the object alive";
      (void)strong->Touch();
      second = nullptr;
      strong = nullptr;
    });
    dropper.join();
    promoter.join();
    ASSERT_EQ(destroyed.load(), 1) << "round " << round;
  }
}

}  // namespace
}  // namespace ZELT
