// SPDX-License-Identifier: Apache-2.0
#include "event/timer.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "event/internal/timer_internal.h"
#include "event_test_util.h"
#include "log_capture.h"

namespace ZELT {
namespace {

using namespace Utils;
using test::CallLog;
using test::Gate;
using test::LogCapture;
using test::WaitUntil;

constexpr int64_t MS = 1000000;

TEST(TimerTest, RepeatingTimersOfOneIntervalShareADescriptorAndKeepTheirOrder) {
  int before = test::CountTimerFds();
  CallLog log;
  {
    Timer timer("share", 1000);
    ASSERT_EQ(timer.Setup(), 0u);
    uint32_t a = timer.Register(log.Writer("a"), 100, false);
    uint32_t b = timer.Register(log.Writer("b"), 100, false);
    EXPECT_NE(a, b);
    EXPECT_EQ(test::CountTimerFds(), before + 1);
    ASSERT_TRUE(WaitUntil([&] { return log.Count("b") >= 3; }));
    timer.Shutdown(true);
  }
  // b joined a's timerfd a moment after a was registered, so its own first due time may come
  // just after the timerfd's first expiry, which then runs a alone; from then on every expiry
  // runs a, then b.
  std::vector<std::string> calls = log.Calls();
  ASSERT_GE(calls.size(), 2u);
  const size_t first = calls[1] == "a" ? 1 : 0;
  EXPECT_EQ(calls[0], "a");
  for (size_t i = first; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i], (i - first) % 2 == 0 ? "a" : "b") << i;
  }
  EXPECT_EQ(test::CountTimerFds(), before);
}

TEST(TimerTest, OnceAndRepeatingOfOneIntervalUseTwoDescriptors) {
  int before = test::CountTimerFds();
  CallLog log;
  Timer timer("two", 1000);
  ASSERT_EQ(timer.Setup(), 0u);
  timer.Register(log.Writer("repeat"), 100, false);
  uint32_t once = timer.Register(log.Writer("once"), 100, true);
  EXPECT_EQ(test::CountTimerFds(), before + 2);
  ASSERT_TRUE(WaitUntil([&] { return log.Count("repeat") >= 4; }));
  EXPECT_EQ(log.Count("once"), 1u);
  // Gone after its run: its descriptor is closed and its id unknown.
  EXPECT_EQ(test::CountTimerFds(), before + 1);
  LogCapture lines;
  timer.Unregister(once);
  EXPECT_EQ(lines.Texts(),
            std::vector<std::string>{"timer " + std::to_string(once) + " does not exist"});
  timer.Shutdown(true);
}

TEST(TimerTest, UnregisteringTheLastRepeatingTimerWhileAOnceTimerWaits) {
  int before = test::CountTimerFds();
  CallLog log;
  Timer timer("pending", 1000);
  ASSERT_EQ(timer.Setup(), 0u);
  uint32_t repeat = timer.Register(log.Writer("repeat"), 300, false);
  timer.Register(log.Writer("once"), 300, true);
  timer.Unregister(repeat);
  // The group still holds the once timer: the shared descriptor keeps running.
  EXPECT_EQ(test::CountTimerFds(), before + 2);
  ASSERT_TRUE(WaitUntil([&] { return log.Count("once") == 1; }));
  // Once it has fired, the emptied group releases both descriptors.
  EXPECT_TRUE(WaitUntil([&] { return test::CountTimerFds() == before; }));
  EXPECT_EQ(log.Count("repeat"), 0u);
  timer.Shutdown(true);
}

// A repeating timer registered while its group holds only a once timer does not join the once
// timer's timerfd, which expires a single time.
TEST(TimerTest, RepeatingTimerAfterAOnceTimerOfItsIntervalGetsItsOwnTimerfd) {
  int before = test::CountTimerFds();
  CallLog log;
  Timer timer("oncefirst", 1000);
  ASSERT_EQ(timer.Setup(), 0u);
  timer.Register(log.Writer("once"), 50, true);
  timer.Register(log.Writer("repeat"), 50, false);
  EXPECT_EQ(test::CountTimerFds(), before + 2);
  ASSERT_TRUE(WaitUntil([&] { return log.Count("repeat") >= 3; }));
  EXPECT_EQ(log.Count("once"), 1u);
  EXPECT_TRUE(WaitUntil([&] { return test::CountTimerFds() == before + 1; }));
  timer.Shutdown(true);
}

// An expiry runs the timers of its own timerfd only, never another timer of the group early:
// a once timer registered half a period after another timer of its interval, once or repeating,
// runs a whole interval after its own registration.
TEST(TimerTest, AnExpiryRunsOnlyTheTimersOfItsTimerfd) {
  struct Case {
    const char* name;
    uint32_t interval;
    bool firstOnce;  // the timer registered first is a once timer, else a repeating one
  };
  const Case cases[] = {{"after a once timer", 300, true}, {"after a repeating timer", 301, false}};
  std::mutex mutex;
  std::map<std::string, int64_t> ran;
  std::map<std::string, int64_t> registered;
  Timer timer("ownfd", 1000);
  ASSERT_EQ(timer.Setup(), 0u);
  for (const auto& c : cases) {
    timer.Register([] {}, c.interval, c.firstOnce);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  for (const auto& c : cases) {
    std::string name = c.name;
    registered[name] = test::MonotonicNs();  // read and written by this thread only
    timer.Register(
        [&mutex, &ran, name] {
          std::lock_guard<std::mutex> lock(mutex);
          ran[name] = test::MonotonicNs();
        },
        c.interval, true);
  }
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return ran.size() == 2;
  }));
  timer.Shutdown(true);
  for (const auto& c : cases) {
    EXPECT_GE(ran[c.name] - registered[c.name], static_cast<int64_t>(c.interval) * MS) << c.name;
  }
}

