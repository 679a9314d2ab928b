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

}  // namespace
}  // namespace Utils
}  // namespace ZELT
