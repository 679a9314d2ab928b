// SPDX-License-Identifier: Apache-2.0
/// \file rdb_store_config.h
///
/// RdbStoreConfig says which database to open and how:
///
///     RdbStoreConfig config(dir + "/insert_test.db");             // a file, read-write
///     RdbStoreConfig memory("scratch", StorageMode::MODE_MEMORY);  // a private in-memory db
///
/// journalMode ("DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL", "OFF") and syncMode
/// ("OFF", "NORMAL", "FULL", "EXTRA") are applied to a writable store when given,
/// case-insensitively; an empty string keeps SQLite's default, any other value fails
/// the open with E_NOT_SUPPORTED. This store has no encryption: a non-empty encryptKey
/// fails the open with E_NOT_SUPPORTED rather than writing the data in clear.
/// databaseFileType and databaseFileSecurityLevel are kept and reported but change
/// nothing.
#ifndef ZELT_PLATFORM_RDB_STORE_CONFIG_H
#define ZELT_PLATFORM_RDB_STORE_CONFIG_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform_export.h"

namespace ZELT {
namespace NativeRdb {

/// Where a store lives: in memory (101) or in a file (102).
enum class StorageMode { MODE_MEMORY = 101, MODE_DISK = 102 };

/// Which database to open, and how.
class PLATFORM_EXPORT RdbStoreConfig {
 public:
  /// A file store at path (or a private memory store), read-write unless readOnly; see the file
  /// comment for the other settings.
  RdbStoreConfig(const std::string& path, StorageMode storageMode = StorageMode::MODE_DISK,
                 bool readOnly = false,
                 const std::vector<uint8_t>& encryptKey = std::vector<uint8_t>(),
                 const std::string& journalMode = "", const std::string& syncMode = "",
                 const std::string& databaseFileType = "",
                 const std::string& databaseFileSecurityLevel = "");

  ///@{
  /// The settings as given at construction.
  const std::string& GetPath() const { return path_; }
  StorageMode GetStorageMode() const { return storageMode_; }
  bool IsReadOnly() const { return readOnly_; }
  bool IsMemoryRdb() const { return storageMode_ == StorageMode::MODE_MEMORY; }
  const std::vector<uint8_t>& GetEncryptKey() const { return encryptKey_; }
  const std::string& GetJournalMode() const { return journalMode_; }
  const std::string& GetSyncMode() const { return syncMode_; }
  const std::string& GetDatabaseFileType() const { return databaseFileType_; }
  const std::string& GetDatabaseFileSecurityLevel() const { return databaseFileSecurityLevel_; }
  ///@}

 private:
  std::string path_;
  StorageMode storageMode_;
  bool readOnly_;
  std::vector<uint8_t> encryptKey_;
  std::string journalMode_;
  std::string syncMode_;
  std::string databaseFileType_;
  std::string databaseFileSecurityLevel_;
};

}  // namespace NativeRdb
}  // namespace ZELT

#endif  // ZELT_PLATFORM_RDB_STORE_CONFIG_H