// Each 0 ms timer runs once, also when it comes after another 0 ms timer has run and left its
// timerfd disarmed; each has a timerfd of its own, released when it is unregistered.
TEST(TimerTest, EveryZeroMsTimerRunsOnce) {
  int before = test::CountTimerFds();
  CallLog log;
  Timer timer("zero", 1000);
  ASSERT_EQ(timer.Setup(), 0u);
  uint32_t first = timer.Register(log.Writer("first"), 0, false);
  ASSERT_TRUE(WaitUntil([&] { return log.Count("first") == 1; }));
  uint32_t second = timer.Register(log.Writer("second"), 0, false);
  uint32_t third = timer.Register(log.Writer("third"), 0, false);
  ASSERT_TRUE(WaitUntil([&] { return log.Count("second") == 1 && log.Count("third") == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(log.Calls(), (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(test::CountTimerFds(), before + 3);
  timer.Unregister(second);
  EXPECT_TRUE(WaitUntil([&] { return test::CountTimerFds() == before + 2; }));
  timer.Unregister(first);
  timer.Unregister(third);
  EXPECT_TRUE(WaitUntil([&] { return test::CountTimerFds() == before; }));
  timer.Shutdown(true);
}

// A repeating timer that joins its group's timerfd 900 ms into a 1000 ms period runs first at
// the group's expiry after its own due time, not 100 ms after it was registered; the group
// keeps its one timerfd.
TEST(TimerTest, RepeatingTimerJoiningItsGroupWaitsForItsOwnFirstDueTime) {
  int before = test::CountTimerFds();
  std::mutex mutex;
  std::vector<int64_t> groupRuns;
  std::vector<int64_t> joinerRuns;
  Timer timer("joining", 1000);
  ASSERT_EQ(timer.Setup(), 0u);
  auto into = [&mutex](std::vector<int64_t>& runs) {
    return [&mutex, &runs] {
      std::lock_guard<std::mutex> lock(mutex);
      runs.push_back(test::MonotonicNs());
    };
  };
  int64_t start = test::MonotonicNs();
  timer.Register(into(groupRuns), 1000, false);
  std::this_thread::sleep_for(std::chrono::nanoseconds(start + 900 * MS - test::MonotonicNs()));
  int64_t joined = test::MonotonicNs();
  timer.Register(into(joinerRuns), 1000, false);
  EXPECT_EQ(test::CountTimerFds(), before + 1);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return !joinerRuns.empty();
  }));
  timer.Shutdown(true);
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_FALSE(groupRuns.empty());
  EXPECT_GE(groupRuns[0] - start, 1000 * MS);
  EXPECT_GE(joinerRuns[0] - joined, 1000 * MS);
  // It runs with the group from then on: on the same expiry as the group's timer.
  EXPECT_GE(groupRuns.size(), 2u);
}

// Emptying a group cancels every timerfd made for its interval: here the repeating timerfd that
// kept running for a once timer after the repeating timer had gone, and the one made for a later
// repeating timer while the group held only that once timer.
TEST(TimerTest, EmptyingAGroupCancelsEveryTimerfdOfItsInterval) {
  Timer timer("cancelall", 1000);
  int before = test::CountTimerFds();
  uint32_t first = timer.Register([] {}, 60000, false);
  uint32_t once = timer.Register([] {}, 60000, true);
  timer.Unregister(first);
  uint32_t second = timer.Register([] {}, 60000, false);
  EXPECT_EQ(test::CountTimerFds(), before + 3);
  timer.Unregister(once);
  EXPECT_EQ(test::CountTimerFds(), before + 2);
  timer.Unregister(second);
  EXPECT_EQ(test::CountTimerFds(), before);
}

// A timerfd number given up by one interval (a once timer's, forgotten when it goes, or an
// emptied group's, which stays recorded for its interval) and then taken by another interval's
// timerfd belongs to the second interval only: emptying the first interval again cancels only
// its own timerfds, and the timer now holding the number goes on running.
int LowestFreeDescriptor() {
  int fd = dup(0);
  close(fd);
  return fd;
}

TEST(TimerTest, ADescriptorNumberTakenByAnotherIntervalLeavesTheFirstOne) {
  auto lowestFree = LowestFreeDescriptor;
  for (bool once : {true, false}) {
    const char* name = once ? "once" : "repeating";
    Timer timer("reused", 1000);
    int reused = lowestFree();
    timer.Unregister(timer.Register([] {}, 60000, once));  // no loop yet: closed at once
    ASSERT_EQ(lowestFree(), reused) << name;
    auto ticks = std::make_shared<std::atomic<int>>(0);
    timer.Register([ticks] { ++*ticks; }, 20, false);  // gets the number
    ASSERT_NE(lowestFree(), reused) << name;
    int own = lowestFree();
    uint32_t again = timer.Register([] {}, 60000, false);
    LogCapture log;
    timer.Unregister(again);
    EXPECT_EQ(log.Texts(),
              (std::vector<std::string>{
                  "deregister timer " + std::to_string(again) + " with 60000 ms interval",
                  "erase timer " + std::to_string(again) + ".",
                  "deregister timer interval: 60000.",
                  "Cancel timer, timerFd: " + std::to_string(own) + ".",
              }))
        << name;
    ASSERT_EQ(timer.Setup(), 0u) << name;
    EXPECT_TRUE(WaitUntil([ticks] { return ticks->load() >= 2; })) << name;
    timer.Shutdown(true);
  }
}

// Changes to a group whose shared timerfd has expired already reach its next expiries: a timer
// that joins runs, one unregistered stops (the expiry under way may still run it once), and the
// callbacks of timers that are gone, once timers that have run included, are released.
TEST(TimerTest, ChangesToAGroupReachItsNextExpiries) {
  Timer timer("changes", 1000);
  ASSERT_EQ(timer.Setup(), 0u);
  auto first = std::make_shared<std::atomic<int>>(0);
  timer.Register([first] { ++*first; }, 10, false);
  ASSERT_TRUE(WaitUntil([first] { return first->load() >= 2; }));

  auto joined = std::make_shared<std::atomic<int>>(0);
  auto joinedHeld = std::make_shared<int>(0);
  std::weak_ptr<int> joinedWatch = joinedHeld;
  uint32_t joiner = timer.Register([joined, joinedHeld] { ++*joined; }, 10, false);
  joinedHeld.reset();
  EXPECT_TRUE(WaitUntil([joined] { return joined->load() >= 2; })) << "the joiner never runs";

  auto onceRan = std::make_shared<std::atomic<int>>(0);
  auto onceHeld = std::make_shared<int>(0);
  std::weak_ptr<int> onceWatch = onceHeld;
  timer.Register([onceRan, onceHeld] { ++*onceRan; }, 10, true);
  onceHeld.reset();
  EXPECT_TRUE(WaitUntil([onceRan] { return onceRan->load() == 1; }));
  EXPECT_TRUE(WaitUntil([onceWatch] { return onceWatch.expired(); }))
      << "a once timer that has run is still held";

  // Two more expiries of the group, so that it is walked again since the once timer went.
  int firstBefore = first->load();
  ASSERT_TRUE(WaitUntil([&] { return first->load() >= firstBefore + 2; }));
  timer.Unregister(joiner);
  int joinedAtUnregister = joined->load();
  int firstAtUnregister = first->load();
  EXPECT_TRUE(WaitUntil([&] { return first->load() >= firstAtUnregister + 3; }));
  EXPECT_LE(joined->load(), joinedAtUnregister + 1) << "an unregistered timer still runs";
  EXPECT_TRUE(WaitUntil([joinedWatch] { return joinedWatch.expired(); }))
      << "an unregistered timer is still held";
  timer.Shutdown(true);
}

// A timer unregistered while an expiry of its group is under way, from an earlier callback of
// the same expiry or from another thread while that callback runs, does not run in that expiry:
// once Unregister has returned its callback runs no more (what it uses may be gone by then),
// beyond a call already started.
TEST(TimerTest, UnregisteredDuringItsGroupsExpiryDoesNotRunInIt) {
  for (bool fromCallback : {true, false}) {
    const char* name = fromCallback ? "from the callback before it" : "from another thread";
    Timer timer("midexpiry", 1000);
    ASSERT_EQ(timer.Setup(), 0u);
    auto bRuns = std::make_shared<std::atomic<int>>(0);
    auto bRunsAfter = std::make_shared<std::atomic<int>>(0);
    auto unregistered = std::make_shared<std::atomic<bool>>(false);
    auto bId = std::make_shared<std::atomic<uint32_t>>(0);
    auto inA = std::make_shared<Gate>();
    auto release = std::make_shared<Gate>();
    auto aDone = std::make_shared<Gate>();
    auto armed = std::make_shared<std::atomic<bool>>(false);
    // a runs before b on every expiry of their shared timerfd; once b has run, the next run of
    // a takes b out of the expiry under way.
    timer.Register(
        [&timer, fromCallback, bRuns, unregistered, bId, inA, release, aDone, armed] {
          if (bRuns->load() == 0 || armed->exchange(true)) {
            return;
          }
          if (fromCallback) {
            timer.Unregister(bId->load());
            unregistered->store(true);
          } else {
            inA->Open();
            release->Wait();
          }
          aDone->Open();
        },
        10, false);
    bId->store(timer.Register(
        [bRuns, bRunsAfter, unregistered] {
          ++*bRuns;
          if (unregistered->load()) {
            ++*bRunsAfter;
          }
        },
        10, false));
    if (!fromCallback) {
      ASSERT_TRUE(inA->WaitFor()) << name;
      timer.Unregister(bId->load());
      unregistered->store(true);
      release->Open();
    }
    ASSERT_TRUE(aDone->WaitFor()) << name;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    timer.Shutdown(true);
    EXPECT_EQ(bRunsAfter->load(), 0) << name;
  }
}

class ErasingTimer : public Timer {
 public:
  using Timer::EraseUnusedTimerId;
  using Timer::Timer;
};

// EraseUnusedTimerId removes whichever timers it is given, repeating ones included: once the
// last repeating timer of a group has gone that way, the next one needs a timerfd of its own.
TEST(TimerTest, ARepeatingTimerErasedAsUnusedLeavesNoTimerfdToJoin) {
  ErasingTimer timer("erasing", 1000);
  int before = test::CountTimerFds();
  uint32_t repeating = timer.Register([] {}, 60000, false);
  timer.Register([] {}, 60000, true);  // keeps the group
  ASSERT_EQ(test::CountTimerFds(), before + 2);
  timer.EraseUnusedTimerId(60000, {repeating});
  EXPECT_EQ(test::CountTimerFds(), before + 1);
  EXPECT_NE(timer.Register([] {}, 60000, false), EVENT_ERR_FAILED);
  EXPECT_EQ(test::CountTimerFds(), before + 2);
}

// A once timer that has run is gone with its timerfd: the next timer given that number runs
// its own callback on it, not the once timer's again.
TEST(TimerTest, ADescriptorNumberOfARunOnceTimerServesTheNextTimer) {
  Timer timer("reusedrun", 1000);
  ASSERT_EQ(timer.Setup(), 0u);
  int reused = LowestFreeDescriptor();
  auto onceRuns = std::make_shared<std::atomic<int>>(0);
  timer.Register([onceRuns] { ++*onceRuns; }, 5, true);
  ASSERT_NE(LowestFreeDescriptor(), reused);
  // Run, removed, and its timerfd closed by the loop thread.
  ASSERT_TRUE(WaitUntil([&] { return onceRuns->load() == 1 && LowestFreeDescriptor() == reused; }));
  auto ticks = std::make_shared<std::atomic<int>>(0);
  timer.Register([ticks] { ++*ticks; }, 20, false);
  ASSERT_NE(LowestFreeDescriptor(), reused);  // it has the number
  EXPECT_TRUE(WaitUntil([ticks] { return ticks->load() >= 2; }));
  timer.Shutdown(true);
  EXPECT_EQ(onceRuns->load(), 1);
}

// Timers registered after others of their group were unregistered take their places at the
// end of the group, in order, and under their own ids: each runs in turn and unregisters as
// itself, and the ids that went stay gone.
TEST(TimerTest, TimersRegisteredAfterUnregistersRunAndUnregisterAsThemselves) {
  const int before = test::CountTimerFds();
  CallLog log;
  Timer timer("comeandgo", 1000);
  ASSERT_EQ(timer.Setup(), 0u);
  uint32_t a = timer.Register(log.Writer("a"), 30, false);
  uint32_t b = timer.Register(log.Writer("b"), 30, false);
  uint32_t c = timer.Register(log.Writer("c"), 30, false);
  timer.Unregister(b);
  timer.Unregister(a);
  uint32_t d = timer.Register(log.Writer("d"), 30, false);
  uint32_t e = timer.Register(log.Writer("e"), 30, false);
  EXPECT_EQ(std::set<uint32_t>({a, b, c, d, e}).size(), 5u);
  // The group never emptied: d and e join the timerfd c still runs on.
  EXPECT_EQ(test::CountTimerFds(), before + 1);
  ASSERT_TRUE(WaitUntil([&] { return log.Count("e") >= 3; }));
  size_t dAtUnregister = 0;
  {
    LogCapture capture;
    timer.Unregister(d);
    dAtUnregister = log.Count("d");
    timer.Unregister(b);
    EXPECT_EQ(capture.Texts(), (std::vector<std::string>{
                                   "deregister timer " + std::to_string(d) + " with 30 ms interval",
                                   "erase timer " + std::to_string(d) + ".",
                                   "timer " + std::to_string(b) + " does not exist",
                               }));
  }
  const size_t eAtUnregister = log.Count("e");
  ASSERT_TRUE(WaitUntil([&] { return log.Count("e") >= eAtUnregister + 3; }));
  timer.Shutdown(true);
  EXPECT_LE(log.Count("d"), dAtUnregister + 1) << "an unregistered timer still runs";
  // Every expiry starts with c, the oldest, and runs the others in registration order.
  std::vector<std::vector<std::string>> expiries;
  for (const std::string& call : log.Calls()) {
    if (call == "c" || expiries.empty()) {
      expiries.emplace_back();
    }
    expiries.back().push_back(call);
  }
  bool sawAll = false;
  for (const auto& expiry : expiries) {
    EXPECT_TRUE(std::is_sorted(expiry.begin(), expiry.end())) << ::testing::PrintToString(expiry);
    sawAll = sawAll || expiry == std::vector<std::string>{"c", "d", "e"};
  }
  EXPECT_TRUE(sawAll) << "no expiry ran c, d and e";
  LogCapture capture;
  timer.Unregister(c);
  timer.Unregister(e);
  EXPECT_EQ(capture.Count("deregister timer interval: 30."), 1u);
}

// An expiry of a large group looks ahead in it while callbacks run: groups just under, at and
// past that reach still run every timer once per expiry, in registration order, and a timer
// that an earlier callback unregisters, far ahead in the group, is not run by the expiry under
// way.
TEST(TimerTest, LargeGroupsRunInOrderAndDropWhatAnEarlierCallbackUnregisters) {
  for (int timers : {15, 16, 17, 40}) {
    SCOPED_TRACE(timers);
    CallLog log;
    Timer timer("largegroup", 1000);
    ASSERT_EQ(timer.Setup(), 0u);
    const auto name = [](int i) { return std::string(i < 10 ? "0" : "") + std::to_string(i); };
    std::atomic<uint32_t> lastId{0};
    std::atomic<bool> unregisterLast{false};
    std::atomic<int> lastRunsAfter{0};
    std::atomic<bool> unregistered{false};
    // The first timer takes the last out of the group when asked, from inside an expiry.
    timer.Register(
        [&] {
          log.Add(name(0));
          if (unregisterLast.exchange(false)) {
            timer.Unregister(lastId.load());
            unregistered = true;
          }
        },
        20, false);
    for (int i = 1; i < timers - 1; ++i) {
      timer.Register(log.Writer(name(i)), 20, false);
    }
    lastId = timer.Register(
        [&] {
          log.Add(name(timers - 1));
          if (unregistered.load()) {
            ++lastRunsAfter;
          }
        },
        20, false);
    ASSERT_TRUE(WaitUntil([&] { return log.Count(name(timers - 1)) >= 2; }));
    unregisterLast = true;
    ASSERT_TRUE(WaitUntil([&] { return unregistered.load(); }));
    const size_t firstRuns = log.Count(name(0));
    ASSERT_TRUE(WaitUntil([&] { return log.Count(name(0)) >= firstRuns + 2; }));
    timer.Shutdown(true);
    EXPECT_EQ(lastRunsAfter.load(), 0) << "an unregistered timer ran";
    std::vector<std::vector<std::string>> expiries;
    for (const std::string& call : log.Calls()) {
      if (call == name(0) || expiries.empty()) {
        expiries.emplace_back();
      }
      expiries.back().push_back(call);
    }
    std::vector<std::string> all;
    for (int i = 0; i < timers; ++i) {
      all.push_back(name(i));
    }
    bool sawAll = false;
    for (const auto& expiry : expiries) {
      EXPECT_TRUE(std::is_sorted(expiry.begin(), expiry.end()) &&
                  std::adjacent_find(expiry.begin(), expiry.end()) == expiry.end())
          << ::testing::PrintToString(expiry);
      sawAll = sawAll || expiry == all;
    }
    EXPECT_TRUE(sawAll) << "no expiry ran the whole group";
  }
}

TEST(TimerTest, UnregisterLogsEachStep) {
  Timer timer("steps", 1000);
  std::vector<int> before = test::FdsOfKind("anon_inode:[timerfd]");
  uint32_t id = timer.Register([] {}, 40, false);
  std::vector<int> after = test::FdsOfKind("anon_inode:[timerfd]");
  ASSERT_EQ(after.size(), before.size() + 1);
  int fd = -1;
  for (int candidate : after) {
    if (std::find(before.begin(), before.end(), candidate) == before.end()) {
      fd = candidate;
    }
  }
  LogCapture log;
  timer.Unregister(id);
  timer.Unregister(id);
  std::string n = std::to_string(id);
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                             "deregister timer " + n + " with 40 ms interval",
                             "erase timer " + n + ".",
                             "deregister timer interval: 40.",
                             "Cancel timer, timerFd: " + std::to_string(fd) + ".",
                             "timer " + n + " does not exist",
                         }));
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.level, TarnviewDFX::TarnLogLevel::DEBUG) << line.text;
  }
  EXPECT_FALSE(test::IsOpen(fd));
}

