// SPDX-License-Identifier: Apache-2.0
/// \file unicode.h
///
/// Conversions between UTF-8 (bytes: char, std::string) and UTF-16 (units: char16_t,
/// std::u16string), and the code-point primitives they are built from.
///
///     std::u16string u16 = Str8ToStr16("h\xC3\xA9llo");   // u"héllo"
///     std::string u8 = Str16ToStr8(u16);                    // back again
///     char* buf = Char16ToChar8(u16.data(), u16.size());    // zero-terminated copy...
///     free(buf);                                            // ...released with free
///
/// The conversions are lenient and never validate text: apart from a UTF-8 sequence
/// cut short at the end of the input, malformed input is converted by fixed rules.
/// A lead byte's class comes from its top four bits only (0x00-0xBF one byte, so a
/// stray continuation byte stands for itself; 0xC0-0xDF two; 0xE0-0xEF three;
/// 0xF0-0xFF four), continuation bytes are not checked, overlong forms decode to their
/// value. In UTF-16, a surrogate that is not part of a high-low pair is dropped.
/// A U+0000 ends the result of the string functions. Lengths never include a
/// terminator; lengths the functions read as signed 32-bit values treat anything
/// above 0x7FFFFFFF as illegal, also where size_t is wider.
///
/// No shared state: every function may be called from any thread at the same time.
#ifndef ZELT_BASE_TEXT_UNICODE_H
#define ZELT_BASE_TEXT_UNICODE_H

#include <cstddef>
#include <string>

#include "zelt_export.h"

namespace ZELT {

/// UTF-8 bytes of a code point: 1 to 4, or 0 for a surrogate or a value above 0x10FFFF.
ZELT_EXPORT size_t Utf32CodePointUtf8Length(char32_t cp);

/// Writes cp as byteCount bytes (the value from Utf32CodePointUtf8Length) to dst.
/// A count of 0, or above 4, or a null dst writes nothing.
ZELT_EXPORT void Utf32CodePointToUtf8(unsigned char* dst, char32_t cp, size_t byteCount);

/// Decodes a sequence of exactly len bytes (1 to 4, whatever the lead byte says);
/// 0xFFFF for any other length or a null pointer.
ZELT_EXPORT char32_t Utf8ToUtf32CodePoint(const char* src, size_t len);

/// UTF-8 bytes that len units of UTF-16 convert to; -1 for a null pointer, a length
/// of 0 or a total above 0x7FFFFFFF. No log.
ZELT_EXPORT int Utf16ToUtf8Length(const char16_t* str16, size_t str16Len);

/// UTF-16 units that len bytes of UTF-8 convert to; 0 for a length of 0; -1 (logged)
/// for a length above 0x7FFFFFFF or a final sequence cut short; -1 (not logged) for a
/// null pointer with a length.
ZELT_EXPORT int Utf8ToUtf16Length(const char* str8, size_t str8Len);

/// Converts into dst of str8Len bytes, terminator included, stopping (silently) before
/// the first code point that no longer fits. A length above 0x7FFFFFFF or of 0, or a
/// null source, writes only the terminator; a destination size of 0 or a null
/// destination writes nothing.
ZELT_EXPORT void StrncpyStr16ToStr8(const char16_t* utf16Str, size_t str16Len, char* utf8Str,
                                    size_t str8Len);

/// Converts into at most u16len units and returns the end of what was written; writes
/// no terminator. Returns u16str, writing nothing, for a length of 0 or above
/// 0x7FFFFFFF or a null pointer. A pair whose first unit takes the last unit of room
/// is stored but not counted. A final sequence cut short is not converted (nothing
/// past u8len is read).
ZELT_EXPORT char16_t* Utf8ToUtf16(const char* utf8Str, size_t u8len, char16_t* u16str,
                                  size_t u16len);

/// Utf8ToUtf16 into u16len - 1 units, then a zero unit; returns where the zero went.
/// A destination size of 0 or a null destination writes nothing and returns u16str.
ZELT_EXPORT char16_t* StrncpyStr8ToStr16(const char* utf8Str, size_t u8len, char16_t* u16str,
                                         size_t u16len);

/// New zero-terminated UTF-8 copy, allocated with calloc (release it with free); null
/// for a null pointer, a length of 0, an overlong result or no memory. No log.
ZELT_EXPORT char* Char16ToChar8(const char16_t* str16, size_t str16Len);

/// New zero-terminated UTF-16 copy, allocated with calloc (release it with free); a
/// length of 0 gives an empty terminated buffer; null (logged) for an input cut
/// short, a null pointer with a length, or no memory.
ZELT_EXPORT char16_t* Char8ToChar16(const char* str8, size_t str8Len);

///@{
/// Whole-string conversions: false for an empty input (no log) or a failed
/// conversion (logged), leaving the output unchanged; true otherwise, with the output
/// ending before the first U+0000.
ZELT_EXPORT bool String16ToString8(const std::u16string& str16, std::string& str8);
ZELT_EXPORT bool String8ToString16(const std::string& str8, std::u16string& str16);
///@}

///@{
/// The same by value: an empty string for an empty input or a failed conversion.
ZELT_EXPORT std::string Str16ToStr8(const std::u16string& str16);
ZELT_EXPORT std::u16string Str8ToStr16(const std::string& str);
///@}

}  // namespace ZELT

#endif  // ZELT_BASE_TEXT_UNICODE_H
