// SPDX-License-Identifier: Apache-2.0
/// \file platform_export.h
///
/// Marks the declarations that the platform stand-in library (libzelt_platform.so)
/// exports. Everything else in it is hidden.
#ifndef ZELT_PLATFORM_EXPORT_H
#define ZELT_PLATFORM_EXPORT_H

/// Gives a declaration default visibility: it is exported from libzelt_platform.so.
#define PLATFORM_EXPORT __attribute__((visibility("default")))

#endif  // ZELT_PLATFORM_EXPORT_H