TEST(TimerTest, CallbackRegistersAndUnregistersTimersItsOwnIncluded) {
  int before = test::CountTimerFds();
  CallLog log;
  Timer timer("nested", 1000);
  ASSERT_EQ(timer.Setup(), 0u);
  std::atomic<uint32_t> self{0};
  std::atomic<int> runs{0};
  uint32_t id = timer.Register(
      [&] {
        int n = ++runs;
        log.Add("outer");
        if (n == 1) {
          timer.Register(log.Writer("inner once"), 10, true);
          timer.Register(log.Writer("inner repeat"), 15, false);
        }
        if (n == 3) {
          timer.Unregister(self.load());
        }
      },
      20, false);
  self = id;
  ASSERT_TRUE(WaitUntil([&] { return runs.load() == 3 && log.Count("inner once") == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(runs.load(), 3);
  EXPECT_EQ(log.Count("inner once"), 1u);
  EXPECT_GE(log.Count("inner repeat"), 2u);
  // Only the inner repeating timer's descriptor is left.
  EXPECT_EQ(test::CountTimerFds(), before + 1);
  timer.Shutdown(true);
}

// Unregister lets go of the callback with no lock held: what the callback holds may use the
// service from its destructor.
TEST(TimerTest, UnregisterReleasesTheCallbackWithNoLockHeld) {
  for (bool once : {true, false}) {
    // Left to leak if Unregister never returns, so that the stuck thread touches live memory.
    auto* timer = new Timer("release", 1000);
    ASSERT_EQ(timer->Setup(), 0u);
    std::shared_ptr<int> held(new int(0), [timer](int* p) {
      delete p;
      timer->Unregister(0);  // no such timer: only looks
    });
    uint32_t id = timer->Register([held] {}, 60000, once);
    held.reset();
    auto done = std::make_shared<test::Gate>();
    std::thread caller([timer, id, done] {
      timer->Unregister(id);
      done->Open();
    });
    bool returned = done->WaitFor();
    EXPECT_TRUE(returned) << (once ? "once" : "repeating") << ": Unregister waits for itself";
    if (!returned) {
      caller.detach();
      return;
    }
    caller.join();
    timer->Shutdown(true);
    delete timer;
  }
}

TEST(TimerTest, ManyThreadsRegisterAndUnregisterAgainstARunningTimer) {
  int before = test::CountTimerFds();
  std::atomic<int> calls{0};
  {
    Timer timer("crowd", 100);
    ASSERT_EQ(timer.Setup(), 0u);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        std::vector<uint32_t> mine;
        for (int i = 0; i < 150; ++i) {
          uint32_t interval = static_cast<uint32_t>(1 + (i + t) % 4);
          uint32_t id = timer.Register([&calls] { ++calls; }, interval, (i % 3) == 0);
          ASSERT_NE(id, EVENT_ERR_FAILED);
          mine.push_back(id);
          if (i % 2 == 1) {
            timer.Unregister(mine.front());
            mine.erase(mine.begin());
          }
          if (i % 25 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }
        for (uint32_t id : mine) {
          timer.Unregister(id);
        }
      });
    }
    for (auto& thread : threads) {
      thread.join();
    }
    EXPECT_GT(calls.load(), 0);
    timer.Shutdown(true);
  }
  EXPECT_EQ(test::CountTimerFds(), before);
}

TEST(TimerTest, IdsStepOverTheExcludedValues) {
  struct Case {
    uint32_t counter;
    std::vector<uint32_t> ids;
  };
  const Case cases[] = {
      {1, {1, 2, 3}},          {65546, {65546, 65548, 65549}},
      {65547, {65548, 65549}}, {4294967294U, {4294967294U, 1, 2}},
      {4294967295U, {1, 2}},
  };
  for (const auto& c : cases) {
    Timer timer("ids", 1000);
    internal::TimerIdCounter().store(c.counter);
    std::vector<uint32_t> got;
    for (size_t i = 0; i < c.ids.size(); ++i) {
      got.push_back(timer.Register([] {}, 1000, false));
    }
    EXPECT_EQ(got, c.ids) << c.counter;
  }
  // An id this Timer still holds is stepped over, the excluded values too.
  Timer timer("held", 1000);
  internal::TimerIdCounter().store(65546);
  uint32_t held = timer.Register([] {}, 1000, false);
  internal::TimerIdCounter().store(65546);
  EXPECT_EQ(held, 65546u);
  EXPECT_EQ(timer.Register([] {}, 1000, false), 65548u);
  internal::TimerIdCounter().store(1);
}

TEST(TimerTest, IdsStayUniquePerTimerWhileManyTimersTakeThem) {
  constexpr int TIMERS = 3;
  constexpr int THREADS = 8;
  constexpr int ROUNDS = 40;
  std::vector<std::unique_ptr<Timer>> timers;
  for (int i = 0; i < TIMERS; ++i) {
    timers.push_back(std::make_unique<Timer>("unique", 1000));
  }
  std::vector<std::vector<uint32_t>> ids(TIMERS);
  std::mutex idsMutex;
  for (uint32_t start : {65540U, 4294967290U}) {
    for (int round = 0; round < ROUNDS; ++round) {
      // Every round starts the counter near an excluded value again, so that the Timers keep
      // meeting ids that they hold already.
      internal::TimerIdCounter().store(start);
      std::atomic<int> ready{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
          ++ready;
          while (ready.load() < THREADS) {
          }
          for (int k = 0; k < 4; ++k) {
            int which = (t + k) % TIMERS;
            uint32_t id = timers[static_cast<size_t>(which)]->Register([] {}, 100000, false);
            std::lock_guard<std::mutex> lock(idsMutex);
            ids[static_cast<size_t>(which)].push_back(id);
          }
        });
      }
      for (auto& thread : threads) {
        thread.join();
      }
    }
  }
  for (int i = 0; i < TIMERS; ++i) {
    const auto& mine = ids[static_cast<size_t>(i)];
    std::set<uint32_t> distinct(mine.begin(), mine.end());
    EXPECT_EQ(distinct.size(), mine.size()) << "timer " << i;
    for (uint32_t bad : {0U, 65547U, 4294967295U}) {
      EXPECT_EQ(distinct.count(bad), 0u) << "timer " << i << " id " << bad;
    }
  }
  internal::TimerIdCounter().store(1);
}

