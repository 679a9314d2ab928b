// SPDX-License-Identifier: Apache-2.0
// utils_log.h (internal)
//
// The utility library's log calls. Each source file that includes this header gets
// its own constant copy of the utility label, as every logging file should.
//
//   UTILS_LOGE("%{public}s: bad size %{public}zu", __func__, size);
#ifndef ZELT_BASE_INTERNAL_UTILS_LOG_H
#define ZELT_BASE_INTERNAL_UTILS_LOG_H

#include "log/tarn_log.h"

namespace ZELT {
namespace {
[[maybe_unused]] constexpr TarnviewDFX::TarnLogLabel UTILS_LABEL = {3, 0xD003D00, "utils_base"};
}  // namespace
}  // namespace ZELT

#define UTILS_LOGD(...) (void)::ZELT::TarnviewDFX::TarnLog::Debug(::ZELT::UTILS_LABEL, __VA_ARGS__)
#define UTILS_LOGI(...) (void)::ZELT::TarnviewDFX::TarnLog::Info(::ZELT::UTILS_LABEL, __VA_ARGS__)
#define UTILS_LOGW(...) (void)::ZELT::TarnviewDFX::TarnLog::Warn(::ZELT::UTILS_LABEL, __VA_ARGS__)
#define UTILS_LOGE(...) (void)::ZELT::TarnviewDFX::TarnLog::Error(::ZELT::UTILS_LABEL, __VA_ARGS__)

#endif  // ZELT_BASE_INTERNAL_UTILS_LOG_H
