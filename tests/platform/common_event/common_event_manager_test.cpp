// SPDX-License-Identifier: Apache-2.0
// Contract of the common event service: publish order, matching, the unsubscribe
// guarantee, re-entrant calls from the delivery thread and WaitForIdle. The service
// is process-wide, so each test uses event names of its own and unsubscribes what it
// subscribed.
#include "common_event/common_event_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "log_capture.h"

namespace ZELT {
namespace {

using namespace EventFwk;
using namespace std::chrono_literals;

// Drives the event service through its static calls and checks what its subscribers saw.
// Publishing only queues an event; one delivery thread hands it on later, so a typical test
// subscribes, publishes, calls WaitForIdle and only then reads what a Recorder noted. A hook in
// the Recorder runs test code inside a delivery, and a Gate lets that hook hold the delivery
// thread while the test acts. Hooks often capture a test's locals by reference, so a subscriber
// has to be unsubscribed before those locals go away.
CommonEventSubscribeInfo InfoFor(std::initializer_list<const char*> events) {
  MatchingSkills skills;
  for (const char* e : events) {
    skills.AddEvent(e);
  }
  return CommonEventSubscribeInfo(skills);
}

// The event name travels as the action of the Want, with code and data beside it. Event("order.a",
// 1, "x") is therefore recorded as "order.a:1:x", and with no data the record ends in a colon.
CommonEventData Event(const std::string& name, int code = 0, const std::string& data = "") {
  AAFwk::Want want;
  want.SetAction(name);
  return CommonEventData(want, code, data);
}

// Records "name:code:data" for each event; runs hook (if set) inside OnReceiveEvent.
class Recorder : public CommonEventSubscriber {
 public:
  // The hook is given the recorder as an argument, so it can act on the very subscriber that is
  // being served. Self() works only after SetSelf, which MakeRecorder takes care of.
  explicit Recorder(std::initializer_list<const char*> events,
                    std::function<void(Recorder&, const CommonEventData&)> hook = nullptr)
      : CommonEventSubscriber(InfoFor(events)), hook_(std::move(hook)) {}

  // Runs on the delivery thread. The event is noted before the hook runs, so it counts as received
  // even if the hook throws or is held at a gate.
  void OnReceiveEvent(const CommonEventData& data) override {
    {
      // The inner scope releases the lock before the hook starts; otherwise Got() on the test
      // thread would block for as long as the hook does.
      std::lock_guard<std::mutex> lock(mutex_);
      got_.push_back(data.GetWant().GetAction() + ":" + std::to_string(data.GetCode()) + ":" +
                     data.GetData());
      // Pushed under the same lock as the text, so entry i here is the thread that delivered entry
      // i of got_.
      threads_.push_back(std::this_thread::get_id());
    }
    if (hook_) {
      hook_(*this, data);
    }
  }
  // Returns a copy made under the lock, so the caller can compare it while deliveries go on.
  std::vector<std::string> Got() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return got_;
  }
  std::vector<std::thread::id> Threads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  // Gives null when SetSelf was not called or when the last owner has let go.
  std::shared_ptr<Recorder> Self() { return self_.lock(); }
  void SetSelf(const std::shared_ptr<Recorder>& self) { self_ = self; }

