// SPDX-License-Identifier: Apache-2.0
/// \file rdb_helper.h
///
/// RdbHelper opens relational stores; including this header gives the whole store
/// interface (values, buckets, predicates, result sets, the store, its config and
/// its open callback).
///
///     MyOpenCallback callback;
///     int errCode = E_OK;
///     std::shared_ptr<RdbStore> store =
///         RdbHelper::GetRdbStore(RdbStoreConfig(path), 1, callback, errCode);
///     if (store == nullptr) { ... errCode says why ... }
///
/// GetRdbStore opens the database file, creating it (not its directory) when it is
/// missing, readable and writable by its owner only (0600), or a private in-memory
/// database for StorageMode::MODE_MEMORY. A symbolic link as the file itself is
/// refused (E_INVALID_PATH), so a store never writes where a link points; links in
/// the directories above it are followed. It then runs
/// the callback as rdb_open_callback.h describes and stores version in the database.
/// It sets errCode on every call: E_OK with a store, otherwise the failure and null,
/// never a crash: a version below 1 (E_INVALID_VERSION), a missing directory or an
/// unopenable path (E_INVALID_PATH), a file that is not a database (E_NOT_A_DATABASE,
/// after the callback's onCorruption; the file is left alone), a read-only open of a
/// missing file or of one whose version differs (E_READ_ONLY / E_INVALID_PATH), an
/// unsupported config (E_NOT_SUPPORTED), or a callback's non-zero result.
/// Each call opens its own connection; the store closes it when the last owner lets go.
///
/// When a call fails, GetLastFailure tells the caller's thread why, in words a user
/// can act on:
///
///     RdbHelper::ClearLastFailure();
///     if (store->QueryStatement(sql, args) == nullptr) {
///       RdbFailure why = RdbHelper::GetLastFailure();  // why.path + ": " + why.cause
///     }
#ifndef ZELT_PLATFORM_RDB_HELPER_H
#define ZELT_PLATFORM_RDB_HELPER_H

#include <memory>
#include <string>

#include "platform_export.h"
#include "rdb/abs_shared_result_set.h"
#include "rdb/data_ability_predicates.h"
#include "rdb/rdb_errno.h"
#include "rdb/rdb_open_callback.h"
#include "rdb/rdb_store.h"
#include "rdb/rdb_store_config.h"
#include "rdb/value_object.h"
#include "rdb/values_bucket.h"

namespace ZELT {
namespace NativeRdb {

/// Why a store call failed: its code, the database file (empty for a memory store or
/// a failure before any file was named) and the cause, such as "file is not a
/// database", "database or disk is full", "database is locked", "permission denied"
/// or "is a symbolic link".
struct RdbFailure {
  /// The result code of the failed call.
  int code = E_OK;
  /// The database file, or empty.
  std::string path;
  /// What went wrong, in words a user can act on.
  std::string cause;
};

/// Opens and removes stores, and tells why a store call failed.
class PLATFORM_EXPORT RdbHelper {
 public:
  /// Opens (creating when new) the store config names at version, running openCallback's hooks;
  /// null on failure, with the reason in errCode.
  static std::shared_ptr<RdbStore> GetRdbStore(const RdbStoreConfig& config, int version,
                                               RdbOpenCallback& openCallback, int& errCode);
  /// Removes the database file and its journal, WAL and shared-memory side files.
  /// E_OK when none of them remains (also when there was nothing to remove),
  /// E_INVALID_PATH for an empty path, E_ERROR when a file could not be removed.
  static int DeleteRdbStore(const std::string& path);

  ///@{
  /// The latest failure of a store call (an open, or any operation of a store) on
  /// the calling thread; code E_OK when none happened since ClearLastFailure.
  static RdbFailure GetLastFailure();
  static void ClearLastFailure();
  ///@}
};

}  // namespace NativeRdb
}  // namespace ZELT

#endif  // ZELT_PLATFORM_RDB_HELPER_H
