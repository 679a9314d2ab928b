// log_capture.h
//
// Captures the log lines written while it lives, for tests that assert exact
// messages:
//
//   LogCapture log;
//   parcel.WriteBuffer(nullptr, 4);
//   EXPECT_TRUE(log.Contains("WriteBuffer: invalid data"));
//
// Thread-safe: lines written on any thread are kept in order of arrival.
#ifndef ZELT_TESTS_LOG_CAPTURE_H
#define ZELT_TESTS_LOG_CAPTURE_H

#include <algorithm>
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
  LogCapture() {
    previous_ = TarnviewDFX::TarnLog::SetSink([this](TarnviewDFX::TarnLogLevel level,
                                                     const TarnviewDFX::TarnLogLabel& label,
                                                     const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back({level, label.type, label.domain, label.tag ? label.tag : "", text});
    });
  }
  ~LogCapture() { TarnviewDFX::TarnLog::SetSink(previous_); }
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
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
  TarnviewDFX::TarnLogSink previous_;
};

}  // namespace test
}  // namespace ZELT

#endif  // ZELT_TESTS_LOG_CAPTURE_H
