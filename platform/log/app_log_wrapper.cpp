// SPDX-License-Identifier: Apache-2.0
#include "log/app_log_wrapper.h"

#include <cstring>

namespace ZELT {
namespace AppExecFwk {

// Translates the wrapper's level to the log service's and passes it at or above the current
// threshold; a separate helper shortens source paths.
bool AppLogWrapper::JudgeLevel(const AppLogLevel& level) {
  using TarnviewDFX::TarnLogLevel;
  TarnLogLevel wanted;
  switch (level) {
    case AppLogLevel::DEBUG:
      wanted = TarnLogLevel::DEBUG;
      break;
    case AppLogLevel::INFO:
      wanted = TarnLogLevel::INFO;
      break;
    case AppLogLevel::WARN:
      wanted = TarnLogLevel::WARN;
      break;
    // ERROR, FATAL and any out-of-range value land here, so FATAL is gated exactly like ERROR.
    default:
      wanted = TarnLogLevel::ERROR;
      break;
  }
  return static_cast<int>(wanted) >= static_cast<int>(TarnviewDFX::TarnLog::GetLevel());
}

std::string AppLogWrapper::GetBriefFileName(const char* path) {
  if (path == nullptr) {
    return std::string();
  }
  const char* slash = std::strrchr(path, '/');
  // Starts one past the last slash: "a/b.cpp" gives "b.cpp", and "a/" gives "".
  return std::string(slash != nullptr ? slash + 1 : path);
}

}  // namespace AppExecFwk
}  // namespace ZELT
