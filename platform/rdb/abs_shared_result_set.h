// SPDX-License-Identifier: Apache-2.0
/// \file abs_shared_result_set.h
///
/// An AbsSharedResultSet holds the rows a query returned, copied out of the database
/// when the query ran, so it stays valid after the store is closed or changed. It has
/// a current row that starts before the first row:
///
///     std::unique_ptr<AbsSharedResultSet> rows = store->QueryStatement(sql, args);
///     for (int rc = rows->GoToFirstRow(); rc == E_OK; rc = rows->GoToNextRow()) {
///       std::string name;
///       rows->GetString(1, name);
///     }
///
/// Every call returns E_OK or an error code and writes its output only on success: a
/// bad column index is E_INVALID_COLUMN_INDEX, no current row is E_ROW_OUT_OF_RANGE,
/// a cell of another type is E_INVALID_OBJECT_TYPE, any call after Close() is
/// E_RESULT_SET_CLOSED. A moving call that fails leaves the position before the first
/// row (moving back) or after the last (moving on). Cells keep the type SQLite gave
/// them; GetDouble also reads an integer cell. Not safe for concurrent use: give each
/// thread its own result set.
#ifndef ZELT_PLATFORM_RDB_ABS_SHARED_RESULT_SET_H
#define ZELT_PLATFORM_RDB_ABS_SHARED_RESULT_SET_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform_export.h"
#include "rdb/rdb_errno.h"
#include "rdb/value_object.h"

namespace ZELT {
namespace NativeRdb {

/// The type of a cell.
enum class ColumnType { TYPE_NULL, TYPE_INTEGER, TYPE_FLOAT, TYPE_STRING, TYPE_BLOB };

/// The rows a query returned, with a current row.
class PLATFORM_EXPORT AbsSharedResultSet {
 public:
  /// One row: a cell per column, in column order. Cells hold null, int64_t, double,
  /// string or blob values (never bool: SQLite stores those as integers).
  using Row = std::vector<ValueObject>;

  /// An empty set with no column.
  AbsSharedResultSet() = default;
  /// Rows whose cell count differs from the column count are dropped.
  AbsSharedResultSet(std::vector<std::string> columnNames, std::vector<Row> rows);
  virtual ~AbsSharedResultSet() = default;

  /// The column names, in order.
  int GetAllColumnNames(std::vector<std::string>& columnNames);
  /// The number of columns.
  int GetColumnCount(int& count);
  /// The name of the column at columnIndex.
  int GetColumnName(int columnIndex, std::string& columnName);
  /// The first column of that name (case-insensitive for ASCII letters, as SQL is).
  int GetColumnIndex(const std::string& columnName, int& columnIndex);
  /// The number of rows.
  int GetRowCount(int& count);
  /// -1 before the first row, the row count after the last.
  int GetRowIndex(int& position);

  ///@{
  /// Moves to the first, last, next or previous row; E_ROW_OUT_OF_RANGE when there is none.
  int GoToFirstRow();
  int GoToLastRow();
  int GoToNextRow();
  int GoToPreviousRow();
  ///@}
  /// Moves to row position (0-based).
  int GoToRow(int position);
  /// Moves by offset rows from the current one.
  int GoTo(int offset);

  int IsStarted(bool& result);  ///< moved off the position before the first row
  int IsEnded(bool& result);    ///< after the last row (true for an empty set)
  ///@{
  /// Whether the current row is the first, or the last.
  int IsAtFirstRow(bool& result);
  int IsAtLastRow(bool& result);
  ///@}

  int GetInt(int columnIndex, int& value);  ///< E_VALUE_OUT_OF_RANGE beyond int
  ///@{
  /// The cell of the current row at columnIndex, read as that type.
  int GetLong(int columnIndex, int64_t& value);
  int GetDouble(int columnIndex, double& value);
  int GetString(int columnIndex, std::string& value);
  int GetBlob(int columnIndex, std::vector<uint8_t>& value);
  ///@}
  /// Whether the cell is null.
  int IsColumnNull(int columnIndex, bool& isNull);
  /// The type of the cell.
  int GetColumnType(int columnIndex, ColumnType& columnType);

  ///@{
  /// Releases the rows; every later call but IsClosed() gives E_RESULT_SET_CLOSED.
  int Close();
  bool IsClosed() const { return closed_; }
  ///@}

 private:
  /// The cell at columnIndex of the current row, or an error code in rc.
  const ValueObject* CellAt(int columnIndex, int& rc) const;
  int MoveTo(int64_t position);
  int RowCount() const { return static_cast<int>(rows_.size()); }

  std::vector<std::string> columnNames_;
  std::vector<Row> rows_;
  int rowPos_ = -1;
  bool closed_ = false;
};

}  // namespace NativeRdb
}  // namespace ZELT

#endif  // ZELT_PLATFORM_RDB_ABS_SHARED_RESULT_SET_H
