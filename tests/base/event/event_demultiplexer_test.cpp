// SPDX-License-Identifier: Apache-2.0
#include "event/event_demultiplexer.h"

#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "event/event_handler.h"
#include "event/event_reactor.h"
#include "event_test_util.h"
#include "log_capture.h"

namespace ZELT {
namespace {

using namespace Utils;
using test::Fd;
using test::LogCapture;
using test::Pipe;
using test::SocketPair;

// The epoll instance an object created, found as the one new eventpoll descriptor.
template <typename T>
std::unique_ptr<T> MakeWithEpollFd(int& epollFd) {
  std::vector<int> before = test::FdsOfKind("anon_inode:[eventpoll]");
  auto object = std::make_unique<T>();
  epollFd = -1;
  for (int fd : test::FdsOfKind("anon_inode:[eventpoll]")) {
    if (std::find(before.begin(), before.end(), fd) == before.end()) {
      epollFd = fd;
    }
  }
  return object;
}

// An event handler that writes down which callbacks ran, in order.
struct Probe {
  explicit Probe(int fd, EventReactor* reactor = nullptr) : handler(fd, reactor) {
    handler.SetReadCallback([this] { calls.push_back("read"); });
    handler.SetWriteCallback([this] { calls.push_back("write"); });
    handler.SetCloseCallback([this] { calls.push_back("close"); });
    handler.SetErrorCallback([this] { calls.push_back("error"); });
  }
  EventHandler handler;
  std::vector<std::string> calls;
};

TEST(EventMappingTest, ReactorToEpoll) {
  struct Case {
    uint32_t events;
    uint32_t bits;
  };
  const Case cases[] = {{EVENT_NONE, 0},
                        {EVENT_READ, EPOLLIN | EPOLLPRI},
                        {EVENT_WRITE, EPOLLOUT},
                        {EVENT_READ | EVENT_WRITE, EPOLLIN | EPOLLPRI | EPOLLOUT}};
  LogCapture log;
  for (const auto& c : cases) {
    EXPECT_EQ(EventDemultiplexer::Reactor2Epoll(c.events), c.bits) << c.events;
  }
  EXPECT_EQ(EventDemultiplexer::Reactor2Epoll(3), 7u);
  EXPECT_TRUE(log.Texts().empty());
  EXPECT_EQ(EventDemultiplexer::Reactor2Epoll(4), EVENT_ERR_FAILED);
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"invalid event 4."});
}

TEST(EventMappingTest, EpollToReactorFirstMatchWins) {
  struct Case {
    uint32_t bits;
    uint32_t event;
  };
  const Case cases[] = {
      {EPOLLHUP, EVENT_CLOSE},
      {EPOLLHUP | EPOLLERR, EVENT_CLOSE},
      {EPOLLHUP | EPOLLIN, EVENT_READ},
      {EPOLLHUP | EPOLLIN | EPOLLERR, EVENT_ERROR},
      {EPOLLERR, EVENT_ERROR},
      {EPOLLERR | EPOLLOUT, EVENT_ERROR},
      {EPOLLIN, EVENT_READ},
      {EPOLLPRI, EVENT_READ},
      {EPOLLRDHUP, EVENT_READ},
      {EPOLLIN | EPOLLOUT, EVENT_READ},
      {EPOLLOUT, EVENT_WRITE},
      {0, EVENT_NONE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EventDemultiplexer::Epoll2Reactor(c.bits), c.event) << std::hex << c.bits;
  }
}

// Several bits at once (the demultiplexer delivers one, a caller may pass more): the callbacks
// run in the order close, error, read, write, each only for its own bit.
TEST(EventHandlerTest, HandleEventsRunsTheCallbacksOfItsBitsInOrder) {
  struct Case {
    uint32_t events;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {EVENT_READ | EVENT_WRITE | EVENT_CLOSE | EVENT_ERROR, {"close", "error", "read", "write"}},
      {EVENT_WRITE | EVENT_READ, {"read", "write"}},
      {EVENT_WRITE | EVENT_CLOSE, {"close", "write"}},
      {EVENT_READ | EVENT_ERROR, {"error", "read"}},
      {EVENT_NONE, {}},
  };
  for (const auto& c : cases) {
    Probe probe(-1);
    probe.handler.HandleEvents(c.events);
    EXPECT_EQ(probe.calls, c.calls) << c.events;
  }
  // A bit without its callback is skipped; the others still run.
  EventHandler bare(-1, nullptr);
  std::vector<std::string> calls;
  bare.SetWriteCallback([&] { calls.push_back("write"); });
  bare.HandleEvents(EVENT_READ | EVENT_WRITE | EVENT_CLOSE | EVENT_ERROR);
  EXPECT_EQ(calls, std::vector<std::string>{"write"});
}

