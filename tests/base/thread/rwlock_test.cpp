// SPDX-License-Identifier: Apache-2.0
#include "thread/rwlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "sync_helpers.h"

namespace ZELT {
namespace Utils {
namespace internal {

// The counters, for the cases where only they show what a spinning thread is doing.
struct RWLockPeer {
  static int32_t State(const RWLock& lock) { return lock.lockState_.load(); }
  static int32_t WaitingWriters(const RWLock& lock) { return lock.waitingWriters_.load(); }
  // Stands in for a thread inside LockWrite: -1 with no writer recorded is a writer that has won
  // the lock and not yet recorded itself.
  static void SetState(RWLock& lock, int32_t state) { lock.lockState_.store(state); }
};

}  // namespace internal

namespace {

using internal::RWLockPeer;

// A thread that takes the write lock when started and releases it when told to.
class WriterThread {
 public:
  explicit WriterThread(RWLock& lock) : lock_(lock) {
    thread_ = std::thread([this] {
      lock_.LockWrite();
      inside_ = true;
      release_.Wait();
      inside_ = false;
      lock_.UnLockWrite();
    });
  }
  ~WriterThread() { Finish(); }
  bool Inside() const { return inside_; }
  // Lets the writer release the lock, and waits until it has.
  void Finish() {
    release_.Open();
    if (thread_.joinable()) {
      thread_.join();
    }
  }

