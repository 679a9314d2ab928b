// SPDX-License-Identifier: Apache-2.0
/// \file rdb_store.h
///
/// RdbStore is an open relational database, made by RdbHelper::GetRdbStore. It runs
/// SQL with bound values only: table and column names are quoted as identifiers and
/// every value goes through a bound parameter, never pasted into the SQL text.
///
///     int64_t rowId = 0;
///     store->ExecuteStatement("CREATE TABLE IF NOT EXISTS test (id INTEGER PRIMARY KEY, name TEXT)");
///     store->Replace(rowId, "test", row);
///     auto rows = store->QueryStatement("SELECT * FROM test WHERE name = ?", {"zhangsan"});
///
/// One store may be used from several threads at once: each call holds the store's
/// lock for its whole statement. Result sets are copies, independent of the store.
#ifndef ZELT_PLATFORM_RDB_STORE_H
#define ZELT_PLATFORM_RDB_STORE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform_export.h"
#include "rdb/abs_shared_result_set.h"
#include "rdb/rdb_errno.h"
#include "rdb/value_object.h"
#include "rdb/values_bucket.h"

namespace ZELT {
namespace NativeRdb {

/// An open relational database.
class PLATFORM_EXPORT RdbStore {
 public:
  virtual ~RdbStore() = default;

  /// INSERT OR REPLACE of one row into table: a row with the same primary key (or
  /// unique value) is replaced. outRowId gets the row's rowid on success. An empty
  /// bucket is E_EMPTY_VALUES_BUCKET; an empty table or column name, or one holding a
  /// NUL byte, is E_INVALID_IDENTIFIER; any other name is quoted, so it can only ever
  /// name a table or column.
  virtual int Replace(int64_t& outRowId, const std::string& table,
                      const ValuesBucket& initialValues) = 0;

  /// Runs one query (SELECT, or another statement that returns rows without writing)
  /// with each parameter bound in order to an element of selectionArgs as text.
  /// Null on any failure: SQL that does not prepare, more than one statement, a
  /// statement that writes or returns no columns, or an argument count different
  /// from the statement's parameter count.
  virtual std::unique_ptr<AbsSharedResultSet> QueryStatement(
      const std::string& sql, const std::vector<std::string>& selectionArgs) = 0;

  /// Runs one statement that returns no rows, with bindArgs bound in order. E_OK on
  /// success; E_INVALID_STATEMENT for more than one statement or one that would
  /// return rows; E_INVALID_BIND_ARGS for a wrong argument count.
  virtual int ExecuteStatement(const std::string& sql,
                               const std::vector<ValueObject>& bindArgs = {}) = 0;

  ///@{
  /// The version kept in the database (0 for a database never given one).
  virtual int GetVersion(int& version) = 0;
  virtual int SetVersion(int version) = 0;
  ///@}

  ///@{
  /// The path the store was opened with (":memory:"-style paths too).
  virtual std::string GetPath() const = 0;
  virtual bool IsReadOnly() const = 0;
  virtual bool IsMemoryRdb() const = 0;
  ///@}

  ///@{
  /// A transaction on the store's one connection. While it is open, other threads'
  /// calls still run (the lock is per call), inside the same transaction.
  virtual int BeginTransaction() = 0;
  virtual int Commit() = 0;
  virtual int RollBack() = 0;
  ///@}
};

}  // namespace NativeRdb
}  // namespace ZELT

#endif  // ZELT_PLATFORM_RDB_STORE_H
