// SPDX-License-Identifier: Apache-2.0
// event.cpp: the timer service.
//
// Every callback runs on the service's own loop thread, named after the service, with no
// lock held. Register gives an id, or EVENT_ERR_FAILED (65547) when no timer can be set up.
// Shutdown wakes the loop: it returns at once, whatever the wait limit given to the
// constructor (-1: no limit), waiting only for a callback still running.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "check.h"
#include "event/event_handler.h"
#include "event/timer.h"

namespace {

// Waits (generously) until pred holds; false when it never did.
template <typename Pred>
bool WaitFor(std::mutex& m, std::condition_variable& cv, Pred pred) {
  std::unique_lock<std::mutex> lock(m);
  return cv.wait_for(lock, std::chrono::seconds(10), pred);
}

// How long Shutdown(true) takes when called right after an expiry of a timer of 1 s, on a
// service whose loop waits at most waitLimitMs (-1: no limit).
std::chrono::milliseconds ShutdownAfterTick(int waitLimitMs) {
  ZELT::Utils::Timer timer("example-stop", waitLimitMs);
  CHECK(timer.Setup() == 0);
  std::mutex m;
  std::condition_variable cv;
  int ticks = 0;
  timer.Register(
      [&] {
        std::lock_guard<std::mutex> lock(m);
        ++ticks;
        cv.notify_all();
      },
      1000, false);
  CHECK(WaitFor(m, cv, [&] { return ticks >= 1; }));
  const auto start = std::chrono::steady_clock::now();
  timer.Shutdown(true);
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

}  // namespace

int main() {
  ZELT::Utils::Timer timer("example", 100);  // loop thread name, wait limit of 100 ms
  CHECK(timer.Setup() == 0);

  std::mutex m;
  std::condition_variable cv;
  int ticks = 0;
  int onces = 0;

  const uint32_t tick = timer.Register(
      [&] {
        std::lock_guard<std::mutex> lock(m);
        ++ticks;
        cv.notify_all();
      },
      10, false);  // every 10 ms
  CHECK(tick != ZELT::Utils::EVENT_ERR_FAILED);
  const uint32_t once = timer.Register(
      [&] {
        std::lock_guard<std::mutex> lock(m);
        ++onces;
        cv.notify_all();
      },
      20, true);  // once, in 20 ms
  CHECK(once != ZELT::Utils::EVENT_ERR_FAILED && once != tick);

  CHECK(WaitFor(m, cv, [&] { return ticks >= 5 && onces == 1; }));
  timer.Unregister(tick);
  timer.Shutdown(true);  // stops the loop and joins its thread

  std::lock_guard<std::mutex> lock(m);
  CHECK(onces == 1);  // a once timer runs exactly once
  CHECK(ticks >= 5);

  // With or without a wait limit, Shutdown(true) returns long before the next expiry, which
  // is most of a second away.
  CHECK(ShutdownAfterTick(-1) < std::chrono::milliseconds(700));
  CHECK(ShutdownAfterTick(100) < std::chrono::milliseconds(700));

  std::printf("event: ok\n");
  return example::ExitCode();
}
