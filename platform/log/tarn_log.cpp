// SPDX-License-Identifier: Apache-2.0
// The log service stand-in's sinks and levels: the threshold (from TARNLOG_LEVEL or
// set), the stderr writer, and the sink for tests. Formatting and the privacy rules
// are in tarn_log_format.cpp.

#include "log/tarn_log.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <new>

namespace ZELT {
namespace TarnviewDFX {
namespace {

std::atomic<int> g_level{-1};
std::atomic<bool> g_stderrEnabled{true};
// The installed sink and the calls of it in progress, so that SetSink can wait for
// the calls of the sink it replaces: its owner frees what it uses once SetSink returns.
// Held by plain pointer, counted under g_sinkMutex: the count says when it can go.
struct InstalledSink {
  explicit InstalledSink(TarnLogSink function) : fn(std::move(function)) {}
  const TarnLogSink fn;
  int calls = 0;         // under g_sinkMutex
  bool retired = false;  // replaced while its own thread was inside it: the last call frees it
};
std::mutex g_sinkMutex;
std::condition_variable g_sinkIdle;  // a call of a sink has ended
InstalledSink* g_sink = nullptr;
// Whether g_sink is set, readable without the mutex: a line below the threshold with no
// sink installed is then dropped without taking it (debug lines on hot paths).
std::atomic<bool> g_sinkSet{false};
// The sink this thread is inside and how deeply (a sink may log, or replace itself):
// SetSink never waits for its own thread's calls.
thread_local const InstalledSink* t_callingSink = nullptr;
thread_local int t_callingDepth = 0;

// Ends a call counted in sink->calls, freeing a sink that was replaced meanwhile.
void EndSinkCall(InstalledSink* sink) {
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    last = --sink->calls == 0 && sink->retired;
  }
  g_sinkIdle.notify_all();
  if (last) {
    delete sink;
  }
}

// Calls the sink, counted as in progress for SetSink; a sink that throws loses its
// line, never the caller's result.
void CallSink(InstalledSink* sink, TarnLogLevel level, const TarnLogLabel& label,
              const std::string& text) {
  const InstalledSink* const outerSink = t_callingSink;
  const int outerDepth = t_callingDepth;
  if (outerSink != sink) {
    t_callingSink = sink;
    t_callingDepth = 0;
  }
  ++t_callingDepth;
  try {
    sink->fn(level, label, text);
  } catch (...) {
  }
  t_callingSink = outerSink;
  t_callingDepth = outerDepth;
  EndSinkCall(sink);
}

constexpr TarnLogLabel SERVICE_LABEL = {3, 0xD001000, "tarnlog"};

// The threshold TARNLOG_LEVEL names; info when it is unset or names no level, in
// which case `rejected` is set so that the caller can say so once.
TarnLogLevel LevelFromEnvironment(bool& rejected) {
  TarnLogLevel level = TarnLogLevel::INFO;
  const char* env = std::getenv("TARNLOG_LEVEL");
  rejected = env != nullptr && !TarnLog::ParseLevel(env, level);
  return level;
}

char LevelLetter(TarnLogLevel level) {
  switch (level) {
    case TarnLogLevel::DEBUG:
      return 'D';
    case TarnLogLevel::INFO:
      return 'I';
    case TarnLogLevel::WARN:
      return 'W';
    case TarnLogLevel::ERROR:
      return 'E';
  }
  return '?';
}

}  // namespace

namespace {
void WriteStderrLine(TarnLogLevel level, const TarnLogLabel& label, const std::string& text);
}  // namespace

int TarnLog::Print(TarnLogLevel level, const TarnLogLabel& label, const char* fmt,
                   va_list args) noexcept {
  bool toStderr = false;
  try {  // the first call reads the threshold from the environment, which may allocate
    toStderr = g_stderrEnabled.load(std::memory_order_relaxed) &&
               static_cast<int>(level) >= static_cast<int>(GetLevel());
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (!toStderr && !g_sinkSet.load()) {
    return 0;  // nobody would see the line
  }
  InstalledSink* sink = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    sink = g_sink;
    if (sink != nullptr) {
      ++sink->calls;
    }
  }
  if (sink == nullptr && !toStderr) {
    return 0;  // nobody would see the line: it is not even formatted
  }
  // Formatting allocates. Out of memory, or a line longer than a string can hold (a huge
  // width on a 32-bit target), loses the line and never escapes into the caller, which is
  // often reporting a failure of its own.
  std::string text;
  try {
    text = Format(fmt, args);
  } catch (const std::exception&) {
    if (sink != nullptr) {
      EndSinkCall(sink);
    }
    return -1;
  }
  if (sink != nullptr) {
    CallSink(sink, level, label, text);
  }
  if (!toStderr) {
    return 0;
  }
  try {
    WriteStderrLine(level, label, text);
  } catch (const std::exception&) {
    return -1;
  }
  return 0;
}

namespace {

// The stderr form of a line: time, pid, tid, level, domain and tag, then the text.
void WriteStderrLine(TarnLogLevel level, const TarnLogLabel& label, const std::string& text) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tmv;
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &tmv);
  char head[128];
  int n = std::snprintf(
      head, sizeof(head), "%02d-%02d %02d:%02d:%02d.%03ld %5d %5ld %c %05X/%s: ", tmv.tm_mon + 1,
      tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, static_cast<long>(tv.tv_usec / 1000),
      static_cast<int>(getpid()), static_cast<long>(syscall(SYS_gettid)), LevelLetter(level),
      static_cast<unsigned>(label.domain), label.tag ? label.tag : "");
  std::string line;
  line.reserve(static_cast<size_t>(n > 0 ? n : 0) + text.size() + 1);
  if (n > 0) {
    line.append(head,
                static_cast<size_t>(n) < sizeof(head) ? static_cast<size_t>(n) : sizeof(head) - 1);
  }
  line += text;
  line.push_back('\n');
  // One write per line so that lines of several threads never interleave.
  ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

}  // namespace

