// SPDX-License-Identifier: Apache-2.0
#include "log/tarn_log.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "log/app_log_wrapper.h"
#include "log_capture.h"

namespace ZELT {
namespace {

using TarnviewDFX::TarnLog;
using TarnviewDFX::TarnLogLevel;

constexpr TarnviewDFX::TarnLogLabel LABEL = {3, 0xD003D00, "utils_base"};

std::string Fmt(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string s = TarnLog::Format(fmt, args);
  va_end(args);
  return s;
}

TEST(TarnLogFormatTest, PublicShownPrivateWithheld) {
  EXPECT_EQ(Fmt("%{public}s: open %{private}s failed", "LoadStringFromFile", "/etc/x"),
            "LoadStringFromFile: open <private> failed");
  EXPECT_EQ(Fmt("%{public}d %{public}u %{public}zu %{public}ld", -7, 7u, static_cast<size_t>(9),
                static_cast<long>(-11)),
            "-7 7 9 -11");
  EXPECT_EQ(Fmt("%{private}d then %{public}s", 5, "x"), "<private> then x");
  EXPECT_EQ(Fmt("no marker %d", 3), "no marker <private>");
  EXPECT_EQ(Fmt("100%% %{public}c", 'z'), "100% z");
  EXPECT_EQ(Fmt("%{public}5.2f|%{public}-4d|%{public}x", 3.14159, 42, 255u), " 3.14|42  |ff");
  // Lengths narrow and widen as printf's do; '*' takes width and precision from the arguments.
  EXPECT_EQ(Fmt("%{public}hhd %{public}hu %{public}jd %{public}td %{public}zx", 300, 65537,
                static_cast<intmax_t>(-3), static_cast<ptrdiff_t>(-4), static_cast<size_t>(255)),
            "44 1 -3 -4 ff");
  EXPECT_EQ(
      Fmt("%{public}*d|%{public}.*f|%{public}Lf", 4, 7, 2, 2.5, static_cast<long double>(1.5)),
      "   7|2.50|1.500000");
  EXPECT_EQ(Fmt("%{public}lld %{public}llu", static_cast<long long>(INT64_MIN),
                static_cast<unsigned long long>(UINT64_MAX)),
            "-9223372036854775808 18446744073709551615");
}

// Each length fetches its own type from the argument list: a wrong width would shift
// every later argument (on 32-bit a 64-bit fetch takes two slots), so each case ends
// with a marker argument that must come out intact.
TEST(TarnLogFormatTest, LengthsFetchTheirOwnArgumentWidth) {
  struct WidthCase {
    std::string got;
    std::string want;
  };
  int object = 0;
  char pointerText[64];
  std::snprintf(pointerText, sizeof(pointerText), "%p", static_cast<void*>(&object));
  const WidthCase cases[] = {
      {Fmt("%{public}hd|%{public}d", static_cast<short>(-2), 11), "-2|11"},
      {Fmt("%{public}hd|%{public}d", 70000, 11), "4464|11"},  // narrowed as printf does
      {Fmt("%{public}zd|%{public}d", static_cast<ssize_t>(-5), 11), "-5|11"},
      {Fmt("%{public}hhu|%{public}d", 257, 11), "1|11"},
      {Fmt("%{public}lu|%{public}d", ULONG_MAX, 11), std::to_string(ULONG_MAX) + "|11"},
      {Fmt("%{public}ju|%{public}d", UINTMAX_MAX, 11), std::to_string(UINTMAX_MAX) + "|11"},
      {Fmt("%{public}tu|%{public}d", static_cast<ptrdiff_t>(PTRDIFF_MAX), 11),
       std::to_string(PTRDIFF_MAX) + "|11"},
      {Fmt("%{public}p|%{public}d", static_cast<void*>(&object), 11),
       std::string(pointerText) + "|11"},
      {Fmt("%{public}zd|%{public}lu|%{public}hd|%{public}s", static_cast<ssize_t>(-1),
           static_cast<unsigned long>(3), static_cast<short>(4), "end"),
       "-1|3|4|end"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got, c.want);
  }
}

// A shown argument can never end the line or start a forged one.
TEST(TarnLogFormatTest, ControlCharactersInArgumentsAreEscaped) {
  EXPECT_EQ(Fmt("bundle %{public}s", "a\n03-01 00:00:00.000 1 1 E 01100/x: forged"),
            "bundle a\\n03-01 00:00:00.000 1 1 E 01100/x: forged");
  EXPECT_EQ(Fmt("%{public}s|%{public}c|%{public}c", "\x1b[31mred\r\t\x7f", '\n', '\0'),
            "\\x1b[31mred\\r\\t\\x7f|\\n|\\x00");
  // Printable text, UTF-8 included, and the format's own text are left as they are.
  EXPECT_EQ(Fmt("%{public}s \\ %{public}s", "caf\xc3\xa9 a\\b", "x"), "caf\xc3\xa9 a\\b \\ x");

  test::LogCapture log;
  TarnLog::Error(LABEL, "name %{public}s", "x\ny");
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].text, "name x\\ny");
}

