// SPDX-License-Identifier: Apache-2.0
#include "thread/semaphore.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sync_helpers.h"

namespace ZELT {
namespace {

using UnlinkFunction = int (*)(const char*);

UnlinkFunction SystemSemUnlink() {
  static const auto real = reinterpret_cast<UnlinkFunction>(dlsym(RTLD_NEXT, "sem_unlink"));
  return real;
}

// While set, stands in for sem_unlink in this program, so that a test can act at the moment
// Create has removed its name and not yet created its semaphore, as another creator may.
std::function<int(const char*)> g_semUnlink;

}  // namespace
}  // namespace ZELT

// This program's sem_unlink, which the semaphores under test call: the system's unless a test
// has put its own in place.
extern "C" int sem_unlink(const char* name) {
  if (ZELT::g_semUnlink) {
    return ZELT::g_semUnlink(name);
  }
  return ZELT::SystemSemUnlink()(name);
}

namespace ZELT {
namespace {

// Names private to this test process, so that parallel runs never meet.
std::string TestName(const std::string& what) {
  return "/varnel_thread_test_" + std::to_string(getpid()) + "_" + what;
}

bool NameExists(const std::string& name) {
  sem_t* sem = sem_open(name.c_str(), 0);
  if (sem == SEM_FAILED) {
    return false;
  }
  sem_close(sem);
  return true;
}

timespec DeadlineIn(int seconds) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_sec += seconds;
  return ts;
}

uint64_t SequenceOf(const std::string& name) { return std::stoull(name.substr(name.size() - 20)); }

TEST(GenUniqueNameTest, FormatAndSequence) {
  const std::string pid = std::to_string(getpid());
  std::string first = GenUniqueName();
  std::string second = GenUniqueName();
  const std::string prefix = "_unnamed_sema_" + pid + "_13609541554616987083_";
  for (const std::string& name : {first, second}) {
    EXPECT_EQ(name.compare(0, prefix.size(), prefix), 0) << name;
    std::string digits = name.substr(std::min(prefix.size(), name.size()));
    EXPECT_EQ(digits.size(), 20u) << name;
    EXPECT_TRUE(std::all_of(digits.begin(), digits.end(), ::isdigit)) << name;
  }
  EXPECT_EQ(first.size(), 56 + pid.size());
  // The counter moves by two per name and hands out the odd values.
  EXPECT_EQ(SequenceOf(first) % 2, 1u);
  EXPECT_EQ(SequenceOf(second), SequenceOf(first) + 2);
}

TEST(GenUniqueNameTest, ConcurrentCallersNeverShareANumber) {
  constexpr int THREADS = 4;
  constexpr int PER_THREAD = 500;
  std::vector<std::vector<uint64_t>> seen(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < PER_THREAD; ++i) {
        seen[t].push_back(SequenceOf(GenUniqueName()));
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  std::vector<uint64_t> all;
  for (const auto& s : seen) {
    all.insert(all.end(), s.begin(), s.end());
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  for (uint64_t n : all) {
    ASSERT_EQ(n % 2, 1u);
  }
}

TEST(NamedSemaphoreTest, GeneratedNamesDifferAndAreRemovedWithTheObject) {
  std::string nameA;
  std::string nameB;
  {
    NamedSemaphore a(1);
    NamedSemaphore b(1);
    nameA = a.GetName();
    nameB = b.GetName();
    EXPECT_NE(nameA, nameB);
    EXPECT_EQ(SequenceOf(nameB), SequenceOf(nameA) + 2);
    ASSERT_TRUE(a.Create());
    ASSERT_TRUE(b.Create());
    EXPECT_TRUE(NameExists(nameA));
    EXPECT_TRUE(a.Close());
    EXPECT_TRUE(b.Close());
  }
  EXPECT_FALSE(NameExists(nameA));
  EXPECT_FALSE(NameExists(nameB));
}

TEST(NamedSemaphoreTest, AGivenNameOutlivesTheObject) {
  const std::string name = TestName("kept");
  {
    NamedSemaphore sem(name, 1);
    ASSERT_TRUE(sem.Create());
    EXPECT_TRUE(sem.Close());
  }
  EXPECT_TRUE(NameExists(name));
  NamedSemaphore again(name, 1);
  EXPECT_TRUE(again.Open());
  EXPECT_EQ(again.GetValue(), 1);
  EXPECT_TRUE(again.Unlink());
  EXPECT_FALSE(NameExists(name));
  EXPECT_EQ(again.GetValue(), 1) << "an unlinked semaphore stays usable through its handle";
  EXPECT_TRUE(again.Wait());
  EXPECT_TRUE(again.Close());
  EXPECT_FALSE(again.Unlink()) << "the name is gone already";
}

TEST(NamedSemaphoreTest, PostNeverExceedsTheSize) {
  NamedSemaphore sem(TestName("bound"), 2);
  ASSERT_TRUE(sem.Create());
  EXPECT_EQ(sem.GetValue(), 2);
  EXPECT_FALSE(sem.Post());
  EXPECT_EQ(sem.GetValue(), 2);
  EXPECT_TRUE(sem.Wait());
  EXPECT_EQ(sem.GetValue(), 1);
  EXPECT_TRUE(sem.Post());
  EXPECT_EQ(sem.GetValue(), 2);
  EXPECT_FALSE(sem.Post());

  EXPECT_TRUE(sem.TryWait());
  EXPECT_TRUE(sem.TimedWait(DeadlineIn(10)));
  EXPECT_EQ(sem.GetValue(), 0);
  EXPECT_FALSE(sem.TryWait());
  timespec past = DeadlineIn(-1);
  EXPECT_FALSE(sem.TimedWait(past));
  EXPECT_TRUE(sem.Unlink());
  EXPECT_TRUE(sem.Close());
}

TEST(NamedSemaphoreTest, ASizeOfZeroNeverPosts) {
  NamedSemaphore sem(TestName("zero"), 0);
  ASSERT_TRUE(sem.Create());
  EXPECT_EQ(sem.GetValue(), 0);
  EXPECT_FALSE(sem.Post());
  EXPECT_FALSE(sem.TryWait());
  EXPECT_TRUE(sem.Unlink());
  EXPECT_TRUE(sem.Close());
}

TEST(NamedSemaphoreTest, EveryOperationWithoutAHandleFails) {
  NamedSemaphore sem(TestName("never"), 1);
  timespec ts = DeadlineIn(1);
  EXPECT_FALSE(sem.Wait());
  EXPECT_FALSE(sem.TryWait());
  EXPECT_FALSE(sem.TimedWait(ts));
  EXPECT_FALSE(sem.Post());
  EXPECT_FALSE(sem.Close());
  EXPECT_EQ(sem.GetValue(), -1);
  EXPECT_FALSE(sem.Open()) << "no semaphore of that name exists";
  EXPECT_FALSE(sem.Unlink());
  EXPECT_FALSE(NameExists(sem.GetName()));
}

TEST(NamedSemaphoreTest, CloseTwiceFailsTheSecondTime) {
  NamedSemaphore sem(1);
  ASSERT_TRUE(sem.Create());
  EXPECT_TRUE(sem.Close());
  EXPECT_FALSE(sem.Close());
  EXPECT_FALSE(sem.Wait());
  EXPECT_EQ(sem.GetValue(), -1);
}

TEST(NamedSemaphoreTest, CreateDetachesAnOldSemaphoreOfTheSameName) {
  const std::string name = TestName("recreated");
  NamedSemaphore old(name, 1);
  ASSERT_TRUE(old.Create());
  NamedSemaphore fresh(name, 1);
  ASSERT_TRUE(fresh.Create());
  NamedSemaphore later(name, 1);
  ASSERT_TRUE(later.Open());

  EXPECT_TRUE(old.Wait()) << "the old handle keeps working";
  EXPECT_EQ(old.GetValue(), 0);
  EXPECT_EQ(later.GetValue(), 1) << "a later Open gets the new semaphore";
  EXPECT_TRUE(later.Wait());
  EXPECT_EQ(fresh.GetValue(), 0);
  EXPECT_TRUE(fresh.Unlink());
  EXPECT_TRUE(old.Close());
  EXPECT_TRUE(fresh.Close());
  EXPECT_TRUE(later.Close());
}

TEST(NamedSemaphoreTest, AnotherProcessOpensItByNameAndPosts) {
  NamedSemaphore sem(TestName("xproc"), 1);
  ASSERT_TRUE(sem.Create());
  ASSERT_TRUE(sem.Wait());  // the only unit is taken: only the child can give one back
  ASSERT_FALSE(sem.TryWait());

  // Prepared before the fork; the child only opens, posts and leaves, with no thread started.
  NamedSemaphore childSide(sem.GetName(), 1);
  pid_t child = fork();
  ASSERT_GE(child, 0) << "fork failed: " << errno;
  if (child == 0) {
    _exit(childSide.Open() && childSide.Post() ? 0 : 1);
  }
  EXPECT_TRUE(sem.TimedWait(DeadlineIn(20)));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(sem.GetValue(), 0);
  EXPECT_TRUE(sem.Unlink());
  EXPECT_TRUE(sem.Close());
}

// Runs body in a child that has become uid (and gid) and returns the child's exit code, or
// -1 when it could not change users.
template <typename Body>
int AsUser(uid_t uid, Body body) {
  pid_t child = fork();
  if (child == 0) {
    if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) {
      _exit(255);
    }
    _exit(body());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

// Another local user makes a semaphore of the owner's name first, open to all, with a count
// of its choosing. The owner cannot remove it (the directory of named semaphores is shared
// and sticky): Create must refuse it rather than hand the owner the squatter's count.
TEST(NamedSemaphoreTest, CreateNeverTakesOverAnotherUsersSemaphore) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to make a semaphore as one user and create it as another";
  }
  constexpr uid_t SQUATTER = 65534;
  constexpr uid_t OWNER = 65533;
  constexpr unsigned SQUATTED_COUNT = 10;
  const std::string name = TestName("squatted");
  (void)sem_unlink(name.c_str());
  const int squatted = AsUser(SQUATTER, [&] {
    umask(0);
    sem_t* sem = sem_open(name.c_str(), O_CREAT | O_EXCL, 0666, SQUATTED_COUNT);
    return sem == SEM_FAILED ? 1 : 0;
  });
  if (squatted != 0) {
    GTEST_SKIP() << "uid " << SQUATTER << " cannot make a named semaphore here";
  }
  // 0: refused with EEXIST; 1: refused for another reason; 2 + n: created, and n of ten
  // waits passed on it.
  const int owner = AsUser(OWNER, [&] {
    NamedSemaphore sem(name, 1);
    if (!sem.Create()) {
      return errno == EEXIST ? 0 : 1;
    }
    int passed = 0;
    for (unsigned i = 0; i < SQUATTED_COUNT; ++i) {
      passed += sem.TryWait() ? 1 : 0;
    }
    return 2 + passed;
  });
  EXPECT_EQ(owner, 0) << "0: refused (EEXIST); 1: refused otherwise; 2 + n: created, n waits "
                         "passed";
  // The squatter's semaphore is left as it was.
  NamedSemaphore check(name, 1);
  ASSERT_TRUE(check.Open());
  EXPECT_EQ(check.GetValue(), static_cast<int>(SQUATTED_COUNT));
  EXPECT_TRUE(check.Unlink());
  EXPECT_TRUE(check.Close());
}

// Another creator makes a semaphore of the same name between Create's removal of the name and
// its creation, with a count of its own. One this user can remove is removed, as a Create after
// a Create detaches the first; one that cannot be removed (another user's, in the shared sticky
// directory) makes Create fail with EEXIST and is left as it was; and a rival that comes back
// after every removal makes Create give up the same way rather than loop for ever.
TEST(NamedSemaphoreTest, CreateRacingAnotherCreator) {
  enum class Rival { REMOVABLE, NOT_REMOVABLE, EVERY_TIME };
  struct Case {
    const char* what;
    Rival rival;
    bool created;
  };
  const Case cases[] = {
      {"this user's, once", Rival::REMOVABLE, true},
      {"another user's, once", Rival::NOT_REMOVABLE, false},
      {"this user's, after every removal", Rival::EVERY_TIME, false},
  };
  constexpr unsigned OURS = 3;
  constexpr unsigned THEIRS = 7;
  for (const auto& c : cases) {
    const std::string name = TestName("raced");
    (void)sem_unlink(name.c_str());
    sem_t* rival = SEM_FAILED;
    int unlinks = 0;
    g_semUnlink = [&](const char* n) {
      ++unlinks;
      if (c.rival == Rival::NOT_REMOVABLE && rival != SEM_FAILED) {
        errno = EACCES;  // what the sticky directory answers for another user's semaphore
        return -1;
      }
      int ret = SystemSemUnlink()(n);
      const int err = errno;
      if (rival == SEM_FAILED || c.rival == Rival::EVERY_TIME) {
        if (rival != SEM_FAILED) {
          sem_close(rival);
        }
        rival = sem_open(n, O_CREAT | O_EXCL, 0600, THEIRS);
      }
      errno = err;
      return ret;
    };
    NamedSemaphore sem(name, OURS);
    errno = 0;
    const bool created = sem.Create();
    const int err = errno;
    g_semUnlink = nullptr;
    ASSERT_NE(rival, SEM_FAILED) << c.what;
    EXPECT_EQ(created, c.created) << c.what;
    EXPECT_LT(unlinks, 100) << c.what << ": Create gives up on a rival that always wins";
    NamedSemaphore later(name, OURS);
    ASSERT_TRUE(later.Open()) << c.what;
    int theirs = -1;
    EXPECT_EQ(sem_getvalue(rival, &theirs), 0);
    EXPECT_EQ(theirs, static_cast<int>(THEIRS)) << c.what << ": the rival's is never taken";
    if (c.created) {
      EXPECT_EQ(sem.GetValue(), static_cast<int>(OURS)) << c.what;
      EXPECT_EQ(later.GetValue(), static_cast<int>(OURS)) << c.what << ": a later Open gets ours";
      EXPECT_TRUE(sem.Close());
    } else {
      EXPECT_EQ(err, EEXIST) << c.what;
      EXPECT_EQ(sem.GetValue(), -1) << c.what;
      EXPECT_EQ(later.GetValue(), static_cast<int>(THEIRS)) << c.what;
    }
    EXPECT_TRUE(later.Unlink());
    EXPECT_TRUE(later.Close());
    sem_close(rival);
  }
}

TEST(SemaphoreTest, WaitBlocksUntilAPostFromAnotherThread) {
  Semaphore sem(0);
  std::atomic<pid_t> tid{0};
  std::atomic<bool> passed{false};
  std::thread waiter([&] {
    tid = test::CurrentTid();
    sem.Wait();
    passed = true;
  });
  ASSERT_TRUE(test::WaitUntil([&] { return tid != 0; }));
  ASSERT_TRUE(test::WaitUntilAsleep(tid));
  std::this_thread::sleep_for(test::SETTLE);
  EXPECT_FALSE(passed);
  sem.Post();
  waiter.join();
  EXPECT_TRUE(passed);
}

TEST(SemaphoreTest, PostsMadeBeforehandLetAsManyWaitsPass) {
  Semaphore sem(0);
  sem.Post();
  sem.Post();
  sem.Wait();
  sem.Wait();  // both return at once: a hang here fails by the test's timeout
  Semaphore initial(3);
  initial.Wait();
  initial.Wait();
  initial.Wait();
  Semaphore negative(-2);  // taken as 0
  negative.Post();
  negative.Wait();
}

TEST(SemaphoreTest, EachPostReleasesExactlyOneOfSeveralWaiters) {
  constexpr int WAITERS = 4;
  Semaphore sem(0);
  std::atomic<int> released{0};
  std::vector<pid_t> tids(WAITERS, 0);
  std::atomic<int> started{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < WAITERS; ++i) {
    waiters.emplace_back([&, i] {
      tids[i] = test::CurrentTid();
      ++started;
      sem.Wait();
      ++released;
    });
  }
  ASSERT_TRUE(test::WaitUntil([&] { return started == WAITERS; }));
  for (pid_t tid : tids) {
    ASSERT_TRUE(test::WaitUntilAsleep(tid));
  }
  for (int posts = 1; posts <= WAITERS; ++posts) {
    sem.Post();
    EXPECT_TRUE(test::WaitUntil([&] { return released == posts; })) << "post " << posts;
    std::this_thread::sleep_for(test::SETTLE);
    EXPECT_EQ(released, posts) << "one post released more than one waiter";
  }
  for (auto& w : waiters) {
    w.join();
  }
}

}  // namespace
}  // namespace ZELT