TEST(TimerTest, RegisterWithoutTimerfdsFails) {
  Timer timer("nofds", 1000);
  SKIP_WITHOUT_FREE_DESCRIPTORS_UNDER_UBSAN();
  LogCapture log;
  uint32_t id;
  {
    test::NoFreeDescriptors limit;
    id = timer.Register([] {}, 100, false);
  }
  EXPECT_EQ(id, EVENT_ERR_FAILED);
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                             "TimerEventHandler::initialize failed.",
                             "ScheduleTimer 100 initialize failed",
                             "ScheduleTimer failed!ret:65558, timerFd:-1",
                             "do register interval timer 100 failed, return 65558",
                         }));
  // Nothing was recorded: the next registration of the interval makes its own descriptor.
  int before = test::CountTimerFds();
  EXPECT_NE(timer.Register([] {}, 100, false), EVENT_ERR_FAILED);
  EXPECT_EQ(test::CountTimerFds(), before + 1);
}

// A callback that throws costs its own call only: the timers after it in its group still run,
// a once timer that throws is still removed (and its timerfd closed), the service runs on.
TEST(TimerTest, ThrowingCallbacksLeaveTheServiceRunning) {
  Timer timer("throws", 10);
  ASSERT_EQ(timer.Setup(), 0u);
  LogCapture log;
  CallLog calls;
  int before = test::CountTimerFds();
  uint32_t repeating = timer.Register([] { throw std::runtime_error("repeating"); }, 5, false);
  timer.Register(calls.Writer("after"), 5, false);
  uint32_t once = timer.Register([] { throw std::runtime_error("once"); }, 5, true);
  EXPECT_TRUE(WaitUntil([&] { return calls.Count("after") >= 3; }));
  EXPECT_TRUE(WaitUntil([&] { return test::CountTimerFds() == before + 1; }));
  EXPECT_TRUE(log.Contains("callback of timer " + std::to_string(repeating) + " threw"));
  EXPECT_TRUE(log.Contains("callback of timer " + std::to_string(once) + " threw"));
  timer.Shutdown(true);
}

