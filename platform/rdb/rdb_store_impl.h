// SPDX-License-Identifier: Apache-2.0
// rdb_store_impl.h (private to the relational store)
//
// The one RdbStore implementation: a single SQLite connection behind a mutex. Every
// public call holds the mutex for its whole statement, from prepare to the last row,
// so sqlite3_errmsg() and last_insert_rowid() always belong to the caller's own
// statement. The open sequence in RdbHelper drives it through its public interface.
#ifndef ZELT_PLATFORM_RDB_STORE_IMPL_H
#define ZELT_PLATFORM_RDB_STORE_IMPL_H

#include <sqlite3.h>

#include <mutex>
#include <string>

#include "rdb/rdb_helper.h"
#include "rdb/rdb_store.h"
#include "rdb/rdb_store_config.h"

namespace ZELT {
namespace NativeRdb {
namespace internal {

class RdbStoreImpl final : public RdbStore {
 public:
  // Takes ownership of db, an open connection.
  RdbStoreImpl(sqlite3* db, const RdbStoreConfig& config);
  ~RdbStoreImpl() override;
  RdbStoreImpl(const RdbStoreImpl&) = delete;
  RdbStoreImpl& operator=(const RdbStoreImpl&) = delete;

  int Replace(int64_t& outRowId, const std::string& table,
              const ValuesBucket& initialValues) override;
  std::unique_ptr<AbsSharedResultSet> QueryStatement(
      const std::string& sql, const std::vector<std::string>& selectionArgs) override;
  int ExecuteStatement(const std::string& sql,
                       const std::vector<ValueObject>& bindArgs = {}) override;
  int GetVersion(int& version) override;
  int SetVersion(int version) override;
  std::string GetPath() const override { return path_; }
  bool IsReadOnly() const override { return readOnly_; }
  bool IsMemoryRdb() const override { return memory_; }
  int BeginTransaction() override;
  int Commit() override;
  int RollBack() override;

  // Runs trusted SQL (built by the store itself from fixed text) and discards any
  // rows it returns; used for PRAGMAs that answer with a row.
  int ExecuteTrusted(const char* caller, const std::string& sql);

  // Whether a transaction is open. SQLite ends one by itself after some failures
  // (a full disk, for one), and then there is nothing left to roll back.
  bool InTransaction();

 private:
  sqlite3* db_;
  std::mutex mutex_;
  const std::string path_;
  const bool readOnly_;
  const bool memory_;
};

// Maps a SQLite result code to the store's error codes.
int MapSqliteError(int sqliteCode);

// The cause of a SQLite failure in words: the system's reason for a file that
// cannot be opened ("permission denied"), "is a symbolic link" for a refused link,
// otherwise SQLite's message ("file is not a database", "database is locked").
std::string CauseOf(sqlite3* db, int sqliteCode);
// A system error number's text as it reads after a path and a colon ("permission denied").
std::string ErrnoCause(int error);

// Keeps a failure as this thread's latest (see RdbHelper::GetLastFailure).
void RecordFailure(int code, const std::string& path, const std::string& cause);
// The same for a failure on an open connection: its file and its cause.
void RecordFailure(sqlite3* db, int sqliteCode);
const RdbFailure& LastFailure();

}  // namespace internal
}  // namespace NativeRdb
}  // namespace ZELT

#endif  // ZELT_PLATFORM_RDB_STORE_IMPL_H
