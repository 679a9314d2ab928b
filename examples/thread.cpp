// SPDX-License-Identifier: Apache-2.0
// thread.cpp: a thread pool, an owned thread, a semaphore, a read-write lock and observers.
//
// ThreadPool::Stop lets running tasks finish but drops the queued ones: wait for your tasks
// (here with a Semaphore) before stopping the pool.
#include <atomic>
#include <cstdio>
#include <memory>

#include "check.h"
#include "thread/observer.h"
#include "thread/rwlock.h"
#include "thread/semaphore.h"
#include "thread/thread.h"
#include "thread/thread_pool.h"

namespace {

// Counts to a limit on its own thread, one step per Run call.
class Counter : public ZELT::Thread {
 public:
  bool Run() override {
    if (++steps_ >= 100) {
      return false;  // ends the thread
    }
    return true;
  }
  int Steps() const { return steps_.load(); }

 private:
  std::atomic<int> steps_{0};
};

class Battery : public ZELT::Observable {
 public:
  void Drain() {
    SetChanged();
    NotifyObservers();  // observers run on this thread, now
  }
};

class Gauge : public ZELT::Observer {
 public:
  void Update(const ZELT::Observable*, const ZELT::ObserverArg*) override { ++updates; }
  int updates = 0;
};

}  // namespace

int main() {
  // The pool: 4 workers, 1000 tasks, each adding its number.
  ZELT::ThreadPool pool("summer");
  CHECK(pool.Start(4) == 0);
  std::atomic<long long> sum{0};
  ZELT::Semaphore done(0);
  const int tasks = 1000;
  for (int i = 1; i <= tasks; ++i) {
    pool.AddTask([i, &sum, &done] {
      sum += i;
      done.Post();
    });
  }
  for (int i = 0; i < tasks; ++i) {
    done.Wait();  // every task has run before Stop
  }
  pool.Stop();
  CHECK(sum.load() == 1000LL * 1001 / 2);
  CHECK(pool.Start(2) != 0);  // a pool starts once

  // An owned thread: Start, then Join once Run has returned false.
  Counter counter;
  CHECK(counter.Start("counter", 0, 0) == ZELT::ThreadResult::OK);
  CHECK(counter.Join() == ZELT::ThreadResult::OK);
  CHECK(counter.Steps() == 100);
  CHECK(!counter.IsRunning());

  // A read-write lock around a shared value.
  ZELT::Utils::RWLock lock(true);
  int shared = 0;
  lock.LockWrite();
  shared = 5;
  lock.UnLockWrite();
  lock.LockRead();
  CHECK(shared == 5);
  lock.UnLockRead();

  // Observers are told only when the observable says it changed.
  Battery battery;
  auto gauge = std::make_shared<Gauge>();
  battery.AddObserver(gauge);
  battery.Drain();
  battery.NotifyObservers();  // not changed since: nobody is told
  CHECK(gauge->updates == 1);
  CHECK(battery.GetObserversCount() == 1);

  std::printf("thread: ok\n");
  return example::ExitCode();
}