TEST(TimerTest, RegisterLogsIdAndInterval) {
  Timer timer("reg", 1000);
  LogCapture log;
  uint32_t id = timer.Register([] {}, 30, true);
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"register timer " + std::to_string(id) +
                                                  " with 30 ms interval."});
  EXPECT_EQ(log.Lines()[0].level, TarnviewDFX::TarnLogLevel::DEBUG);
}

TEST(TimerTest, LoopThreadCarriesTheNameCutByTheKernel) {
  Timer timer("a-rather-long-timer-name", 1000);
  ASSERT_EQ(timer.Setup(), 0u);
  EXPECT_EQ(test::CountThreadsNamed("a-rather-long-t"), 1);
  timer.Shutdown(true);
  EXPECT_TRUE(WaitUntil([] { return test::CountThreadsNamed("a-rather-long-t") == 0; }));
}

// Register and Unregister from another thread while the loop sits in a wait without limit and
// no timer expires: every timerfd so made is closed while the loop keeps waiting, not when a
// later expiry happens to end the wait.
TEST(TimerTest, UnregisterWhileTheLoopWaitsReleasesTheTimerfd) {
  Timer timer("waiting", -1);
  ASSERT_EQ(timer.Setup(), 0u);
  int before = test::CountTimerFds();
  for (int i = 0; i < 200; ++i) {
    uint32_t repeating = timer.Register([] {}, 60000, false);
    uint32_t once = timer.Register([] {}, 60000, true);
    ASSERT_NE(repeating, EVENT_ERR_FAILED);
    ASSERT_NE(once, EVENT_ERR_FAILED);
    timer.Unregister(repeating);
    timer.Unregister(once);
  }
  EXPECT_TRUE(WaitUntil([&] { return test::CountTimerFds() == before; }))
      << test::CountTimerFds() - before << " timerfds left open";
  timer.Shutdown(false);
}

