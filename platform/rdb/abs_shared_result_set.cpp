// SPDX-License-Identifier: Apache-2.0
// abs_shared_result_set.cpp
#include "rdb/abs_shared_result_set.h"

#include <cctype>
#include <limits>
#include <utility>

namespace ZELT {
namespace NativeRdb {
namespace {

// Differing lengths fail before any byte is read, which keeps b[i] in range in the loop.
// GetColumnIndex uses this to match names, so "Name" finds a column called "NAME".
bool EqualsIgnoreAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    // std::tolower is defined only for unsigned char values and EOF; a plain char may be negative
    // for bytes from 0x80 up, hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Establishes the invariant CellAt relies on: a stored row has exactly one cell per column.
AbsSharedResultSet::AbsSharedResultSet(std::vector<std::string> columnNames, std::vector<Row> rows)
    : columnNames_(std::move(columnNames)) {
  rows_.reserve(rows.size());
  for (auto& row : rows) {
    // Compares with the member, because the columnNames parameter has already been moved from.
    // With three columns, a two-cell row is skipped and the rows after it take indexes one lower.
    if (row.size() == columnNames_.size()) {
      rows_.push_back(std::move(row));
    }
  }
}

int AbsSharedResultSet::GetAllColumnNames(std::vector<std::string>& columnNames) {
  if (closed_) {
    return E_RESULT_SET_CLOSED;
  }
  columnNames = columnNames_;
  return E_OK;
}

int AbsSharedResultSet::GetColumnCount(int& count) {
  if (closed_) {
    return E_RESULT_SET_CLOSED;
  }
  count = static_cast<int>(columnNames_.size());
  return E_OK;
}

int AbsSharedResultSet::GetColumnName(int columnIndex, std::string& columnName) {
  if (closed_) {
    return E_RESULT_SET_CLOSED;
  }
  if (columnIndex < 0 || static_cast<size_t>(columnIndex) >= columnNames_.size()) {
    return E_INVALID_COLUMN_INDEX;
  }
  columnName = columnNames_[static_cast<size_t>(columnIndex)];
  return E_OK;
}

// Scans from the left, so of two columns whose names differ only in case the lower index wins.
// columnIndex is left untouched when nothing matches.
int AbsSharedResultSet::GetColumnIndex(const std::string& columnName, int& columnIndex) {
  if (closed_) {
    return E_RESULT_SET_CLOSED;
  }
  for (size_t i = 0; i < columnNames_.size(); ++i) {
    if (EqualsIgnoreAsciiCase(columnNames_[i], columnName)) {
      columnIndex = static_cast<int>(i);
      return E_OK;
    }
  }
  return E_INVALID_COLUMN_INDEX;
}

int AbsSharedResultSet::GetRowCount(int& count) {
  if (closed_) {
    return E_RESULT_SET_CLOSED;
  }
  count = RowCount();
  return E_OK;
}

int AbsSharedResultSet::GetRowIndex(int& position) {
  if (closed_) {
    return E_RESULT_SET_CLOSED;
  }
  position = rowPos_;
  return E_OK;
}

// position may lie anywhere (offsets are added in 64 bits); out of range it parks
// the cursor just before the first row or just after the last.
int AbsSharedResultSet::MoveTo(int64_t position) {
  if (closed_) {
    return E_RESULT_SET_CLOSED;
  }
  // Parking at exactly -1, however far below zero the target was, lets the next GoToNextRow() land
  // on row 0.
  if (position < 0) {
    rowPos_ = -1;
    return E_ROW_OUT_OF_RANGE;
  }
  // With 5 rows, a target of 7 parks at 5, and GoToPreviousRow() then returns to row 4. In an
  // empty set a target of 0 already ends up here.
  if (position >= RowCount()) {
    rowPos_ = RowCount();
    return E_ROW_OUT_OF_RANGE;
  }
  rowPos_ = static_cast<int>(position);
  return E_OK;
}

int AbsSharedResultSet::GoToFirstRow() { return MoveTo(0); }
// After Close() the rows are gone, so this takes the MoveTo(0) branch, which reports
// E_RESULT_SET_CLOSED.
int AbsSharedResultSet::GoToLastRow() {
  // An empty set has no last row; parking after the end keeps IsEnded() true.
  return RowCount() == 0 ? MoveTo(0) : MoveTo(RowCount() - 1);
}
int AbsSharedResultSet::GoToNextRow() { return MoveTo(static_cast<int64_t>(rowPos_) + 1); }
int AbsSharedResultSet::GoToPreviousRow() { return MoveTo(static_cast<int64_t>(rowPos_) - 1); }
int AbsSharedResultSet::GoToRow(int position) { return MoveTo(position); }
// Widening before the addition avoids int overflow: from row 3, an offset of 2147483647 gives
// 2147483650 and parks after the end. An offset of 0 fails while the cursor is parked, since no
// row is current.
int AbsSharedResultSet::GoTo(int offset) { return MoveTo(static_cast<int64_t>(rowPos_) + offset); }

int AbsSharedResultSet::IsStarted(bool& result) {
  if (closed_) {
    return E_RESULT_SET_CLOSED;
  }
  result = rowPos_ != -1;
  return E_OK;
}

int AbsSharedResultSet::IsEnded(bool& result) {
  if (closed_) {
    return E_RESULT_SET_CLOSED;
  }
  result = RowCount() == 0 || rowPos_ >= RowCount();
  return E_OK;
}

int AbsSharedResultSet::IsAtFirstRow(bool& result) {
  if (closed_) {
    return E_RESULT_SET_CLOSED;
  }
  // The count check matters because an empty set parks its cursor at 0 after a move forward, which
  // would otherwise pass for the first row.
  result = RowCount() != 0 && rowPos_ == 0;
  return E_OK;
}

int AbsSharedResultSet::IsAtLastRow(bool& result) {
  if (closed_) {
    return E_RESULT_SET_CLOSED;
  }
  // In an empty set RowCount() - 1 is -1, the same as the starting position, so the count must be
  // checked first.
  result = RowCount() != 0 && rowPos_ == RowCount() - 1;
  return E_OK;
}

// Common gate for the cell readers below. The column is checked before the row, so a bad index is
// reported even when no row is current. The returned pointer refers into rows_ and must not be
// kept past Close().
const ValueObject* AbsSharedResultSet::CellAt(int columnIndex, int& rc) const {
  if (closed_) {
    rc = E_RESULT_SET_CLOSED;
    return nullptr;
  }
  if (columnIndex < 0 || static_cast<size_t>(columnIndex) >= columnNames_.size()) {
    rc = E_INVALID_COLUMN_INDEX;
    return nullptr;
  }
  if (rowPos_ < 0 || rowPos_ >= RowCount()) {
    rc = E_ROW_OUT_OF_RANGE;
    return nullptr;
  }
  rc = E_OK;
  return &rows_[static_cast<size_t>(rowPos_)][static_cast<size_t>(columnIndex)];
}

// A failure from CellAt is returned before value is touched; otherwise the cell's own conversion
// decides the result code.
int AbsSharedResultSet::GetInt(int columnIndex, int& value) {
  int rc = E_OK;
  const ValueObject* cell = CellAt(columnIndex, rc);
  return cell == nullptr ? rc : cell->GetInt(value);
}

int AbsSharedResultSet::GetLong(int columnIndex, int64_t& value) {
  int rc = E_OK;
  const ValueObject* cell = CellAt(columnIndex, rc);
  return cell == nullptr ? rc : cell->GetLong(value);
}

int AbsSharedResultSet::GetDouble(int columnIndex, double& value) {
  int rc = E_OK;
  const ValueObject* cell = CellAt(columnIndex, rc);
  return cell == nullptr ? rc : cell->GetDouble(value);
}

int AbsSharedResultSet::GetString(int columnIndex, std::string& value) {
  int rc = E_OK;
  const ValueObject* cell = CellAt(columnIndex, rc);
  return cell == nullptr ? rc : cell->GetString(value);
}

int AbsSharedResultSet::GetBlob(int columnIndex, std::vector<uint8_t>& value) {
  int rc = E_OK;
  const ValueObject* cell = CellAt(columnIndex, rc);
  return cell == nullptr ? rc : cell->GetBlob(value);
}

int AbsSharedResultSet::IsColumnNull(int columnIndex, bool& isNull) {
  int rc = E_OK;
  const ValueObject* cell = CellAt(columnIndex, rc);
  if (cell == nullptr) {
    return rc;
  }
  isNull = cell->IsNull();
  return E_OK;
}

int AbsSharedResultSet::GetColumnType(int columnIndex, ColumnType& columnType) {
  int rc = E_OK;
  const ValueObject* cell = CellAt(columnIndex, rc);
  if (cell == nullptr) {
    return rc;
  }
  switch (cell->GetType()) {
    case ValueObjectType::TYPE_NULL:
      columnType = ColumnType::TYPE_NULL;
      break;
    case ValueObjectType::TYPE_INT:
    // Booleans are reported as integers, as ColumnType has no boolean member.
    case ValueObjectType::TYPE_BOOL:
      columnType = ColumnType::TYPE_INTEGER;
      break;
    case ValueObjectType::TYPE_DOUBLE:
      columnType = ColumnType::TYPE_FLOAT;
      break;
    case ValueObjectType::TYPE_STRING:
      columnType = ColumnType::TYPE_STRING;
      break;
    case ValueObjectType::TYPE_BLOB:
      columnType = ColumnType::TYPE_BLOB;
      break;
  }
  return E_OK;
}

int AbsSharedResultSet::Close() {
  if (closed_) {
    return E_RESULT_SET_CLOSED;
  }
  closed_ = true;
  rows_.clear();
  // clear() alone keeps the vector's capacity; this asks for that memory to be given back too.
  rows_.shrink_to_fit();
  columnNames_.clear();
  rowPos_ = -1;
  return E_OK;
}

}  // namespace NativeRdb
}  // namespace ZELT
