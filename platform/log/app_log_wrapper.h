// SPDX-License-Identifier: Apache-2.0
/// \file app_log_wrapper.h
///
/// The application framework's log wrapper. Ability code logs with APP_LOGI and
/// APP_LOGE, which check the level first (nothing is formatted when it is not
/// wanted) and prefix the message with the brief source file name, the calling
/// operation and the source line:
///
///     APP_LOGI("VarnelDataAbility <<<<Insert>>>>");
///     // [varnel_data_ability.cpp(Insert):66] VarnelDataAbility <<<<Insert>>>>
#ifndef ZELT_PLATFORM_APP_LOG_WRAPPER_H
#define ZELT_PLATFORM_APP_LOG_WRAPPER_H

#include <string>

#include "log/tarn_log.h"
#include "platform_export.h"

namespace ZELT {
namespace AppExecFwk {

/// The wrapper's levels; the abilities log at INFO and ERROR.
enum class AppLogLevel { DEBUG = 0, INFO = 1, WARN = 2, ERROR = 3, FATAL = 4 };

/// The level gate and file-name shortening behind APP_LOGI and APP_LOGE.
class PLATFORM_EXPORT AppLogWrapper {
 public:
  /// Whether lines of this level are wanted now (the log service's threshold).
  static bool JudgeLevel(const AppLogLevel& level);
  /// The part of a source path after its last '/'; the path itself when it has none.
  static std::string GetBriefFileName(const char* path);
};

namespace {
[[maybe_unused]] constexpr TarnviewDFX::TarnLogLabel APP_LOG_LABEL = {3, 0xD002200,
                                                                      "varnelAbility"};
}  // namespace

}  // namespace AppExecFwk
}  // namespace ZELT

/// Logs fmt under the ability label with the source-position prefix when level is wanted.
#define ZELT_APP_LOG(level, Fn, fmt, ...)                                                \
  do {                                                                                   \
    if (::ZELT::AppExecFwk::AppLogWrapper::JudgeLevel(level)) {                          \
      const std::string zeltBriefName =                                                  \
          ::ZELT::AppExecFwk::AppLogWrapper::GetBriefFileName(__FILE__);                 \
      (void)::ZELT::TarnviewDFX::TarnLog::Fn(                                            \
          ::ZELT::AppExecFwk::APP_LOG_LABEL, "[%{public}s(%{public}s):%{public}d] " fmt, \
          zeltBriefName.c_str(), __FUNCTION__, __LINE__, ##__VA_ARGS__);                 \
    }                                                                                    \
  } while (0)

/// Logs an info line of ability code (see ZELT_APP_LOG).
#define APP_LOGI(fmt, ...) \
  ZELT_APP_LOG(::ZELT::AppExecFwk::AppLogLevel::INFO, Info, fmt, ##__VA_ARGS__)
/// Logs an error line of ability code (see ZELT_APP_LOG).
#define APP_LOGE(fmt, ...) \
  ZELT_APP_LOG(::ZELT::AppExecFwk::AppLogLevel::ERROR, Error, fmt, ##__VA_ARGS__)

#endif  // ZELT_PLATFORM_APP_LOG_WRAPPER_H