// Outside ASCII, what a reader may still take for a line break or a terminal command
// is escaped too: the C1 controls (NEL, CSI), the line and paragraph separators, and
// bytes that are no UTF-8 (a cut sequence, an overlong newline). Other UTF-8 stays.
TEST(TarnLogFormatTest, LineBreaksAndBrokenUtf8OutsideAsciiAreEscaped) {
  struct Case {
    const char* arg;
    const char* shown;
  };
  const Case cases[] = {
      {"a\xc2\x85"
       "b",
       "a\\xc2\\x85b"},  // NEL, U+0085
      {"\xc2\x9b"
       "31m",
       "\\xc2\\x9b31m"},  // CSI, U+009B
      {"x\xe2\x80\xa8y\xe2\x80\xa9", "x\\xe2\\x80\\xa8y\\xe2\\x80\\xa9"},
      {"\x9b[31m", "\\x9b[31m"},  // a lone byte, CSI in 8-bit terminals
      {"\x85", "\\x85"},
      {"caf\xc3", "caf\\xc3"},  // cut at the end of the argument
      {"\xe2\x80", "\\xe2\\x80"},
      {"\xc0\x8a", "\\xc0\\x8a"},                    // an overlong newline
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // above U+10FFFF
      {"\xff\xfe", "\\xff\\xfe"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0"},
      {"\xe2\x80\xa7\xe2\x80\xaa", "\xe2\x80\xa7\xe2\x80\xaa"},  // beside the separators
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Fmt("%{public}s", c.arg), c.shown) << c.shown;
    EXPECT_EQ(TarnLog::Escape(c.arg), c.shown) << c.shown;
  }
  // Two arguments never join into one character.
  EXPECT_EQ(Fmt("%{public}s%{public}s", "\xc2", "\x85"), "\\xc2\\x85");
}

TEST(TarnLogFormatTest, MalformedAndNullNeverCrash) {
  EXPECT_EQ(Fmt("%{public}s", static_cast<const char*>(nullptr)), "(null)");
  EXPECT_EQ(Fmt("tail %"), "tail %");
  EXPECT_EQ(Fmt("open %{public", "x"), "open %{public");
  EXPECT_EQ(Fmt("bad %{public}q rest %{public}s", "unused"), "bad %{public}q rest %{public}s");
  EXPECT_EQ(Fmt("count %n"), "count %n");  // %n is refused, nothing is written
  EXPECT_EQ(Fmt(nullptr), "");
  std::string longText(2000, 'a');
  EXPECT_EQ(Fmt("%{public}s", longText.c_str()), longText);
}

TEST(TarnLogSinkTest, ReceivesLevelLabelAndTextWhateverTheThreshold) {
  test::LogCapture log(TarnLogLevel::ERROR);
  TarnLog::Debug(LABEL, "%{public}s: dbg", "A");
  TarnLog::Error(LABEL, "%{public}s: err %{public}d", "B", 2);
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, TarnLogLevel::DEBUG);
  EXPECT_EQ(lines[0].text, "A: dbg");
  EXPECT_EQ(lines[1].level, TarnLogLevel::ERROR);
  EXPECT_EQ(lines[1].domain, 0xD003D00u);
  EXPECT_EQ(lines[1].tag, "utils_base");
  EXPECT_EQ(lines[1].text, "B: err 2");
}

// With no sink installed, stderr alone decides: a line at or above the threshold is written
// there, one below it is not.
TEST(TarnLogStderrTest, WithoutASinkTheThresholdAloneDecides) {
  const TarnLogLevel savedLevel = TarnLog::GetLevel();
  TarnLog::SetLevel(TarnLogLevel::WARN);
  // A file of no path: the test needs no writable directory.
  const int file = memfd_create("tarnlog_stderr", 0);
  ASSERT_GE(file, 0);
  std::fflush(stderr);
  const int savedStderr = dup(STDERR_FILENO);
  ASSERT_GE(savedStderr, 0);
  ASSERT_EQ(dup2(file, STDERR_FILENO), STDERR_FILENO);
  const int below = TarnLog::Info(LABEL, "%{public}s", "below the threshold");
  const int at = TarnLog::Warn(LABEL, "%{public}s", "at the threshold");
  const int above = TarnLog::Error(LABEL, "%{public}s", "above the threshold");
  dup2(savedStderr, STDERR_FILENO);
  close(savedStderr);
  TarnLog::SetLevel(savedLevel);
  std::string written;
  char chunk[512];
  ssize_t n = 0;
  lseek(file, 0, SEEK_SET);
  while ((n = read(file, chunk, sizeof(chunk))) > 0) {
    written.append(chunk, static_cast<size_t>(n));
  }
  close(file);
  EXPECT_EQ(below, 0);
  EXPECT_EQ(at, 0);
  EXPECT_EQ(above, 0);
  EXPECT_EQ(written.find("below the threshold"), std::string::npos) << written;
  EXPECT_NE(written.find(" W D003D00/utils_base: at the threshold\n"), std::string::npos)
      << written;
  EXPECT_NE(written.find(" E D003D00/utils_base: above the threshold\n"), std::string::npos)
      << written;
}