TEST(TimerShutdownTest, NeverSetUpReturnsAtOnce) {
  Timer timer("idle", -1);
  LogCapture log;
  timer.Shutdown(true);
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"timer has been stopped already"});
}

TEST(TimerShutdownTest, RightAfterSetupStopsAndJoinsTheLoopThread) {
  for (int i = 0; i < 50; ++i) {
    Timer timer("quick", 10);
    ASSERT_EQ(timer.Setup(), 0u);
    LogCapture log;
    timer.Shutdown(true);
    ASSERT_FALSE(log.Contains("timer has been stopped already")) << i;
    // Joined; the kernel may list the ended thread a moment longer.
    EXPECT_TRUE(WaitUntil([] { return test::CountThreadsNamed("quick") == 0; })) << i;
  }
}

TEST(TimerShutdownTest, SecondShutdownOnlyLogs) {
  Timer timer("twice", 10);
  ASSERT_EQ(timer.Setup(), 0u);
  timer.Shutdown(true);
  LogCapture log;
  timer.Shutdown(true);
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"timer has been stopped already"});
  EXPECT_EQ(log.Lines()[0].level, TarnviewDFX::TarnLogLevel::DEBUG);
}

TEST(TimerShutdownTest, NoTimersAndNoWaitLimitDetachesAndTheDestructorStillWaits) {
  {
    Timer timer("nolimit", -1);
    ASSERT_EQ(timer.Setup(), 0u);
    LogCapture log;
    timer.Shutdown(true);
    EXPECT_EQ(log.Texts(),
              std::vector<std::string>{"no event for epoll wait, use detach to shutdown"});
    EXPECT_EQ(log.Lines()[0].level, TarnviewDFX::TarnLogLevel::INFO);
    // Detached, not joined: a join would wait for ever in a wait without limit and no timer.
    // (Whether the thread is still there is not asked: a stop and continue of the process
    // interrupts its wait, and a stopped loop then ends.)
  }
  // The destructor woke it and waited for it to leave the object.
  EXPECT_TRUE(WaitUntil([] { return test::CountThreadsNamed("nolimit") == 0; }));
}

