// SPDX-License-Identifier: Apache-2.0
/// \file rdb_open_callback.h
///
/// RdbOpenCallback lets the opener of a store create and migrate its schema. Inside
/// RdbHelper::GetRdbStore, within one transaction: OnCreate runs when the database is
/// new (it holds no version yet), OnUpgrade when its version is lower than the one
/// asked for, OnDowngrade when higher; then the new version is stored. OnOpen runs
/// after that transaction. A non-zero result from any of them fails the open: the
/// transaction is rolled back and GetRdbStore returns null with that result as errCode.
///
///     class MyCallback : public RdbOpenCallback {
///       int OnCreate(RdbStore& store) override { return store.ExecuteStatement(CREATE_SQL); }
///       int OnUpgrade(RdbStore&, int, int) override { return 0; }
///     };
///
/// The callback is used only during GetRdbStore; it need not outlive that call, and
/// the store must not be kept from inside it.
#ifndef ZELT_PLATFORM_RDB_OPEN_CALLBACK_H
#define ZELT_PLATFORM_RDB_OPEN_CALLBACK_H

#include <string>

#include "platform_export.h"
#include "rdb/rdb_store.h"

namespace ZELT {
namespace NativeRdb {

/// The schema hooks an opener gives GetRdbStore.
class PLATFORM_EXPORT RdbOpenCallback {
 public:
  virtual ~RdbOpenCallback() = default;

  /// Creates the schema of a new database; 0 on success.
  virtual int OnCreate(RdbStore& store) = 0;
  /// Migrates from a lower stored version; 0 on success.
  virtual int OnUpgrade(RdbStore& store, int currentVersion, int targetVersion) = 0;
  /// Migrates from a higher stored version; the default does nothing and returns 0.
  virtual int OnDowngrade(RdbStore& store, int currentVersion, int targetVersion) {
    (void)store;
    (void)currentVersion;
    (void)targetVersion;
    return 0;
  }
  /// Runs after the open's transaction; the default returns 0.
  virtual int OnOpen(RdbStore& store) {
    (void)store;
    return 0;
  }
  /// Told when the file exists but is not a database (it is left in place).
  virtual int onCorruption(std::string databaseFile) {
    (void)databaseFile;
    return 0;
  }
};

}  // namespace NativeRdb
}  // namespace ZELT

#endif  // ZELT_PLATFORM_RDB_OPEN_CALLBACK_H