// What real descriptors deliver in one wait.
TEST(EventDemultiplexerTest, RealDescriptorsDeliverOneBitEach) {
  EventDemultiplexer demux;

  // Readable and writable at once: read only, once.
  SocketPair sockets = SocketPair::Make();
  ASSERT_TRUE(test::WriteByte(sockets.b.Get()));
  Probe both(sockets.a.Get());
  both.handler.EnableRead();
  both.handler.EnableWrite();
  ASSERT_EQ(demux.UpdateEventHandler(&both.handler), EVENT_OK);

  // Hang-up with pending data: read. Hang-up alone: close.
  Pipe withData = Pipe::Make();
  ASSERT_TRUE(test::WriteByte(withData.write.Get()));
  withData.write.Reset();
  Probe hangUpWithData(withData.read.Get());
  hangUpWithData.handler.EnableRead();
  ASSERT_EQ(demux.UpdateEventHandler(&hangUpWithData.handler), EVENT_OK);

  Pipe empty = Pipe::Make();
  empty.write.Reset();
  Probe hangUpAlone(empty.read.Get());
  hangUpAlone.handler.EnableRead();
  ASSERT_EQ(demux.UpdateEventHandler(&hangUpAlone.handler), EVENT_OK);

  // A pipe's write end whose reader has gone: error.
  Pipe broken = Pipe::Make();
  broken.read.Reset();
  Probe error(broken.write.Get());
  error.handler.EnableWrite();
  ASSERT_EQ(demux.UpdateEventHandler(&error.handler), EVENT_OK);

  // A counting eventfd: read; a socket with nothing to read: write.
  Fd counter = test::MakeEventFd(3);
  Probe readable(counter.Get());
  readable.handler.EnableRead();
  ASSERT_EQ(demux.UpdateEventHandler(&readable.handler), EVENT_OK);
  SocketPair idle = SocketPair::Make();
  Probe writable(idle.a.Get());
  writable.handler.EnableRead();
  writable.handler.EnableWrite();
  ASSERT_EQ(demux.UpdateEventHandler(&writable.handler), EVENT_OK);

  // An empty wanted set still registers: the kernel reports the hang-up.
  Pipe silent = Pipe::Make();
  silent.write.Reset();
  Probe unwanted(silent.read.Get());
  ASSERT_EQ(demux.UpdateEventHandler(&unwanted.handler), EVENT_OK);

  demux.Polling(1000);
  EXPECT_EQ(both.calls, std::vector<std::string>{"read"});
  EXPECT_EQ(hangUpWithData.calls, std::vector<std::string>{"read"});
  EXPECT_EQ(hangUpAlone.calls, std::vector<std::string>{"close"});
  EXPECT_EQ(error.calls, std::vector<std::string>{"error"});
  EXPECT_EQ(readable.calls, std::vector<std::string>{"read"});
  EXPECT_EQ(writable.calls, std::vector<std::string>{"write"});
  EXPECT_EQ(unwanted.calls, std::vector<std::string>{"close"});

  // Once the socket is drained, its write readiness shows.
  test::Drain(sockets.a.Get());
  both.calls.clear();
  demux.Polling(1000);
  EXPECT_EQ(both.calls, std::vector<std::string>{"write"});
}

TEST(EventDemultiplexerTest, ReactorHandlerReRegistersWithEachChange) {
  int epollFd = -1;
  auto reactor = MakeWithEpollFd<EventReactor>(epollFd);
  ASSERT_GE(epollFd, 0);
  SocketPair sockets = SocketPair::Make();
  EventHandler handler(sockets.a.Get(), reactor.get());
  if (test::EpollBits(epollFd, sockets.a.Get()) == -1) {
    handler.EnableRead();
    if (test::EpollBits(epollFd, sockets.a.Get()) == -1) {
      GTEST_SKIP() << "the kernel does not show epoll registrations in fdinfo";
    }
  }
  EXPECT_EQ(test::EpollBits(epollFd, sockets.a.Get()), EPOLLIN | EPOLLPRI);
  handler.EnableWrite();
  EXPECT_EQ(test::EpollBits(epollFd, sockets.a.Get()), 7);
  handler.DisableWrite();
  EXPECT_EQ(test::EpollBits(epollFd, sockets.a.Get()), 3);
  handler.DisableAll();
  EXPECT_EQ(test::EpollBits(epollFd, sockets.a.Get()), -1);
  // Removed from the table too: a new handler for the descriptor is accepted.
  EventHandler next(sockets.a.Get(), reactor.get());
  LogCapture log;
  next.EnableRead();
  EXPECT_EQ(test::EpollBits(epollFd, sockets.a.Get()), 3);
  EXPECT_TRUE(log.Texts().empty());
  next.DisableAll();
}