 private:
  std::function<void(Recorder&, const CommonEventData&)> hook_;
  // Mutable so that the const getters can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> got_;
  std::vector<std::thread::id> threads_;
  // Weak on purpose: a shared_ptr to itself would keep the recorder alive for good, and the
  // ownership test would never see it released.
  std::weak_ptr<Recorder> self_;
};

// Two steps are needed because no shared_ptr to the object exists yet while its constructor runs.
// Hooks that unsubscribe their own recorder depend on the second step.
std::shared_ptr<Recorder> MakeRecorder(
    std::initializer_list<const char*> events,
    std::function<void(Recorder&, const CommonEventData&)> hook = nullptr) {
  auto r = std::make_shared<Recorder>(events, std::move(hook));
  r->SetSelf(r);
  return r;
}

// A gate the delivery thread waits at, so a test can hold a delivery in flight.
class Gate {
 public:
  // Called from a hook. Tells the test that the delivery is under way, then blocks the delivery
  // thread until Open. The wait gives up the mutex, which is what lets WaitArrived and Open take
  // it.
  void Arrive() {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  // Once this returns, the delivery thread is inside the hook and stays there until Open, so what
  // the test does next surely happens during a delivery.
  void WaitArrived() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return arrived_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  // Both flags go from false to true once and are not reset. It therefore does not matter which
  // side comes first, and after Open any later arrival passes straight through.
  bool arrived_ = false;
  bool open_ = false;
};

using Strings = std::vector<std::string>;

TEST(CommonEventManagerTest, DeliversInPublishOrderToEveryMatchingSubscriber) {
  auto both = MakeRecorder({"order.a", "order.b"});
  auto onlyB = MakeRecorder({"order.b"});
  ASSERT_TRUE(CommonEventManager::SubscribeCommonEvent(both));
  ASSERT_TRUE(CommonEventManager::SubscribeCommonEvent(onlyB));
  EXPECT_TRUE(CommonEventManager::PublishCommonEvent(Event("order.a", 1, "x")));
  EXPECT_TRUE(CommonEventManager::PublishCommonEvent(Event("order.b", 2)));
  // Nobody subscribes to "order.c" in this test: publishing still succeeds, since true means
  // accepted and not delivered to someone.
  EXPECT_TRUE(CommonEventManager::PublishCommonEvent(Event("order.c", 3)));
  EXPECT_TRUE(CommonEventManager::PublishCommonEvent(Event("order.a", 4)));
  CommonEventManager::WaitForIdle();
  // The order holds across event names too: the second "order.a" comes after "order.b", as
  // published.
  EXPECT_EQ(both->Got(), (Strings{"order.a:1:x", "order.b:2:", "order.a:4:"}));
  EXPECT_EQ(onlyB->Got(), (Strings{"order.b:2:"}));
  auto threads = both->Threads();
  // at() throws if onlyB received nothing, so the test fails clearly instead of reading past the
  // end. The list then holds four ids, three from both and one from onlyB.
  threads.push_back(onlyB->Threads().at(0));
  for (auto id : threads) {
    EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(id, threads.front()) << "one delivery thread";
  }
  EXPECT_TRUE(CommonEventManager::UnSubscribeCommonEvent(both));
  EXPECT_TRUE(CommonEventManager::UnSubscribeCommonEvent(onlyB));
}

TEST(CommonEventManagerTest, BadCallsAnswerFalse) {
  test::LogCapture log;
  // Built without MakeRecorder, which is fine because Self() is not used here. The list type is
  // spelled out because make_shared cannot deduce it from bare braces.
  auto none = std::make_shared<Recorder>(std::initializer_list<const char*>{});
  auto emptyName = MakeRecorder({""});
  auto r = MakeRecorder({"bad.x"});
  EXPECT_FALSE(CommonEventManager::SubscribeCommonEvent(nullptr));
  EXPECT_FALSE(CommonEventManager::SubscribeCommonEvent(none));
  EXPECT_FALSE(CommonEventManager::SubscribeCommonEvent(emptyName));
  EXPECT_FALSE(CommonEventManager::UnSubscribeCommonEvent(nullptr));
  EXPECT_FALSE(CommonEventManager::UnSubscribeCommonEvent(r)) << "never subscribed";
  EXPECT_TRUE(CommonEventManager::SubscribeCommonEvent(r));
  EXPECT_FALSE(CommonEventManager::SubscribeCommonEvent(r)) << "already subscribed";
  EXPECT_FALSE(CommonEventManager::PublishCommonEvent(Event("")));
  // A default-made event has no action set and is refused with the same message as an empty name.
  EXPECT_FALSE(CommonEventManager::PublishCommonEvent(CommonEventData()));
  EXPECT_TRUE(CommonEventManager::UnSubscribeCommonEvent(r));
  EXPECT_FALSE(CommonEventManager::UnSubscribeCommonEvent(r)) << "already unsubscribed";
  // Nine calls are refused and each logs one line, in call order; the two calls that succeed log
  // nothing.
  EXPECT_EQ(log.Texts(), (Strings{
                             "SubscribeCommonEvent: null subscriber",
                             "SubscribeCommonEvent: no event to match",
                             "SubscribeCommonEvent: no event to match",
                             "UnSubscribeCommonEvent: null subscriber",
                             "UnSubscribeCommonEvent: not subscribed",
                             "SubscribeCommonEvent: already subscribed",
                             "PublishCommonEvent: empty event name",
                             "PublishCommonEvent: empty event name",
                             "UnSubscribeCommonEvent: not subscribed",
                         }));
}

// The subscriber's OnReceiveEvent is held in flight; UnSubscribeCommonEvent from
// another thread must not return before it ends, and nothing arrives afterwards.
TEST(CommonEventManagerTest, UnsubscribeWaitsForTheDeliveryInProgress) {
  Gate gate;
  bool finished = false;  // plain on purpose: TSan checks the unsubscribe orders it
  auto slow = MakeRecorder({"unsub.slow"}, [&](Recorder&, const CommonEventData& data) {
    // Only event 1 goes to the gate. If later events did get through, they would be recorded
    // without blocking, and the final comparison would show them.
    if (data.GetCode() == 1) {
      gate.Arrive();
      // Leaves a gap between the opening of the gate and the end of the hook. An unsubscribe that
      // waited for less than the whole hook would return in that gap and find finished still
      // false.
      std::this_thread::sleep_for(20ms);
      finished = true;
    }
  });
  ASSERT_TRUE(CommonEventManager::SubscribeCommonEvent(slow));
  ASSERT_TRUE(CommonEventManager::PublishCommonEvent(Event("unsub.slow", 1)));
  gate.WaitArrived();
  // Codes 2 to 5 queue up behind the held event 1, so there is something the unsubscribe has to
  // keep from arriving.
  for (int code = 2; code < 6; ++code) {
    ASSERT_TRUE(CommonEventManager::PublishCommonEvent(Event("unsub.slow", code)));
  }

  std::atomic<bool> returned{false};
  // Needs a thread of its own: the call blocks until the hook ends, and the hook ends only after
  // this test opens the gate. Made on the test thread, it would never return.
  std::thread unsubscriber([&] {
    EXPECT_TRUE(CommonEventManager::UnSubscribeCommonEvent(slow));
    EXPECT_TRUE(finished);
    returned = true;
  });
  // Gives a call that does not wait the time to return and be noticed. Correct behaviour does not
  // depend on the length: if the thread starts late, returned is still false.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(returned.load()) << "returned while the delivery was still running";
  gate.Open();
  unsubscriber.join();
  EXPECT_TRUE(returned.load());
  // Lets the service work through events 2 to 5 first; without this the check below could pass
  // merely because they had not been handled yet.
  CommonEventManager::WaitForIdle();
  EXPECT_EQ(slow->Got(), (Strings{"unsub.slow:1:"})) << "nothing after the unsubscribe";
}

// A delivery to one subscriber is not waited for when another one is unsubscribed.
TEST(CommonEventManagerTest, UnsubscribeDoesNotWaitForOtherSubscribers) {
  Gate gate;
  auto slow = MakeRecorder({"other.e"}, [&](Recorder&, const CommonEventData&) { gate.Arrive(); });
  auto quick = MakeRecorder({"other.q"});
  ASSERT_TRUE(CommonEventManager::SubscribeCommonEvent(slow));
  ASSERT_TRUE(CommonEventManager::SubscribeCommonEvent(quick));
  ASSERT_TRUE(CommonEventManager::PublishCommonEvent(Event("other.e")));
  gate.WaitArrived();
  // The gate is still closed here, so a service that waited for just any delivery would hang at
  // this line.
  EXPECT_TRUE(CommonEventManager::UnSubscribeCommonEvent(quick));  // returns while slow runs
  gate.Open();
  // This call does wait for slow's own delivery, so the gate has to be opened before it.
  EXPECT_TRUE(CommonEventManager::UnSubscribeCommonEvent(slow));
  CommonEventManager::WaitForIdle();
}

TEST(CommonEventManagerTest, SubscribersMayCallTheServiceFromOnReceiveEvent) {
  auto late = MakeRecorder({"reent.e"});
  std::atomic<int> waitsReturned{0};
  // first unsubscribes itself and the one after it, subscribes late, and waits for
  // idle, all on the delivery thread.
  std::shared_ptr<Recorder> second;
  // Captures second by reference because it is assigned only further down; it must be set before
  // the event is published. The order of subscribing matters as well: first has to be served
  // before second for its hook to take second out in time.
  auto first = MakeRecorder({"reent.e"}, [&](Recorder& self, const CommonEventData&) {
    // Called from inside the delivery it would otherwise wait for. On the delivery thread it must
    // return at once, or it would wait for itself for ever.
    EXPECT_TRUE(CommonEventManager::UnSubscribeCommonEvent(self.Self()));
    EXPECT_FALSE(CommonEventManager::UnSubscribeCommonEvent(self.Self()));
    // second matches event 1 too but has not been reached yet; the removal must hold even for the
    // event being delivered.
    EXPECT_TRUE(CommonEventManager::UnSubscribeCommonEvent(second));
    // late joins while event 1 is being delivered and must not receive it, only the event
    // published next.
    EXPECT_TRUE(CommonEventManager::SubscribeCommonEvent(late));
    // Queued and not delivered on the spot, so it reaches late after event 1 is finished. first is
    // already unsubscribed by then, so its hook does not run again.
    EXPECT_TRUE(CommonEventManager::PublishCommonEvent(Event("reent.e", 9)));
    // The event being delivered cannot finish while its own hook waits, so on this thread the call
    // has to return without waiting; the counter after it proves that it did.
    CommonEventManager::WaitForIdle();
    ++waitsReturned;
  });
  second = MakeRecorder({"reent.e"});
  ASSERT_TRUE(CommonEventManager::SubscribeCommonEvent(first));
  ASSERT_TRUE(CommonEventManager::SubscribeCommonEvent(second));
  ASSERT_TRUE(CommonEventManager::PublishCommonEvent(Event("reent.e", 1)));
  // One wait covers only what was published before it was called. Event 9 may be published after
  // that, hence the second wait.
  CommonEventManager::WaitForIdle();  // event 1, during which 9 was published
  CommonEventManager::WaitForIdle();  // event 9
  EXPECT_EQ(first->Got(), (Strings{"reent.e:1:"}));
  EXPECT_EQ(waitsReturned.load(), 1);
  EXPECT_TRUE(second->Got().empty()) << "unsubscribed before its turn came";
  EXPECT_EQ(late->Got(), (Strings{"reent.e:9:"}));
  // The only one left to remove, since the hook has already unsubscribed the other two.
  EXPECT_TRUE(CommonEventManager::UnSubscribeCommonEvent(late));
}

TEST(CommonEventManagerTest, MatchingIsDecidedAtDelivery) {
  Gate gate;
  // Holds the delivery thread so that "match.x" is certain to be still in the queue when its first
  // subscriber appears.
  auto blocker =
      MakeRecorder({"match.block"}, [&](Recorder&, const CommonEventData&) { gate.Arrive(); });
  auto newcomer = MakeRecorder({"match.x"});
  ASSERT_TRUE(CommonEventManager::SubscribeCommonEvent(blocker));
  ASSERT_TRUE(CommonEventManager::PublishCommonEvent(Event("match.block")));
  ASSERT_TRUE(CommonEventManager::PublishCommonEvent(Event("match.x", 5)));
  gate.WaitArrived();
  ASSERT_TRUE(CommonEventManager::SubscribeCommonEvent(newcomer));  // after the publish
  gate.Open();
  CommonEventManager::WaitForIdle();
  // Nobody matched when the event was published, yet it arrives: subscribers are looked up when
  // the event's turn comes, not stored with it.
  EXPECT_EQ(newcomer->Got(), (Strings{"match.x:5:"}));
  EXPECT_TRUE(CommonEventManager::UnSubscribeCommonEvent(blocker));
  EXPECT_TRUE(CommonEventManager::UnSubscribeCommonEvent(newcomer));
}

TEST(CommonEventManagerTest, WaitForIdleCoversEverythingPublishedBefore) {
  CommonEventManager::WaitForIdle();  // nothing pending: returns
  std::atomic<int> seen{0};
  auto r = MakeRecorder({"idle.e"}, [&](Recorder&, const CommonEventData&) {
    // Makes the 50 deliveries take at least 50 ms in all, so a wait that returned early would find
    // a count below 50.
    std::this_thread::sleep_for(1ms);
    ++seen;
  });
  ASSERT_TRUE(CommonEventManager::SubscribeCommonEvent(r));
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(CommonEventManager::PublishCommonEvent(Event("idle.e", i)));
  }
  CommonEventManager::WaitForIdle();
  EXPECT_EQ(seen.load(), 50);
  EXPECT_TRUE(CommonEventManager::UnSubscribeCommonEvent(r));
}

TEST(CommonEventManagerTest, ServiceOwnsSubscribersWhileSubscribed) {
  std::weak_ptr<Recorder> weak;
  {
    auto r = MakeRecorder({"own.e"});
    // Watches the recorder without owning it. After the inner scope ends, the service's reference
    // is the one that keeps it alive.
    weak = r;
    ASSERT_TRUE(CommonEventManager::SubscribeCommonEvent(r));
  }
  ASSERT_TRUE(CommonEventManager::PublishCommonEvent(Event("own.e", 3)));
  CommonEventManager::WaitForIdle();
  auto r = weak.lock();
  ASSERT_NE(r, nullptr) << "the service keeps it alive";
  EXPECT_EQ(r->Got(), (Strings{"own.e:3:"}));
  EXPECT_TRUE(CommonEventManager::UnSubscribeCommonEvent(r));
  // Drops the test's own reference, the last one if the service kept none after the unsubscribe.
  r.reset();
  EXPECT_TRUE(weak.expired()) << "and lets go once unsubscribed";
}

TEST(CommonEventManagerTest, ThrowingSubscriberDoesNotStopDelivery) {
  test::LogCapture log;
  auto thrower = MakeRecorder({"throw.e"}, [](Recorder&, const CommonEventData& data) {
    if (data.GetCode() == 1) {
      throw std::runtime_error("boom");
    }
  });
  ASSERT_TRUE(CommonEventManager::SubscribeCommonEvent(thrower));
  ASSERT_TRUE(CommonEventManager::PublishCommonEvent(Event("throw.e", 1)));
  // The second event shows two things: the delivery thread outlived the exception, and the
  // subscriber that threw is still subscribed.
  ASSERT_TRUE(CommonEventManager::PublishCommonEvent(Event("throw.e", 2)));
  CommonEventManager::WaitForIdle();
  // Event 1 is in the list although its hook threw, because the recorder notes an event before it
  // runs the hook.
  EXPECT_EQ(thrower->Got(), (Strings{"throw.e:1:", "throw.e:2:"}));
  EXPECT_TRUE(log.Contains("OnReceiveEvent: throw.e threw"));
  EXPECT_TRUE(CommonEventManager::UnSubscribeCommonEvent(thrower));
}

// Publishers and (un)subscribers on several threads: each publisher's events arrive
// in its own order, and TSan sees no race.
TEST(CommonEventManagerTest, ConcurrentPublishersKeepTheirOwnOrder) {
  constexpr int PUBLISHERS = 4;
  // Must stay below 1000, since publisher and sequence number share one code: publisher 2 sends
  // its event 37 as 2037.
  constexpr int EVENTS = 150;
  auto r = MakeRecorder({"conc.e"});
  ASSERT_TRUE(CommonEventManager::SubscribeCommonEvent(r));
  std::atomic<bool> stop{false};
  // Keeps changing the set of subscribers while events are published and delivered. Its recorders
  // match the same event, so they may be removed in the middle of a delivery.
  std::thread churn([&] {
    while (!stop) {
      auto c = MakeRecorder({"conc.e"});
      EXPECT_TRUE(CommonEventManager::SubscribeCommonEvent(c));
      EXPECT_TRUE(CommonEventManager::UnSubscribeCommonEvent(c));
    }
  });
  std::vector<std::thread> publishers;
  for (int p = 0; p < PUBLISHERS; ++p) {
    publishers.emplace_back([p] {
      for (int i = 0; i < EVENTS; ++i) {
        EXPECT_TRUE(CommonEventManager::PublishCommonEvent(Event("conc.e", p * 1000 + i)));
      }
    });
  }
  for (auto& t : publishers) {
    t.join();
  }
  CommonEventManager::WaitForIdle();
  // Set only after the queue is idle, so the churn goes on through all the deliveries being
  // checked.
  stop = true;
  churn.join();
  auto got = r->Got();
  // 4 publishers with 150 events each make 600; none may be lost or delivered twice.
  ASSERT_EQ(got.size(), static_cast<size_t>(PUBLISHERS * EVENTS));
  // Holds the next sequence number expected from each publisher. Events of different publishers
  // may interleave in any way; only the order within one publisher is checked.
  std::vector<int> next(PUBLISHERS, 0);
  for (const auto& g : got) {
    // Cuts off the name and its colon; stoi then stops at the colon before the data.
    // "conc.e:2037:" becomes "2037:" and then 2037, which is publisher 2, event 37.
    int code = std::stoi(g.substr(std::string("conc.e:").size()));
    int p = code / 1000;
    ASSERT_EQ(code % 1000, next[static_cast<size_t>(p)]) << "publisher " << p;
    ++next[static_cast<size_t>(p)];
  }
  EXPECT_TRUE(CommonEventManager::UnSubscribeCommonEvent(r));
}

// Exiting with events still queued and one in flight ends cleanly.
// A threadsafe death test re-executes the test program, which user-mode emulation
// without a binfmt handler cannot start.
#define SKIP_DEATH_TEST_UNDER_EMULATOR()                                                 \
  if (VARNEL_UNDER_EMULATOR) {                                                           \
    GTEST_SKIP() << "a threadsafe death test re-executes the test program, which user-mode " \
                    "emulation without a binfmt handler cannot start";                   \
  }

TEST(CommonEventManagerDeathTest, ExitWithQueuedEventsIsClean) {
  SKIP_DEATH_TEST_UNDER_EMULATOR();
  // In this style the child starts the program afresh instead of only forking. A fork copies just
  // the calling thread, so a delivery thread already running in the parent would be missing in the
  // child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto slow = MakeRecorder({"exit.e"}, [](Recorder&, const CommonEventData&) {
          // 200 events at 5 ms each need about a second, while the child exits after roughly 10
          // ms, so most of them are still queued at that point.
          std::this_thread::sleep_for(5ms);
        });
        CommonEventManager::SubscribeCommonEvent(slow);
        for (int i = 0; i < 200; ++i) {
          CommonEventManager::PublishCommonEvent(Event("exit.e", i));
        }
        std::this_thread::sleep_for(10ms);
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
}

