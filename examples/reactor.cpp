// SPDX-License-Identifier: Apache-2.0
// reactor.cpp: the event loop: an EventReactor, a handler for a pipe and a reactor timer.
//
// The loop runs on the thread that calls RunLoop, and every callback runs there, with no
// reactor lock held. StopLoop ends the loop when its current wait returns: give RunLoop a wait
// limit (here 100 ms), or wake the wait, so that it does return. A handler does not own its
// descriptor, and the reactor keeps a plain pointer to it: keep it alive, and unregister it
// (DisableAll), before the loop is done with it.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "check.h"
#include "event/event_handler.h"
#include "event/event_reactor.h"

int main() {
  using namespace ZELT::Utils;

  EventReactor reactor;
  CHECK(reactor.StartUp() == EVENT_OK);

  int fds[2];
  CHECK(pipe(fds) == 0);

  std::mutex m;
  std::condition_variable cv;
  std::string received;
  int ticks = 0;
  std::thread::id callbackThread;

  // The read end: its callback drains what is there.
  EventHandler reader(fds[0], &reactor);
  reader.SetReadCallback([&] {
    char buf[64];
    ssize_t n = read(fds[0], buf, sizeof(buf));
    std::lock_guard<std::mutex> lock(m);
    if (n > 0) {
      received.append(buf, static_cast<size_t>(n));
    }
    callbackThread = std::this_thread::get_id();
    cv.notify_all();
  });
  reader.EnableRead();  // registered: the loop now watches fds[0]
  CHECK(reader.GetEvents() == EVENT_READ);

  // A timer every 10 ms; the callback gets the timer's descriptor.
  int timerFd = -1;
  CHECK(reactor.ScheduleTimer(
            [&](int) {
              std::lock_guard<std::mutex> lock(m);
              ++ticks;
              cv.notify_all();
            },
            10, timerFd, false) == EVENT_OK);
  CHECK(timerFd >= 0);

  std::thread loop([&] { reactor.RunLoop(100); });  // waits of at most 100 ms

  CHECK(write(fds[1], "ping", 4) == 4);
  {
    std::unique_lock<std::mutex> lock(m);
    CHECK(cv.wait_for(lock, std::chrono::seconds(10),
                      [&] { return received == "ping" && ticks >= 3; }));
    CHECK(callbackThread == loop.get_id());  // callbacks run on the loop thread
  }

  reactor.CancelTimer(timerFd);  // from any thread
  reader.DisableAll();           // unregistered; the handler must outlive the loop's use of it
  reactor.StopLoop();            // ends when the current wait returns (100 ms at most)
  loop.join();

  close(fds[0]);
  close(fds[1]);
  std::printf("reactor: ok\n");
  return example::ExitCode();
}
