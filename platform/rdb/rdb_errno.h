// SPDX-License-Identifier: Apache-2.0
/// \file rdb_errno.h
///
/// Result codes of the relational store. Every store operation returns E_OK (0) on
/// success or one of the negative codes below; nothing throws.
///
///     int64_t rowId = 0;
///     if (store->Replace(rowId, "test", values) != NativeRdb::E_OK) { ... }
#ifndef ZELT_PLATFORM_RDB_ERRNO_H
#define ZELT_PLATFORM_RDB_ERRNO_H

namespace ZELT {
namespace NativeRdb {

/// Success.
constexpr int E_OK = 0;
/// A failure with no more specific code.
constexpr int E_ERROR = -1;
/// A table or column name that cannot be used (empty, or holding a NUL byte).
constexpr int E_INVALID_IDENTIFIER = -2;
/// A write given an empty ValuesBucket.
constexpr int E_EMPTY_VALUES_BUCKET = -3;
/// SQLite refused the statement or failed to run it (see the log for its message).
constexpr int E_SQLITE_ERROR = -4;
/// A column index outside 0..columnCount-1.
constexpr int E_INVALID_COLUMN_INDEX = -5;
/// The value, or the cell, holds another type than the getter reads.
constexpr int E_INVALID_OBJECT_TYPE = -6;
/// No current row: before the first, after the last, or an index outside the rows.
constexpr int E_ROW_OUT_OF_RANGE = -7;
/// The result set has been closed.
constexpr int E_RESULT_SET_CLOSED = -8;
/// A database version below 1.
constexpr int E_INVALID_VERSION = -9;
/// An empty path for a disk store, or a path that cannot be opened or created.
constexpr int E_INVALID_PATH = -10;
/// The file exists but is not a database (or is damaged).
constexpr int E_NOT_A_DATABASE = -11;
/// A write to a store opened read-only, or a read-only open that would need a write.
constexpr int E_READ_ONLY = -12;
/// The SQL is not exactly one statement of the kind the call runs (a query for
/// QueryStatement, a statement that returns no rows for ExecuteStatement).
constexpr int E_INVALID_STATEMENT = -13;
/// The number of bound arguments differs from the statement's parameters.
constexpr int E_INVALID_BIND_ARGS = -14;
/// The database is locked by another connection and stayed locked.
constexpr int E_SQLITE_BUSY = -15;
/// A constraint (NOT NULL, UNIQUE, CHECK, ...) refused the write.
constexpr int E_SQLITE_CONSTRAINT = -16;
/// A value that does not fit the requested type (an integer beyond the range of int).
constexpr int E_VALUE_OUT_OF_RANGE = -17;
/// A configuration this store cannot honour (an encryption key, an unknown journal
/// or synchronous mode).
constexpr int E_NOT_SUPPORTED = -18;

}  // namespace NativeRdb
}  // namespace ZELT

#endif  // ZELT_PLATFORM_RDB_ERRNO_H
