// SPDX-License-Identifier: Apache-2.0
// The write lock's release stopped between its two stores, through the test point of the
// lock's test build: a window no stress run finds.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <functional>
#include <thread>

#include "sync_helpers.h"
#include "thread/internal/rwlock_test_hooks.h"
#include "thread/rwlock.h"

namespace ZELT {
namespace Utils {
namespace internal {

struct RWLockPeer {
  static int32_t State(const RWLock& lock) { return lock.lockState_.load(); }
  static pthread_t Writer(const RWLock& lock) { return lock.writerThread_.load(); }
  static int32_t WaitingWriters(const RWLock& lock) { return lock.waitingWriters_.load(); }
  // What another thread's winning exchange leaves, before that thread records itself.
  static void TakeUnrecorded(RWLock& lock) { lock.lockState_.store(RWLock::WRITE_LOCKED); }
  static void Free(RWLock& lock) { lock.lockState_.store(0); }
};

}  // namespace internal

namespace {

using internal::RWLockPeer;

// What the test point runs on the releasing thread.
std::function<void()> g_pauseBody;
void Pause() { g_pauseBody(); }

// A writer that waits for the lock while the holder's release is half done: the holder has
// cleared its identity and not yet freed the lock. Freeing first would let the waiter take the
// lock and record itself, and the holder's late clearing would then erase the new writer's
// identity: its unlock would do nothing and the lock would stay write-locked for ever.
TEST(RWLockReleaseOrderTest, AWriterWaitingForAHalfDoneReleaseGetsTheLockAsItself) {
  for (bool writeFirst : {false, true}) {
    SCOPED_TRACE(writeFirst ? "writer first" : "readers first");
    RWLock lock(writeFirst);
    lock.LockWrite();
    std::atomic<bool> acquired{false};
    std::atomic<bool> recordedAsItself{false};
    test::Gate holderReleased;
    std::thread successor;
    bool tookTheLockMidRelease = true;
    g_pauseBody = [&] {
      successor = std::thread([&] {
        lock.LockWrite();
        acquired = true;
        holderReleased.Wait();
        recordedAsItself = pthread_equal(RWLockPeer::Writer(lock), pthread_self()) != 0;
        lock.UnLockWrite();
      });
      // Every chance to take the lock while the release is half done: it must not.
      tookTheLockMidRelease = test::WaitUntil([&] { return acquired.load(); }, 4 * test::SETTLE);
    };
    internal::g_betweenReleaseStores.store(&Pause);
    lock.UnLockWrite();
    internal::g_betweenReleaseStores.store(nullptr);
    holderReleased.Open();
    ASSERT_TRUE(successor.joinable());
    successor.join();
    EXPECT_FALSE(tookTheLockMidRelease);
    EXPECT_TRUE(acquired.load());
    EXPECT_TRUE(recordedAsItself.load()) << "the holder's release erased the new writer";
    EXPECT_EQ(RWLockPeer::State(lock), 0) << "the new writer's unlock did not free the lock";
  }
}

// A thread that released its write lock is no longer the writer. If its identity stayed behind,
// then once another writer's exchange has won and before that writer records itself, the old
// writer's unlock would free the new writer's lock.
TEST(RWLockReleaseOrderTest, AFormerWriterCannotFreeTheNextWritersLock) {
  RWLock lock(false);
  lock.LockWrite();
  lock.UnLockWrite();
  RWLockPeer::TakeUnrecorded(lock);
  lock.UnLockWrite();
  EXPECT_EQ(RWLockPeer::State(lock), -1) << "a former writer freed another thread's write lock";
  RWLockPeer::Free(lock);
}

// A writer that waits leaves the holder's identity alone until it has the lock itself: were it
// to record itself early, the holder's unlock would find a stranger recorded, do nothing, and
// the waiter would spin for ever.
TEST(RWLockReleaseOrderTest, AWaitingWriterLeavesTheHolderRecorded) {
  for (bool writeFirst : {false, true}) {
    SCOPED_TRACE(writeFirst ? "writer first" : "readers first");
    RWLock lock(writeFirst);
    lock.LockWrite();
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
      lock.LockWrite();
      acquired = true;
      lock.UnLockWrite();
    });
    ASSERT_TRUE(test::WaitUntil([&] { return RWLockPeer::WaitingWriters(lock) == 1; }));
    test::WaitUntil([&] { return acquired.load(); }, test::SETTLE);
    EXPECT_FALSE(acquired.load());
    EXPECT_NE(pthread_equal(RWLockPeer::Writer(lock), pthread_self()), 0)
        << "the waiting writer replaced the holder's identity";
    lock.UnLockWrite();
    bool freed = test::WaitUntil([&] { return acquired.load(); });
    EXPECT_TRUE(freed) << "the holder's unlock did not free the lock";
    if (!freed) {
      RWLockPeer::Free(lock);  // let the waiter finish so the test can end
    }
    waiter.join();
    EXPECT_EQ(RWLockPeer::State(lock), 0);
  }
}

}  // namespace
}  // namespace Utils
}  // namespace ZELT
