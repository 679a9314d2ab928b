// SPDX-License-Identifier: Apache-2.0
// rdb_log.h (private to the relational store)
//
// The store's log label and macros. Messages start with the operation's name, and
// paths and SQL are private: "GetRdbStore: cannot open <private>: unable to open ...".
#ifndef ZELT_PLATFORM_RDB_LOG_H
#define ZELT_PLATFORM_RDB_LOG_H

#include "log/tarn_log.h"

namespace ZELT {
namespace NativeRdb {
namespace internal {

constexpr TarnviewDFX::TarnLogLabel RDB_LOG_LABEL = {3, 0xD001100, "zelt_platform"};

}  // namespace internal
}  // namespace NativeRdb
}  // namespace ZELT

#define RDB_LOGI(fmt, ...)                                                                  \
  (void)::ZELT::TarnviewDFX::TarnLog::Info(::ZELT::NativeRdb::internal::RDB_LOG_LABEL, fmt, \
                                           ##__VA_ARGS__)
#define RDB_LOGW(fmt, ...)                                                                  \
  (void)::ZELT::TarnviewDFX::TarnLog::Warn(::ZELT::NativeRdb::internal::RDB_LOG_LABEL, fmt, \
                                           ##__VA_ARGS__)
#define RDB_LOGE(fmt, ...)                                                                   \
  (void)::ZELT::TarnviewDFX::TarnLog::Error(::ZELT::NativeRdb::internal::RDB_LOG_LABEL, fmt, \
                                            ##__VA_ARGS__)

#endif  // ZELT_PLATFORM_RDB_LOG_H
