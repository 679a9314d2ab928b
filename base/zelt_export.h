// SPDX-License-Identifier: Apache-2.0
/// \file zelt_export.h
///
/// Marks the declarations that the module (libvarnel.so) exports: the abilities,
/// their registration functions and the whole utility library. Everything not
/// marked stays hidden.
///
///     class ZELT_EXPORT Parcel { ... };
///     ZELT_EXPORT bool IsNumericStr(const std::string& str);
#ifndef ZELT_EXPORT_H
#define ZELT_EXPORT_H

/// Gives a declaration default visibility: it is exported from libvarnel.so.
#define ZELT_EXPORT __attribute__((visibility("default")))

#endif  // ZELT_EXPORT_H