TEST(EventDemultiplexerTest, SecondHandlerForADescriptor) {
  EventDemultiplexer demux;
  Pipe pipe = Pipe::Make();
  ASSERT_TRUE(test::WriteByte(pipe.write.Get()));
  Probe first(pipe.read.Get());
  first.handler.EnableRead();
  ASSERT_EQ(demux.UpdateEventHandler(&first.handler), EVENT_OK);

  Probe second(pipe.read.Get());
  second.handler.EnableRead();
  {
    LogCapture log;
    EXPECT_EQ(demux.UpdateEventHandler(&second.handler), EVENT_ERR_FAILED);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"invalid event handler!"});
  }
  demux.Polling(1000);
  EXPECT_EQ(first.calls, std::vector<std::string>{"read"});
  EXPECT_TRUE(second.calls.empty());

  // With an empty wanted set the second handler removes the first one's entry.
  Probe remover(pipe.read.Get());
  EXPECT_EQ(demux.UpdateEventHandler(&remover.handler), EVENT_OK);
  first.calls.clear();
  demux.Polling(0);
  EXPECT_TRUE(first.calls.empty());
  EXPECT_EQ(demux.UpdateEventHandler(&second.handler), EVENT_OK);
  demux.Polling(1000);
  EXPECT_EQ(second.calls, std::vector<std::string>{"read"});
}

TEST(EventDemultiplexerTest, ErrorsAndTheirMessages) {
  EventDemultiplexer demux;
  LogCapture log;
  EXPECT_EQ(demux.UpdateEventHandler(nullptr), EVENT_ERR_INVALID);
  EXPECT_EQ(demux.RemoveEventHandler(nullptr), EVENT_ERR_INVALID);
  EXPECT_EQ(log.Texts(),
            (std::vector<std::string>{"event handler is null.", "event handler is null."}));

  // Not registered: nothing to do, nothing said.
  log.Clear();
  Pipe pipe = Pipe::Make();
  EventHandler handler(pipe.read.Get(), nullptr);
  EXPECT_EQ(demux.RemoveEventHandler(&handler), EVENT_OK);
  EXPECT_TRUE(log.Texts().empty());

  // A closed instance refuses registrations with the epoll_ctl message until StartUp.
  demux.CleanUp();
  handler.EnableRead();
  EXPECT_EQ(demux.UpdateEventHandler(&handler), EVENT_ERR_FAILED);
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"epoll_ctl -1  operation 1 on handle " +
                                                  std::to_string(pipe.read.Get()) + " failed"});
  EXPECT_EQ(demux.StartUp(), EVENT_OK);
  log.Clear();
  EXPECT_EQ(demux.UpdateEventHandler(&handler), EVENT_OK);
  EXPECT_TRUE(log.Texts().empty());
}

TEST(EventDemultiplexerTest, StartUpOnAnOpenInstanceMakesNoSecond) {
  int epollFd = -1;
  auto demux = MakeWithEpollFd<EventDemultiplexer>(epollFd);
  ASSERT_GE(epollFd, 0);
  size_t instances = test::FdsOfKind("anon_inode:[eventpoll]").size();
  EXPECT_EQ(demux->StartUp(), EVENT_OK);
  EXPECT_EQ(test::FdsOfKind("anon_inode:[eventpoll]").size(), instances);
  demux.reset();
  EXPECT_FALSE(test::IsOpen(epollFd));
}

// A descriptor the kernel refuses (a regular file) must not stay in the table, or a later
// handler for the same descriptor number would be refused as a second handler.
TEST(EventDemultiplexerTest, RefusedDescriptorIsNotKept) {
  EventDemultiplexer demux;
  char path[] = "/tmp/event_refused_XXXXXX";
  Fd file(mkstemp(path));
  ASSERT_GE(file.Get(), 0);
  unlink(path);
  int number = file.Get();
  EventHandler refused(number, nullptr);
  refused.EnableRead();
  {
    LogCapture log;
    EXPECT_EQ(demux.UpdateEventHandler(&refused), EVENT_ERR_FAILED);
    ASSERT_EQ(log.Texts().size(), 1u);
    EXPECT_NE(log.Texts()[0].find("operation 1 on handle " + std::to_string(number) + " failed"),
              std::string::npos);
  }
  // The same descriptor number, now a pipe with data.
  Pipe pipe = Pipe::Make();
  ASSERT_TRUE(test::WriteByte(pipe.write.Get()));
  ASSERT_EQ(dup2(pipe.read.Get(), number), number);
  Probe later(number);
  later.handler.EnableRead();
  LogCapture log;
  EXPECT_EQ(demux.UpdateEventHandler(&later.handler), EVENT_OK);
  EXPECT_TRUE(log.Texts().empty());
  demux.Polling(1000);
  EXPECT_EQ(later.calls, std::vector<std::string>{"read"});
}