#define ZELT_TARN_LOG_LEVEL_FN(Name, Level)                                     \
  int TarnLog::Name(const TarnLogLabel& label, const char* fmt, ...) noexcept { \
    va_list args;                                                               \
    va_start(args, fmt);                                                        \
    int r = Print(TarnLogLevel::Level, label, fmt, args);                       \
    va_end(args);                                                               \
    return r;                                                                   \
  }
ZELT_TARN_LOG_LEVEL_FN(Debug, DEBUG)
ZELT_TARN_LOG_LEVEL_FN(Info, INFO)
ZELT_TARN_LOG_LEVEL_FN(Warn, WARN)
ZELT_TARN_LOG_LEVEL_FN(Error, ERROR)
#undef ZELT_TARN_LOG_LEVEL_FN

TarnLogLevel TarnLog::GetLevel() {
  int level = g_level.load(std::memory_order_acquire);
  if (level < 0) {
    bool rejected = false;
    int fromEnv = static_cast<int>(LevelFromEnvironment(rejected));
    int expected = -1;
    // Only the thread that stores the level reports a bad setting, so it is said once.
    const bool stored =
        g_level.compare_exchange_strong(expected, fromEnv, std::memory_order_acq_rel);
    level = g_level.load(std::memory_order_acquire);
    if (stored && rejected) {
      Warn(SERVICE_LABEL,
           "TARNLOG_LEVEL '%{public}s' is not a log level (debug, info, warn or error); using info",
           std::getenv("TARNLOG_LEVEL"));
    }
  }
  return static_cast<TarnLogLevel>(level);
}

void TarnLog::SetLevel(TarnLogLevel level) {
  g_level.store(static_cast<int>(level), std::memory_order_release);
}

bool TarnLog::ParseLevel(const std::string& text, TarnLogLevel& level) {
  if (text == "debug") {
    level = TarnLogLevel::DEBUG;
  } else if (text == "info") {
    level = TarnLogLevel::INFO;
  } else if (text == "warn") {
    level = TarnLogLevel::WARN;
  } else if (text == "error") {
    level = TarnLogLevel::ERROR;
  } else {
    return false;
  }
  return true;
}

TarnLogSink TarnLog::SetSink(TarnLogSink sink) {
  InstalledSink* next = sink ? new InstalledSink(std::move(sink)) : nullptr;
  std::unique_lock<std::mutex> lock(g_sinkMutex);
  InstalledSink* const previous = g_sink;
  g_sink = next;
  g_sinkSet.store(next != nullptr);
  if (previous == nullptr) {
    return TarnLogSink();
  }
  const int ownCalls = t_callingSink == previous ? t_callingDepth : 0;
  g_sinkIdle.wait(lock, [&] { return previous->calls <= ownCalls; });
  TarnLogSink function = previous->fn;
  if (previous->calls == 0) {
    lock.unlock();
    delete previous;
  } else {
    previous->retired = true;  // this thread is still inside it
  }
  return function;
}

void TarnLog::SetStderrEnabled(bool enabled) {
  g_stderrEnabled.store(enabled, std::memory_order_relaxed);
}

}  // namespace TarnviewDFX
}  // namespace ZELT
