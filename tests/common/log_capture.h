// SPDX-License-Identifier: Apache-2.0
// log_capture.h
//
// Captures the log lines written while it lives, for tests that assert exact
// messages:
//
//   LogCapture log;
//   parcel.WriteBuffer(nullptr, 4);
//   EXPECT_TRUE(log.Contains("WriteBuffer: invalid data"));
//
// While it lives, the service's threshold is the level it was given (info by
// default), whatever TARNLOG_LEVEL holds: ability lines are gated by the threshold
// before any sink sees them, so a test that reads them sets the level it needs.
// OnLine runs a check on the writing thread as each line arrives, to observe state
// at the moment of the line.
//
// Thread-safe: lines written on any thread are kept in order of arrival.
#ifndef ZELT_TESTS_LOG_CAPTURE_H
#define ZELT_TESTS_LOG_CAPTURE_H

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "log/tarn_log.h"

namespace ZELT {
namespace test {

struct LogLine {
  TarnviewDFX::TarnLogLevel level;
  int type;
  uint32_t domain;
  std::string tag;
  std::string text;
};

class LogCapture {
 public:
  explicit LogCapture(TarnviewDFX::TarnLogLevel threshold = TarnviewDFX::TarnLogLevel::INFO)
      : previousLevel_(TarnviewDFX::TarnLog::GetLevel()) {
    TarnviewDFX::TarnLog::SetLevel(threshold);
    previous_ = TarnviewDFX::TarnLog::SetSink([this](TarnviewDFX::TarnLogLevel level,
                                                     const TarnviewDFX::TarnLogLabel& label,
                                                     const std::string& text) {
      const LogLine line{level, label.type, label.domain, label.tag ? label.tag : "", text};
      std::function<void(const LogLine&)> check;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
        check = onLine_;
      }
      if (check) {
        check(line);  // outside the lock, so that it may read the capture
      }
    });
  }
  ~LogCapture() {
    TarnviewDFX::TarnLog::SetSink(previous_);
    TarnviewDFX::TarnLog::SetLevel(previousLevel_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Texts only, in order.
  std::vector<std::string> Texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> texts;
    texts.reserve(lines_.size());
    for (const auto& l : lines_) {
      texts.push_back(l.text);
    }
    return texts;
  }
  bool Contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const LogLine& l) { return l.text == text; });
  }
  size_t Count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(),
                                             [&](const LogLine& l) { return l.text == text; }));
  }
  // Runs check for every later line, on the thread that writes it.
  void OnLine(std::function<void(const LogLine&)> check) {
    std::lock_guard<std::mutex> lock(mutex_);
    onLine_ = std::move(check);
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
  std::function<void(const LogLine&)> onLine_;
  TarnviewDFX::TarnLogSink previous_;
  const TarnviewDFX::TarnLogLevel previousLevel_;
};

}  // namespace test
}  // namespace ZELT

#endif  // ZELT_TESTS_LOG_CAPTURE_H