// Readable eventfds whose handlers count their calls and leave them readable.
class EventBufferTest : public ::testing::Test {
 protected:
  void Add(int n) {
    for (int i = 0; i < n; ++i) {
      fds_.push_back(std::make_unique<Fd>(test::MakeEventFd(1)));
      handlers_.push_back(std::make_unique<EventHandler>(fds_.back()->Get(), nullptr));
      handlers_.back()->SetReadCallback([this] { ++calls_; });
      handlers_.back()->EnableRead();
      ASSERT_EQ(demux_.UpdateEventHandler(handlers_.back().get()), EVENT_OK);
    }
  }
  void Remove(size_t index) {
    EXPECT_EQ(demux_.RemoveEventHandler(handlers_[index].get()), EVENT_OK);
  }
  // How many handlers one wait dispatches: the size of the event buffer, when all are ready.
  int DispatchedByOneWait() {
    calls_ = 0;
    demux_.Polling(1000);
    return calls_;
  }

  EventDemultiplexer demux_;
  std::vector<std::unique_ptr<Fd>> fds_;
  std::vector<std::unique_ptr<EventHandler>> handlers_;
  int calls_ = 0;
};

TEST_F(EventBufferTest, DoublesAfterAFullWait) {
  Add(20);
  EXPECT_EQ(DispatchedByOneWait(), 8);
  EXPECT_EQ(DispatchedByOneWait(), 16);
  EXPECT_EQ(DispatchedByOneWait(), 20);
  EXPECT_EQ(DispatchedByOneWait(), 20);
}

TEST_F(EventBufferTest, ShrinksOnRemovalButNeverBelowOne) {
  Add(4);
  Remove(3);  // 3 left, fewer than 8: the buffer becomes 3 / 2 = 1
  EXPECT_EQ(DispatchedByOneWait(), 1);
  EXPECT_EQ(DispatchedByOneWait(), 2);
  EXPECT_EQ(DispatchedByOneWait(), 3);
  Remove(0);  // 2 left, fewer than 4: 1
  Remove(1);  // 1 left: 0 would be half, the floor keeps 1
  Remove(2);  // none left: again the floor
  LogCapture log;
  Add(2);
  EXPECT_EQ(DispatchedByOneWait(), 1);
  EXPECT_EQ(DispatchedByOneWait(), 2);
  EXPECT_FALSE(log.Contains("epoll_wait failed."));
}

// The buffer shrinks only when fewer handlers are left than it holds records.
TEST_F(EventBufferTest, RemovalLeavingAsManyAsTheBufferKeepsIt) {
  Add(20);
  Remove(19);                           // 19 left, not fewer than 8: stays 8 (halving would give 9)
  EXPECT_EQ(DispatchedByOneWait(), 8);  // full: 16 next
  Remove(18);
  Remove(17);                            // 17 left, not fewer than 16
  EXPECT_EQ(DispatchedByOneWait(), 16);  // full: 32 next
  Remove(16);                            // 16 left, fewer than 32: 8
  EXPECT_EQ(DispatchedByOneWait(), 8);   // full: 16 next
  Remove(15);                            // 15 left, fewer than 16: 7
  EXPECT_EQ(DispatchedByOneWait(), 7);
}

TEST_F(EventBufferTest, EmptyWantedSetUnregistersWithoutShrinking) {
  Add(12);
  EXPECT_EQ(DispatchedByOneWait(), 8);  // the buffer grows to 16
  handlers_[0]->DisableAll();
  EXPECT_EQ(demux_.UpdateEventHandler(handlers_[0].get()), EVENT_OK);
  EXPECT_EQ(DispatchedByOneWait(), 11);
}

TEST(EventDemultiplexerTest, CallbacksMayChangeRegistrationsWhileDispatching) {
  EventDemultiplexer demux;
  SocketPair sockets = SocketPair::Make();
  EventHandler handler(sockets.a.Get(), nullptr);
  int writes = 0;
  handler.SetWriteCallback([&] {
    ++writes;
    handler.DisableAll();
    demux.UpdateEventHandler(&handler);
  });
  handler.EnableWrite();
  ASSERT_EQ(demux.UpdateEventHandler(&handler), EVENT_OK);
  demux.Polling(1000);
  demux.Polling(0);
  EXPECT_EQ(writes, 1);
}

}  // namespace
}  // namespace ZELT
