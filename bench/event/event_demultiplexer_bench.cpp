// SPDX-License-Identifier: Apache-2.0
// Round trips through the demultiplexer against the same loop written directly on epoll, one
// round a run (scripts/bench runs the program once a round). 1,000 socket pairs are registered
// for reading; one writer sends a byte into the next pair, one wait (Polling, or epoll_wait)
// dispatches the read callback, which reads the byte and answers it, and the writer reads the
// answer. An iteration is one round trip, made wholly on the measuring thread, so its CPU time
// is compared; items per second are round trips per second.
#include <benchmark/benchmark.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

#include "event/event_demultiplexer.h"

namespace {

constexpr int PAIRS = 1000;

struct Pairs {
  std::vector<int> loopSide;
  std::vector<int> writerSide;
  Pairs() {
    for (int i = 0; i < PAIRS; ++i) {
      int fds[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
        break;
      }
      loopSide.push_back(fds[0]);
      writerSide.push_back(fds[1]);
    }
  }
  ~Pairs() {
    for (size_t i = 0; i < loopSide.size(); ++i) {
      close(loopSide[i]);
      close(writerSide[i]);
    }
  }
  bool Ok() const { return static_cast<int>(loopSide.size()) == PAIRS; }
};

void Answer(int fd) {
  char c;
  if (read(fd, &c, 1) == 1) {
    (void)!write(fd, &c, 1);
  }
}

// One round trip on pair i: send, one wait and its dispatch, read the answer.
template <typename Wait>
void RoundTrips(benchmark::State& state, const Pairs& pairs, Wait wait) {
  char c = 'x';
  size_t i = 0;
  for (auto _ : state) {
    int peer = pairs.writerSide[i];
    (void)!write(peer, &c, 1);
    wait();
    if (read(peer, &c, 1) != 1) {
      state.SkipWithError("no answer");
      return;
    }
    i = (i + 1) % PAIRS;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DemuxRoundTrip(benchmark::State& state) {
  Pairs pairs;
  if (!pairs.Ok()) {
    state.SkipWithError("socketpair failed");
    return;
  }
  ZELT::Utils::EventDemultiplexer demux;
  std::vector<std::unique_ptr<ZELT::Utils::EventHandler>> handlers;
  for (int fd : pairs.loopSide) {
    handlers.push_back(std::make_unique<ZELT::Utils::EventHandler>(fd, nullptr));
    handlers.back()->SetReadCallback([fd] { Answer(fd); });
    handlers.back()->EnableRead();
    demux.UpdateEventHandler(handlers.back().get());
  }
  RoundTrips(state, pairs, [&] { demux.Polling(-1); });
  for (auto& h : handlers) {
    demux.RemoveEventHandler(h.get());
  }
}

// The hand-written loop: the record's user data names the handler, as in the demultiplexer.
struct BareHandler {
  int fd;
  void (*onRead)(int);
};

void EpollRoundTrip(benchmark::State& state) {
  Pairs pairs;
  if (!pairs.Ok()) {
    state.SkipWithError("socketpair failed");
    return;
  }
  int ep = epoll_create1(EPOLL_CLOEXEC);
  std::vector<BareHandler> handlers(PAIRS);
  for (int i = 0; i < PAIRS; ++i) {
    handlers[static_cast<size_t>(i)] = {pairs.loopSide[static_cast<size_t>(i)], Answer};
    struct epoll_event ev = {};
    ev.events = EPOLLIN | EPOLLPRI;
    ev.data.ptr = &handlers[static_cast<size_t>(i)];
    epoll_ctl(ep, EPOLL_CTL_ADD, handlers[static_cast<size_t>(i)].fd, &ev);
  }
  struct epoll_event events[8];
  RoundTrips(state, pairs, [&] {
    int n = epoll_wait(ep, events, 8, -1);
    for (int k = 0; k < n; ++k) {
      auto* h = static_cast<BareHandler*>(events[k].data.ptr);
      if ((events[k].events & (EPOLLIN | EPOLLPRI)) != 0) {
        h->onRead(h->fd);
      }
    }
  });
  close(ep);
}
BENCHMARK(BM_DemuxRoundTrip);
BENCHMARK(EpollRoundTrip)->Name("BM_DemuxRoundTrip/vs_epoll");

}  // namespace

int main(int argc, char** argv) {
  // libstdc++ skips shared_ptr atomics until a thread exists; the demultiplexer's users have
  // threads, so the baseline runs with that cost too.
  std::thread([] {}).join();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
