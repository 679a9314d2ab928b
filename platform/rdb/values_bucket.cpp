// SPDX-License-Identifier: Apache-2.0
// values_bucket.cpp
#include "rdb/values_bucket.h"

#include <utility>

namespace ZELT {
namespace NativeRdb {

// Collects a row's columns in a map keyed by name, which Replace then walks to build its SQL. The
// setters wrap their argument in a ValueObject and assign it, so a later put also replaces the
// earlier type. Keys compare byte by byte, so "ID" and "id" are separate entries.
ValuesBucket::ValuesBucket(std::map<std::string, ValueObject> values)
    : values_(std::move(values)) {}

void ValuesBucket::PutInt(const std::string& columnName, int value) {
  values_[columnName] = ValueObject(value);
}
void ValuesBucket::PutLong(const std::string& columnName, int64_t value) {
  values_[columnName] = ValueObject(value);
}
void ValuesBucket::PutDouble(const std::string& columnName, double value) {
  values_[columnName] = ValueObject(value);
}
void ValuesBucket::PutBool(const std::string& columnName, bool value) {
  values_[columnName] = ValueObject(value);
}
void ValuesBucket::PutString(const std::string& columnName, const std::string& value) {
  values_[columnName] = ValueObject(value);
}
void ValuesBucket::PutBlob(const std::string& columnName, const std::vector<uint8_t>& value) {
  values_[columnName] = ValueObject(value);
}
// The column stays in the row and is written as NULL, whereas after Delete it is left out and the
// table's default applies.
void ValuesBucket::PutNull(const std::string& columnName) { values_[columnName] = ValueObject(); }
void ValuesBucket::Put(const std::string& columnName, const ValueObject& value) {
  values_[columnName] = value;
}

void ValuesBucket::Delete(const std::string& columnName) { values_.erase(columnName); }
void ValuesBucket::Clear() { values_.clear(); }

int ValuesBucket::Size() const { return static_cast<int>(values_.size()); }
bool ValuesBucket::IsEmpty() const { return values_.empty(); }
// True for a column holding null as well; only presence counts.
bool ValuesBucket::HasColumn(const std::string& columnName) const {
  return values_.count(columnName) != 0;
}

bool ValuesBucket::GetObject(const std::string& columnName, ValueObject& value) const {
  // Uses find so that a lookup does not add the missing column, as operator[] would.
  auto it = values_.find(columnName);
  if (it == values_.end()) {
    return false;
  }
  value = it->second;
  return true;
}

}  // namespace NativeRdb
}  // namespace ZELT