 private:
  RWLock& lock_;
  test::Gate release_;
  std::atomic<bool> inside_{false};
  std::thread thread_;
};

TEST(RWLockTest, TheWriterReentersWithoutCounting) {
  for (bool writeFirst : {true, false}) {
    RWLock lock(writeFirst);
    lock.LockWrite();
    EXPECT_EQ(RWLockPeer::State(lock), -1);
    lock.LockRead();  // covered by the write lock; would spin for ever if it waited
    EXPECT_EQ(RWLockPeer::State(lock), -1);
    lock.UnLockRead();
    EXPECT_EQ(RWLockPeer::State(lock), -1);
    lock.LockWrite();  // nested: not counted
    EXPECT_EQ(RWLockPeer::State(lock), -1);
    EXPECT_EQ(RWLockPeer::WaitingWriters(lock), 0);
    lock.UnLockWrite();  // one unlock releases any nesting
    EXPECT_EQ(RWLockPeer::State(lock), 0) << "writeFirst=" << writeFirst;

    // The second UnLockWrite of the nesting must not disturb a reader that came in since.
    std::thread reader([&] { lock.LockRead(); });
    reader.join();
    EXPECT_EQ(RWLockPeer::State(lock), 1);
    lock.UnLockWrite();
    EXPECT_EQ(RWLockPeer::State(lock), 1);
    lock.UnLockRead();
    EXPECT_EQ(RWLockPeer::State(lock), 0);
  }
}

// A thread reads its identity on its first lock call, whichever that is: a first LockWrite must
// record the thread as the writer (so that its own read unlock and nested lock are not counted),
// and a first UnLockWrite of a lock another thread holds must leave it held.
TEST(RWLockTest, AThreadsFirstCallKnowsWhoItIs) {
  RWLock lock(true);
  std::thread([&] {
    // Round 0 is the thread's first call; round 1 finds the identity already read.
    for (int round = 0; round < 2; ++round) {
      lock.LockWrite();
      lock.UnLockRead();
      // Stop here on failure: the nested LockWrite below would wait for ever.
      ASSERT_EQ(RWLockPeer::State(lock), -1) << "round " << round;
      lock.LockWrite();
      EXPECT_EQ(RWLockPeer::WaitingWriters(lock), 0);
      lock.UnLockWrite();
      ASSERT_EQ(RWLockPeer::State(lock), 0) << "round " << round;
    }
  }).join();

  WriterThread writer(lock);
  ASSERT_TRUE(test::WaitUntil([&] { return writer.Inside(); }));
  std::thread([&] { lock.UnLockWrite(); }).join();
  EXPECT_EQ(RWLockPeer::State(lock), -1);
  EXPECT_TRUE(writer.Inside());
  writer.Finish();
  EXPECT_EQ(RWLockPeer::State(lock), 0);
}

// A writer that has won the lock has not yet recorded itself: the lock is write-locked and no
// writer is recorded. No other thread may take that lock for its own, whether the call is its
// first (its identity not yet read) or not: an identity not yet read must never pass for the
// empty writer.
TEST(RWLockTest, AWriterNotYetRecordedHoldsTheLockAgainstEveryone) {
  enum class Call { kLockWrite, kLockRead, kUnLockWrite };
  struct Case {
    const char* name;
    Call call;
    bool identityRead;  // the thread has used a lock before
  };
  const Case cases[] = {
      {"first call LockWrite", Call::kLockWrite, false},
      {"LockWrite", Call::kLockWrite, true},
      {"first call LockRead", Call::kLockRead, false},
      {"LockRead", Call::kLockRead, true},
      {"first call UnLockWrite", Call::kUnLockWrite, false},
      {"UnLockWrite", Call::kUnLockWrite, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RWLock lock(true);
    RWLockPeer::SetState(lock, -1);
    std::atomic<bool> returned{false};
    std::thread caller([&] {
      if (c.identityRead) {
        RWLock other(true);
        other.LockWrite();
        other.UnLockWrite();
      }
      switch (c.call) {
        case Call::kLockWrite:
          lock.LockWrite();
          returned = true;
          lock.UnLockWrite();
          break;
        case Call::kLockRead:
          lock.LockRead();
          returned = true;
          lock.UnLockRead();
          break;
        case Call::kUnLockWrite:
          lock.UnLockWrite();
          returned = true;
          break;
      }
    });
    if (c.call == Call::kUnLockWrite) {
      caller.join();
      EXPECT_EQ(RWLockPeer::State(lock), -1) << "released a lock another writer holds";
      continue;
    }
    if (c.call == Call::kLockWrite) {
      ASSERT_TRUE(test::WaitUntil(
          [&] { return RWLockPeer::WaitingWriters(lock) == 1 || returned.load(); }));
    }
    std::this_thread::sleep_for(test::SETTLE);
    EXPECT_FALSE(returned.load()) << "entered a lock another writer holds";
    RWLockPeer::SetState(lock, 0);  // that writer leaves
    caller.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(RWLockPeer::State(lock), 0);
    EXPECT_EQ(RWLockPeer::WaitingWriters(lock), 0);
  }
}

TEST(RWLockTest, UnLockWriteFromAnotherThreadDoesNothing) {
  RWLock lock(true);
  WriterThread writer(lock);
  ASSERT_TRUE(test::WaitUntil([&] { return writer.Inside(); }));
  lock.UnLockWrite();
  EXPECT_EQ(RWLockPeer::State(lock), -1);
  EXPECT_TRUE(writer.Inside());
  writer.Finish();
  EXPECT_EQ(RWLockPeer::State(lock), 0);
  lock.UnLockWrite();  // nobody holds it: still nothing
  EXPECT_EQ(RWLockPeer::State(lock), 0);
}

TEST(RWLockTest, AWriterWaitsUntilTheLastReaderHasLeft) {
  RWLock lock(false);
  lock.LockRead();
  lock.LockRead();
  lock.LockRead();
  EXPECT_EQ(RWLockPeer::State(lock), 3);
  WriterThread writer(lock);
  ASSERT_TRUE(test::WaitUntil([&] { return RWLockPeer::WaitingWriters(lock) == 1; }));
  for (int left = 2; left >= 0; --left) {
    std::this_thread::sleep_for(test::SETTLE);
    EXPECT_FALSE(writer.Inside()) << left + 1 << " readers still inside";
    EXPECT_EQ(RWLockPeer::State(lock), left + 1);
    lock.UnLockRead();
  }
  ASSERT_TRUE(test::WaitUntil([&] { return writer.Inside(); }));
  EXPECT_EQ(RWLockPeer::State(lock), -1);
  EXPECT_EQ(RWLockPeer::WaitingWriters(lock), 0);
  writer.Finish();
  EXPECT_EQ(RWLockPeer::State(lock), 0);
}

// Two readers hold the lock and a writer waits behind them; then a new reader arrives.
TEST(RWLockTest, PreferenceDecidesWhetherANewReaderPassesAWaitingWriter) {
  for (bool writeFirst : {true, false}) {
    RWLock lock(writeFirst);
    lock.LockRead();
    lock.LockRead();
    std::atomic<int> sequence{0};
    std::atomic<int> writerEntered{0};
    std::atomic<int> writerLeft{0};
    std::atomic<int> readerEntered{0};
    std::thread writer([&] {
      lock.LockWrite();
      writerEntered = ++sequence;
      writerLeft = ++sequence;
      lock.UnLockWrite();
    });
    ASSERT_TRUE(test::WaitUntil([&] { return RWLockPeer::WaitingWriters(lock) == 1; }));
    std::thread reader([&] {
      lock.LockRead();
      readerEntered = ++sequence;
      lock.UnLockRead();
    });
    if (writeFirst) {
      std::this_thread::sleep_for(test::SETTLE);
      EXPECT_EQ(readerEntered, 0) << "the new reader must wait behind the waiting writer";
    } else {
      EXPECT_TRUE(test::WaitUntil([&] { return readerEntered != 0; }));
      EXPECT_EQ(writerEntered, 0);
    }
    lock.UnLockRead();
    lock.UnLockRead();
    writer.join();
    reader.join();
    if (writeFirst) {
      EXPECT_GT(readerEntered, writerLeft);
    } else {
      EXPECT_LT(readerEntered, writerEntered);
    }
    EXPECT_EQ(RWLockPeer::State(lock), 0);
  }
}

// Writers fill every slot with one value; a reader that saw two values would have read a
// half-written record.
TEST(RWLockTest, ReadersNeverSeeAHalfWrittenValue) {
  constexpr int WRITERS = 2;
  constexpr int READERS = 4;
  constexpr int WRITES = 1000;
  constexpr int READS = 3000;
  constexpr int SLOTS = 16;
  for (bool writeFirst : {true, false}) {
    RWLock lock(writeFirst);
    uint32_t record[SLOTS] = {};
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < WRITERS; ++w) {
      threads.emplace_back([&, w] {
        for (int i = 1; i <= WRITES; ++i) {
          uint32_t value = static_cast<uint32_t>(w * WRITES + i);
          lock.LockWrite();
          for (auto& slot : record) {
            slot = value;
          }
          lock.LockRead();  // re-entry while writing changes nothing
          lock.UnLockRead();
          lock.UnLockWrite();
        }
      });
    }
    for (int r = 0; r < READERS; ++r) {
      threads.emplace_back([&] {
        for (int i = 0; i < READS; ++i) {
          lock.LockRead();
          uint32_t first = record[0];
          for (uint32_t slot : record) {
            if (slot != first) {
              ++torn;
              break;
            }
          }
          lock.UnLockRead();
        }
      });
    }
    for (auto& t : threads) {
      t.join();
    }
    EXPECT_EQ(torn, 0) << "writeFirst=" << writeFirst;
    EXPECT_EQ(RWLockPeer::State(lock), 0);
    EXPECT_EQ(RWLockPeer::WaitingWriters(lock), 0);
  }
}

}  // namespace
}  // namespace Utils
}  // namespace ZELT