// A line longer than a string can hold (a quarter of the address space on 32-bit targets)
// is lost with -1, like one that finds no memory, and never ends the program; the sink's
// count of calls in progress is given back, so removing the sink does not wait for ever.
TEST(TarnLogSinkTest, LineLongerThanAStringCanHoldIsLost) {
  constexpr size_t kWidth = size_t{1} << 30;
  if (std::string().max_size() > kWidth) {
    GTEST_SKIP() << "a string holds a line of " << kWidth << " bytes here";
  }
  test::LogCapture log(TarnLogLevel::ERROR);
  EXPECT_EQ(TarnLog::Error(LABEL, "%{public}*d", static_cast<int>(kWidth), 7), -1);
  EXPECT_EQ(TarnLog::Error(LABEL, "%{public}s: after", "A"), 0);
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "A: after");
}

// Whoever removes a sink then frees what it uses (a capture, a trace writer): once
// SetSink has returned, the sink it replaced is no longer running on any thread.
TEST(TarnLogSinkTest, ReplacedSinkHasFinishedWhenSetSinkReturns) {
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false;
  bool release = false;
  std::atomic<bool> finished{false};
  const TarnviewDFX::TarnLogSink previous =
      TarnLog::SetSink([&](TarnLogLevel, const TarnviewDFX::TarnLogLabel&, const std::string&) {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
        finished = true;
      });
  std::thread writer([] { TarnLog::Info(LABEL, "held in the sink"); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
  }
  std::atomic<bool> returned{false};
  std::atomic<bool> finishedAtReturn{false};
  std::thread remover([&] {
    TarnLog::SetSink(previous);
    finishedAtReturn = finished.load();
    returned = true;
  });
  // Give a SetSink that does not wait every chance to return while the sink is held.
  for (int i = 0; i < 100 && !returned; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  cv.notify_all();
  writer.join();
  remover.join();
  EXPECT_TRUE(finishedAtReturn);

  // A sink may replace itself from inside its own call without waiting for itself.
  std::atomic<int> calls{0};
  TarnLog::SetSink([&](TarnLogLevel, const TarnviewDFX::TarnLogLabel&, const std::string&) {
    ++calls;
    TarnLog::SetSink(previous);
  });
  TarnLog::Info(LABEL, "replaces itself");
  TarnLog::Info(LABEL, "goes to the previous sink");
  EXPECT_EQ(calls.load(), 1);
}

TEST(TarnLogLevelTest, ParseAndJudge) {
  TarnLogLevel level = TarnLogLevel::INFO;
  EXPECT_TRUE(TarnLog::ParseLevel("warn", level));
  EXPECT_EQ(level, TarnLogLevel::WARN);
  EXPECT_FALSE(TarnLog::ParseLevel("loud", level));
  EXPECT_EQ(level, TarnLogLevel::WARN);

  TarnLog::SetLevel(TarnLogLevel::WARN);
  EXPECT_FALSE(AppExecFwk::AppLogWrapper::JudgeLevel(AppExecFwk::AppLogLevel::INFO));
  EXPECT_TRUE(AppExecFwk::AppLogWrapper::JudgeLevel(AppExecFwk::AppLogLevel::ERROR));
  TarnLog::SetLevel(TarnLogLevel::INFO);
  EXPECT_TRUE(AppExecFwk::AppLogWrapper::JudgeLevel(AppExecFwk::AppLogLevel::INFO));
}

TEST(AppLogWrapperTest, PrefixCarriesBriefFileOperationAndLine) {
  EXPECT_EQ(AppExecFwk::AppLogWrapper::GetBriefFileName("/a/b/varnel_page_ability.cpp"),
            "varnel_page_ability.cpp");
  EXPECT_EQ(AppExecFwk::AppLogWrapper::GetBriefFileName("plain.cpp"), "plain.cpp");
  EXPECT_EQ(AppExecFwk::AppLogWrapper::GetBriefFileName(nullptr), "");

  test::LogCapture log;
  const int line = __LINE__ + 1;
  APP_LOGI("value %{public}d", 5);
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].tag, "varnelAbility");
  EXPECT_EQ(lines[0].domain, 0xD002200u);
  EXPECT_EQ(lines[0].text, "[tarn_log_test.cpp(TestBody):" + std::to_string(line) + "] value 5");

  TarnLog::SetLevel(TarnLogLevel::ERROR);
  log.Clear();
  APP_LOGI("withheld");
  APP_LOGE("shown");
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].level, TarnLogLevel::ERROR);
  TarnLog::SetLevel(TarnLogLevel::INFO);
}

}  // namespace
}  // namespace ZELT
