// SPDX-License-Identifier: Apache-2.0
// rdb_store_config.cpp
#include "rdb/rdb_store_config.h"

namespace ZELT {
namespace NativeRdb {

// Copies each setting into the config unchecked, so the caller's strings and key buffer need not
// outlive the call. Construction accepts an empty path or a journal mode such as "fast";
// RdbHelper::GetRdbStore rejects them later, before it opens a disk database.
RdbStoreConfig::RdbStoreConfig(const std::string& path, StorageMode storageMode, bool readOnly,
                               const std::vector<uint8_t>& encryptKey,
                               const std::string& journalMode, const std::string& syncMode,
                               const std::string& databaseFileType,
                               const std::string& databaseFileSecurityLevel)
    : path_(path),
      storageMode_(storageMode),
      readOnly_(readOnly),
      encryptKey_(encryptKey),
      journalMode_(journalMode),
      syncMode_(syncMode),
      databaseFileType_(databaseFileType),
      databaseFileSecurityLevel_(databaseFileSecurityLevel) {}

}  // namespace NativeRdb
}  // namespace ZELT
