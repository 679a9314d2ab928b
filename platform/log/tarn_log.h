// SPDX-License-Identifier: Apache-2.0
/// \file tarn_log.h
///
/// The platform log service. Every line carries a label (type, domain, tag) and a
/// level. Formats are printf-like, and each conversion names its privacy between
/// "%" and the conversion letters:
///
///     static const TarnviewDFX::TarnLogLabel LABEL = {3, 0xD003D00, "utils_base"};
///     TarnviewDFX::TarnLog::Error(LABEL, "%{public}s: open %{private}s failed", __func__, path);
///
/// Public arguments are shown; private ones print as "<private>". A conversion with
/// no marker is treated as private. Control characters in a shown argument print as
/// escapes ("\n", "\x1b"), and so do the C1 controls, the line and paragraph
/// separators and bytes that are no UTF-8 ("\xc2\x85", "\xff"), so one call is always
/// one line. Lines go to stderr when
/// their level reaches the threshold from TARNLOG_LEVEL (debug|info|warn|error,
/// default info; any other value gives info and one warning line); a sink
/// installed with SetSink receives every line whatever the threshold, which is how
/// tests read the log. A malformed format or a null string never crashes: the rest
/// of the format is shown as it stands and a null string prints "(null)".
#ifndef ZELT_PLATFORM_TARN_LOG_H
#define ZELT_PLATFORM_TARN_LOG_H

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>

#include "platform_export.h"

namespace ZELT {
namespace TarnviewDFX {

/// What every line is labelled with; each source file keeps its own constant copy.
struct TarnLogLabel {
  /// The log type (the library's labels use 3).
  int type;
  /// The domain, such as 0xD003D00 for the utility library.
  uint32_t domain;
  /// The tag, such as "utils_base".
  const char* tag;
};

/// The levels of the service, lowest first.
enum class TarnLogLevel { DEBUG = 3, INFO = 4, WARN = 5, ERROR = 6 };

/// Receives each line: its level, its label and the formatted text (no header).
using TarnLogSink =
    std::function<void(TarnLogLevel level, const TarnLogLabel& label, const std::string& text)>;

/// The log service: one static function per level, the stderr threshold and the sink.
class PLATFORM_EXPORT TarnLog {
 public:
  ///@{
  /// Never throw: 0 once the line is sent; -1 when memory ran out and the line is lost.
  /// A line that neither the sink nor stderr would take is not formatted at all.
  static int Debug(const TarnLogLabel& label, const char* fmt, ...) noexcept;
  static int Info(const TarnLogLabel& label, const char* fmt, ...) noexcept;
  static int Warn(const TarnLogLabel& label, const char* fmt, ...) noexcept;
  static int Error(const TarnLogLabel& label, const char* fmt, ...) noexcept;
  ///@}
  /// The same for a level given as a value and arguments as a va_list.
  static int Print(TarnLogLevel level, const TarnLogLabel& label, const char* fmt,
                   va_list args) noexcept;

  /// Formats like the service does, without sending anything.
  static std::string Format(const char* fmt, va_list args);
  /// text with its control characters written as escapes, as shown arguments are.
  static std::string Escape(const std::string& text);

  /// The stderr threshold. Read from TARNLOG_LEVEL at first use; SetLevel overrides it.
  static TarnLogLevel GetLevel();
  /// Sets the stderr threshold, whatever TARNLOG_LEVEL says.
  static void SetLevel(TarnLogLevel level);
  /// Parses "debug", "info", "warn" or "error"; false for anything else.
  static bool ParseLevel(const std::string& text, TarnLogLevel& level);

  /// Installs a sink (an empty function removes it) and returns the previous one,
  /// once calls of the previous one on other threads have ended, so that what it
  /// uses may be freed then. A sink must not wait for a thread that is replacing it.
  static TarnLogSink SetSink(TarnLogSink sink);
  /// Whether lines also go to stderr (on by default).
  static void SetStderrEnabled(bool enabled);
};

}  // namespace TarnviewDFX
}  // namespace ZELT

#endif  // ZELT_PLATFORM_TARN_LOG_H