TEST(TimerShutdownTest, DestroyingARunningTimerShutsItDownFirst) {
  CallLog log;
  {
    Timer timer("running", -1);
    ASSERT_EQ(timer.Setup(), 0u);
    timer.Register(log.Writer("tick"), 5, false);
    ASSERT_TRUE(WaitUntil([&] { return log.Count("tick") >= 2; }));
  }
  EXPECT_TRUE(WaitUntil([] { return test::CountThreadsNamed("running") == 0; }));
}

TEST(TimerShutdownTest, DetachedShutdownThenDestroy) {
  CallLog log;
  {
    Timer timer("detach", -1);
    ASSERT_EQ(timer.Setup(), 0u);
    timer.Register(log.Writer("tick"), 5, false);
    timer.Register(log.Writer("once"), 8, true);
    ASSERT_TRUE(WaitUntil([&] { return log.Count("tick") >= 1; }));
    timer.Shutdown(false);
  }
  EXPECT_TRUE(WaitUntil([] { return test::CountThreadsNamed("detach") == 0; }));
}

// A loop that has ended has unregistered every timer: a second loop would report success and
// run none of them, nor new repeating timers of their intervals, which share their timerfds.
TEST(TimerShutdownTest, SetupAfterTheLoopHasRunIsRefused) {
  Timer timer("again", 10);
  ASSERT_EQ(timer.Setup(), 0u);
  CallLog calls;
  timer.Register(calls.Writer("before"), 5, false);
  ASSERT_TRUE(WaitUntil([&] { return calls.Count("before") >= 1; }));
  timer.Shutdown(true);
  LogCapture log;
  EXPECT_EQ(timer.Setup(), static_cast<uint32_t>(EALREADY));
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"Setup: timer again has been set up already"});
  timer.Shutdown(true);
}

