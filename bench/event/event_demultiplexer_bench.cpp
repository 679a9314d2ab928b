// Round trips through the demultiplexer against the same loop written directly on epoll, in
// interleaved rounds. 1,000 socket pairs are registered for reading; one writer sends a byte
// into the next pair, one wait (Polling, or epoll_wait) dispatches the read callback, which
// reads the byte and answers it, and the writer reads the answer. Items per second are round
// trips per second.
#include <benchmark/benchmark.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "bench_rounds.h"
#include "event/event_demultiplexer.h"

namespace {

constexpr int PAIRS = 1000;
constexpr int ROUNDS = 5;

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
void RoundTrips(benchmark::State& state, const Pairs& pairs, Wait wait, const char* metric,
                int round) {
  char c = 'x';
  size_t i = 0;
  auto t0 = std::chrono::steady_clock::now();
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
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  bench::Record(metric, round, static_cast<double>(state.iterations()) / seconds);
  state.SetItemsProcessed(state.iterations());
}

void Ours(benchmark::State& state, int round) {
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
  RoundTrips(
      state, pairs, [&] { demux.Polling(-1); }, "ours", round);
  for (auto& h : handlers) {
    demux.RemoveEventHandler(h.get());
  }
}

// The hand-written loop: the record's user data names the handler, as in the demultiplexer.
struct BareHandler {
  int fd;
  void (*onRead)(int);
};

void Bare(benchmark::State& state, int round) {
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
  RoundTrips(
      state, pairs,
      [&] {
        int n = epoll_wait(ep, events, 8, -1);
        for (int k = 0; k < n; ++k) {
          auto* h = static_cast<BareHandler*>(events[k].data.ptr);
          if ((events[k].events & (EPOLLIN | EPOLLPRI)) != 0) {
            h->onRead(h->fd);
          }
        }
      },
      "bare", round);
  close(ep);
}

}  // namespace

int main(int argc, char** argv) {
  std::thread([] {}).join();
  benchmark::Initialize(&argc, argv);
  bench::AddRounds(ROUNDS,
                   {{"BM_DemuxRoundTrip/ours", Ours}, {"BM_DemuxRoundTrip/bare_epoll", Bare}},
                   [](benchmark::internal::Benchmark* b) { b->UseRealTime()->MinTime(0.5); });
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nSummary (medians over interleaved rounds)\n");
  bench::PrintMedian("round trips/s, demultiplexer", "ours", "/s");
  bench::PrintMedian("round trips/s, bare epoll", "bare", "/s");
  bench::PrintRatio("time per round trip ours / bare (bare/ours rate)", "bare", "ours");
  return 0;
}
