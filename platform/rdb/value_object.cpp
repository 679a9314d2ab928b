// SPDX-License-Identifier: Apache-2.0
// value_object.cpp
#include "rdb/value_object.h"

#include <limits>
#include <utility>

namespace ZELT {
namespace NativeRdb {

// Holds one value in a std::variant and reads it back through typed getters. The constructor picks
// the alternative, GetType derives the type from its index, and each getter tests for the
// alternatives it accepts, writing its output only on a match.
ValueObject::ValueObject() = default;
ValueObject::ValueObject(double value) : value_(value) {}
ValueObject::ValueObject(bool value) : value_(value) {}
ValueObject::ValueObject(const std::string& value) : value_(value) {}
ValueObject::ValueObject(std::string&& value) : value_(std::move(value)) {}
// Without this overload a string literal would become a bool, since pointer to bool is a built-in
// conversion and wins over std::string.
ValueObject::ValueObject(const char* value) {
  if (value != nullptr) {
    value_ = std::string(value);
  }
}
ValueObject::ValueObject(const std::vector<uint8_t>& blob) : value_(blob) {}
ValueObject::ValueObject(std::vector<uint8_t>&& blob) : value_(std::move(blob)) {}

ValueObjectType ValueObject::GetType() const {
  // Text is alternative 3 and TYPE_STRING is 3; a new alternative must take the same place in both
  // lists.
  return static_cast<ValueObjectType>(value_.index());
}

int ValueObject::GetLong(int64_t& value) const {
  if (const auto* v = std::get_if<int64_t>(&value_)) {
    value = *v;
    return E_OK;
  }
  if (const auto* b = std::get_if<bool>(&value_)) {
    value = *b ? 1 : 0;
    return E_OK;
  }
  return E_INVALID_OBJECT_TYPE;
}

int ValueObject::GetInt(int& value) const {
  int64_t wide = 0;
  int rc = GetLong(wide);
  if (rc != E_OK) {
    return rc;
  }
  // 2147483648 is one above the largest 32-bit int, so there it is refused, not wrapped, and value
  // stays untouched.
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
    return E_VALUE_OUT_OF_RANGE;
  }
  value = static_cast<int>(wide);
  return E_OK;
}

int ValueObject::GetDouble(double& value) const {
  if (const auto* d = std::get_if<double>(&value_)) {
    value = *d;
    return E_OK;
  }
  if (const auto* v = std::get_if<int64_t>(&value_)) {
    // Integers beyond 2^53 may be rounded: 9007199254740993 reads as 9007199254740992.
    value = static_cast<double>(*v);
    return E_OK;
  }
  return E_INVALID_OBJECT_TYPE;
}

int ValueObject::GetBool(bool& value) const {
  if (const auto* b = std::get_if<bool>(&value_)) {
    value = *b;
    return E_OK;
  }
  if (const auto* v = std::get_if<int64_t>(&value_)) {
    value = *v != 0;
    return E_OK;
  }
  return E_INVALID_OBJECT_TYPE;
}

int ValueObject::GetString(std::string& value) const {
  if (const auto* s = std::get_if<std::string>(&value_)) {
    value = *s;
    return E_OK;
  }
  return E_INVALID_OBJECT_TYPE;
}

int ValueObject::GetBlob(std::vector<uint8_t>& value) const {
  if (const auto* b = std::get_if<std::vector<uint8_t>>(&value_)) {
    value = *b;
    return E_OK;
  }
  return E_INVALID_OBJECT_TYPE;
}

}  // namespace NativeRdb
}  // namespace ZELT