// A callback shuts its own service down while the owner, on another thread, is in Shutdown or
// the destructor and waits for the loop thread, the callback's own thread.
TEST(TimerShutdownTest, CallbackShutsDownWhileTheOwnerWaitsForTheLoop) {
  struct Case {
    const char* name;
    bool destroy;  // the owner destroys the Timer instead of calling Shutdown(true)
  };
  for (const Case& c : {Case{"shutdown", false}, Case{"destroy", true}}) {
    // Left to leak if the owner never returns, so that the stuck threads touch live memory.
    auto* timer = new Timer("selfstop", 10);
    ASSERT_EQ(timer->Setup(), 0u) << c.name;
    test::Gate inCallback;
    std::atomic<bool> ownerStarted{false};
    std::atomic<bool> first{true};
    timer->Register(
        [&, timer] {
          if (!first.exchange(false)) {
            return;
          }
          inCallback.Open();
          WaitUntil([&] { return ownerStarted.load(); });
          // The owner now holds the service and waits for this thread.
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          timer->Shutdown(false);
        },
        5, false);
    ASSERT_TRUE(inCallback.WaitFor()) << c.name;
    auto ownerDone = std::make_shared<test::Gate>();
    std::thread owner([&, timer, ownerDone, c] {
      ownerStarted = true;
      if (c.destroy) {
        delete timer;
      } else {
        timer->Shutdown(true);
      }
      ownerDone->Open();
    });
    bool returned = ownerDone->WaitFor();
    EXPECT_TRUE(returned) << c.name << ": the owner and the callback wait for each other";
    if (!returned) {
      owner.detach();
      return;
    }
    owner.join();
    if (!c.destroy) {
      delete timer;
    }
  }
}

// The system refuses new threads while the default stack size asks for more memory than there
// is; Setup reports that as an error number instead of throwing.
TEST(TimerShutdownTest, SetupReturnsTheErrorWhenNoThreadCanStart) {
  pthread_attr_t saved;
  ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
  pthread_attr_t huge;
  pthread_attr_init(&huge);
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  ASSERT_EQ(pthread_attr_setstacksize(&huge, (SIZE_MAX / 4 * 3) & ~(page - 1)), 0);
  ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
  Timer timer("refused", 10);
  LogCapture log;
  uint32_t result = timer.Setup();
  pthread_setattr_default_np(&saved);
  pthread_attr_destroy(&huge);
  pthread_attr_destroy(&saved);
  EXPECT_NE(result, 0u);
  EXPECT_TRUE(log.Contains("Setup: cannot start the loop thread, error " + std::to_string(result)))
      << (log.Texts().empty() ? "" : log.Texts()[0]);
  // Nothing runs, so Shutdown and the destructor have nothing to wait for; a later Setup works.
  timer.Shutdown(true);
  EXPECT_EQ(timer.Setup(), 0u);
  timer.Shutdown(true);
}

}  // namespace
}  // namespace ZELT
