// SPDX-License-Identifier: Apache-2.0
/// \file values_bucket.h
///
/// A ValuesBucket is one row to write: a map from column name to value. Putting a
/// column twice keeps the last value.
///
///     ValuesBucket row;
///     row.PutInt("id", 1);
///     row.PutString("name", "zhangsan");
///     row.PutBlob("blobType", {0x01, 0x02, 0x03});
///     store->Replace(rowId, "test", row);
///
/// Column names are kept as given; the store validates and quotes them when it writes.
#ifndef ZELT_PLATFORM_RDB_VALUES_BUCKET_H
#define ZELT_PLATFORM_RDB_VALUES_BUCKET_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform_export.h"
#include "rdb/value_object.h"

namespace ZELT {
namespace NativeRdb {

/// One row to write: column name to value.
class PLATFORM_EXPORT ValuesBucket {
 public:
  ///@{
  /// An empty row, or one holding values.
  ValuesBucket() = default;
  explicit ValuesBucket(std::map<std::string, ValueObject> values);
  ///@}

  ///@{
  /// Sets the column to the value (replacing an earlier one).
  void PutInt(const std::string& columnName, int value);
  void PutLong(const std::string& columnName, int64_t value);
  void PutDouble(const std::string& columnName, double value);
  void PutBool(const std::string& columnName, bool value);
  void PutString(const std::string& columnName, const std::string& value);
  void PutBlob(const std::string& columnName, const std::vector<uint8_t>& value);
  void PutNull(const std::string& columnName);
  void Put(const std::string& columnName, const ValueObject& value);
  ///@}

  /// Removes the column if present.
  void Delete(const std::string& columnName);
  /// Removes every column.
  void Clear();

  /// The number of columns.
  int Size() const;
  /// Whether the row has no column.
  bool IsEmpty() const;
  /// Whether the column is set.
  bool HasColumn(const std::string& columnName) const;
  /// Copies the column's value into value; false (value untouched) when it is absent.
  bool GetObject(const std::string& columnName, ValueObject& value) const;
  /// Columns in name order.
  const std::map<std::string, ValueObject>& GetAll() const { return values_; }

 private:
  std::map<std::string, ValueObject> values_;
};

}  // namespace NativeRdb
}  // namespace ZELT

#endif  // ZELT_PLATFORM_RDB_VALUES_BUCKET_H
