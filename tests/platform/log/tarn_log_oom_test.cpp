// SPDX-License-Identifier: Apache-2.0
// The log service when memory runs out: a log call never throws (its callers are often
// reporting a failure of their own), the line is lost and the call says so with -1, and
// the sink stays usable and replaceable. This program replaces the global operator new
// (failing_allocator.h), so it runs on its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "failing_allocator.h"
#include "log/tarn_log.h"
#include "log_capture.h"

namespace {

// While it lives, every allocation of the calling thread fails.
struct FailAllocations {
  FailAllocations() { t_allocationsLeft = 0; }
  ~FailAllocations() { t_allocationsLeft = -1; }
};

}  // namespace

namespace ZELT {
namespace {

using TarnviewDFX::TarnLog;
using TarnviewDFX::TarnLogLabel;
using TarnviewDFX::TarnLogLevel;

constexpr TarnLogLabel LABEL = {3, 0xD003D00, "oom_test"};

// A long argument, so that formatting cannot fit in any inline string buffer.
const char* const LONG_TEXT = "a text long enough that formatting it must allocate memory";

TEST(TarnLogOutOfMemoryTest, ALineThatCannotBeFormattedIsLostNotThrown) {
  test::LogCapture log;
  int result = 0;
  {
    FailAllocations failing;
    EXPECT_NO_THROW(result = TarnLog::Error(LABEL, "%{public}s", LONG_TEXT));
  }
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(log.Texts().empty());
  // The sink is still counted correctly: it takes the next line and can be replaced
  // (the capture's destructor would wait for ever on a call left counted).
  EXPECT_EQ(TarnLog::Error(LABEL, "%{public}s", "after"), 0);
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"after"});
}

TEST(TarnLogOutOfMemoryTest, AStderrLineThatCannotBeMadeIsLostNotThrown) {
  const TarnLogLevel saved = TarnLog::GetLevel();
  TarnLog::SetLevel(TarnLogLevel::ERROR);
  int result = 0;
  {
    FailAllocations failing;
    EXPECT_NO_THROW(result = TarnLog::Error(LABEL, "%{public}s", LONG_TEXT));
  }
  TarnLog::SetLevel(saved);
  EXPECT_EQ(result, -1);
}

}  // namespace
}  // namespace ZELT
