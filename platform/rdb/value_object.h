// SPDX-License-Identifier: Apache-2.0
/// \file value_object.h
///
/// A ValueObject is one typed value bound into, or read out of, the relational store:
/// null, a 64-bit integer, a double, a text string, a blob or a bool.
///
///     ValueObject v(int64_t{42});
///     int64_t n = 0;
///     if (v.GetLong(n) == E_OK) { ... }          // n == 42
///     std::string s;
///     v.GetString(s);                             // E_INVALID_OBJECT_TYPE, s untouched
///
/// Getters write their output only on success. An integer reads as a double too, and a
/// bool reads as an integer (0 or 1); every other mismatch is E_INVALID_OBJECT_TYPE.
#ifndef ZELT_PLATFORM_RDB_VALUE_OBJECT_H
#define ZELT_PLATFORM_RDB_VALUE_OBJECT_H

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform_export.h"
#include "rdb/rdb_errno.h"

namespace ZELT {
namespace NativeRdb {

/// The type a ValueObject holds.
enum class ValueObjectType {
  TYPE_NULL = 0,
  TYPE_INT,
  TYPE_DOUBLE,
  TYPE_STRING,
  TYPE_BOOL,
  TYPE_BLOB,
};

/// One typed value of the store.
class PLATFORM_EXPORT ValueObject {
 public:
  ValueObject();  ///< null
  /// Any integer type but bool and char is stored as int64_t; on 32-bit targets this
  /// keeps int, long and int64_t arguments unambiguous. An unsigned value above
  /// INT64_MAX wraps, as a cast to int64_t does.
  template <typename T,
            typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, bool>::value &&
                                        !std::is_same<T, char>::value,
                                    int>::type = 0>
  ValueObject(T value)  // NOLINT(google-explicit-constructor): values convert implicitly.
      : value_(static_cast<int64_t>(value)) {}
  ///@{
  /// A double, bool, text or blob value.
  ValueObject(double value);                      // NOLINT(google-explicit-constructor)
  ValueObject(bool value);                        // NOLINT(google-explicit-constructor)
  ValueObject(const std::string& value);          // NOLINT(google-explicit-constructor)
  ValueObject(std::string&& value);               // NOLINT(google-explicit-constructor)
  ValueObject(const char* value);                 // NOLINT: null pointer gives a null value
  ValueObject(const std::vector<uint8_t>& blob);  // NOLINT(google-explicit-constructor)
  ValueObject(std::vector<uint8_t>&& blob);       // NOLINT(google-explicit-constructor)

  /// The type held.
  ValueObjectType GetType() const;
  ///@}
  /// Whether the value is null.
  bool IsNull() const { return GetType() == ValueObjectType::TYPE_NULL; }

  int GetInt(int& value) const;  ///< E_VALUE_OUT_OF_RANGE when the integer does not fit
  /// The integer (a bool as 0 or 1): E_OK, or E_INVALID_OBJECT_TYPE with value untouched.
  int GetLong(int64_t& value) const;
  /// The double, or an integer as a double: E_OK, or E_INVALID_OBJECT_TYPE.
  int GetDouble(double& value) const;
  int GetBool(bool& value) const;  ///< a bool, or an integer (non-zero is true)
  /// The text: E_OK, or E_INVALID_OBJECT_TYPE with value untouched.
  int GetString(std::string& value) const;
  /// The blob: E_OK, or E_INVALID_OBJECT_TYPE with value untouched.
  int GetBlob(std::vector<uint8_t>& value) const;

  ///@{
  /// Same type and same value.
  bool operator==(const ValueObject& other) const { return value_ == other.value_; }
  bool operator!=(const ValueObject& other) const { return !(*this == other); }
  ///@}

 private:
  ///@{
  /// The alternatives are in ValueObjectType order.
  using Storage =
      std::variant<std::monostate, int64_t, double, std::string, bool, std::vector<uint8_t>>;
  Storage value_;
  ///@}
};

}  // namespace NativeRdb
}  // namespace ZELT

#endif  // ZELT_PLATFORM_RDB_VALUE_OBJECT_H