// A call made after the service has shut down at exit (as from a later static
// destructor) answers false instead of touching a dead object. The death-test child
// is a fresh process, so the handler registered here runs after the shutdown.
TEST(CommonEventManagerDeathTest, CallsAfterExitShutdownAnswerFalse) {
  SKIP_DEATH_TEST_UNDER_EMULATOR();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 5 means that the late calls were all refused, and 6 that one was accepted. A 0 would
  // mean that the handler had not ended the process.
  EXPECT_EXIT(
      {
        std::atexit([] {
          // Exit handlers run in reverse order of registration. This one is registered before the
          // service is first used in the child, so the service's own shutdown comes first.
          auto r = MakeRecorder({"late.e"});
          // The second call is made only if the first gives false, so in the expected case both
          // are tried.
          bool any = CommonEventManager::PublishCommonEvent(Event("late.e")) ||
                     CommonEventManager::SubscribeCommonEvent(r);
          // Must return even though no delivery thread is left to report idle; otherwise the child
          // would hang here.
          CommonEventManager::WaitForIdle();
          // Ends the process at once with its own code. Calling exit again from within an exit
          // handler is undefined.
          std::_Exit(any ? 6 : 5);
        });
        auto r = MakeRecorder({"late.e"});
        CommonEventManager::SubscribeCommonEvent(r);
        CommonEventManager::PublishCommonEvent(Event("late.e"));
        std::exit(0);
      },
      ::testing::ExitedWithCode(5), "");
}

TEST(MatchingSkillsTest, KeepsEachNameOnceAndNeverMatchesEmpty) {
  MatchingSkills skills;
  skills.AddEvent("a");
  skills.AddEvent("b");
  skills.AddEvent("a");
  skills.AddEvent("");
  // The second "a" changes nothing, and the names keep the order in which they were first added.
  EXPECT_EQ(skills.GetEvents(), (Strings{"a", "b"}));
  EXPECT_TRUE(skills.MatchEvent("b"));
  EXPECT_FALSE(skills.MatchEvent("c"));
  EXPECT_FALSE(skills.MatchEvent(""));
  // One removal is enough although "a" was added twice, leaving "b" as the single name counted
  // below.
  skills.RemoveEvent("a");
  EXPECT_FALSE(skills.HasEvent("a"));
  EXPECT_EQ(skills.CountEvent(), 1u);
}

}  // namespace
}  // namespace ZELT
