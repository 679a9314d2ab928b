// SPDX-License-Identifier: Apache-2.0
/// \file string_util.h
///
/// Byte-string helpers: case changes, replacement, trimming, hexadecimal formatting,
/// splitting, integer parsing, character-class tests, substring searches and a
/// case-insensitive comparison. Text is UTF-8 by convention, but every function here
/// works on bytes: character classes and case changes go one byte at a time through
/// the C classification functions, so under the POSIX locale only the ASCII letters
/// are letters.
///
///     std::vector<std::string> parts;
///     SplitStr(" a , b ", ",", parts);       // {"a", "b"}
///     int v = 0;
///     if (StrToInt("-42", v)) { ... }        // v == -42
///     ReplaceStr("a-b-c", "-", "+");         // "a+b+c"
///
/// No function keeps state; all may be called from any thread at the same time.
/// The tests that fail (StrToInt, IsNumericStr, IsAlphaStr, IsUpperStr, IsLowerStr)
/// log why under the utility label; nothing else here logs.
#ifndef ZELT_BASE_TEXT_STRING_UTIL_H
#define ZELT_BASE_TEXT_STRING_UTIL_H

#include <string>
#include <vector>

#include "zelt_export.h"

namespace ZELT {

///@{
/// Every byte passed through toupper / tolower.
ZELT_EXPORT std::string UpperStr(const std::string& str);
ZELT_EXPORT std::string LowerStr(const std::string& str);
///@}

/// Replaces every occurrence of src by dst, left to right, without overlap; the
/// inserted text is never searched again. An empty src returns str unchanged.
ZELT_EXPORT std::string ReplaceStr(const std::string& str, const std::string& src,
                                   const std::string& dst);

/// Removes every leading and trailing byte equal to cTrim; inner ones stay.
ZELT_EXPORT std::string TrimStr(const std::string& str, const char cTrim = ' ');

/// The value in base 16 without prefix, sign or leading zeros; a negative value is
/// written as its 32-bit two's complement (-1 is "ffffffff"), zero as "0".
ZELT_EXPORT std::string DexToHexString(int value, bool upper = true);

/// Clears strs and fills it with the parts of str between occurrences of sep, left
/// to right. Empty parts are kept only when canEmpty is set. With needTrim, the text
/// and then every part lose their leading and trailing spaces (only 0x20), so a part
/// made only of spaces counts as empty. An empty sep gives the whole text as one part.
ZELT_EXPORT void SplitStr(const std::string& str, const std::string& sep,
                          std::vector<std::string>& strs, bool canEmpty = false,
                          bool needTrim = true);

/// Parses the whole text as a decimal int (32-bit range, optional leading '-').
/// On failure returns false and leaves value unchanged; a text that starts with a
/// digit or '-' but is not a number in range is logged.
ZELT_EXPORT bool StrToInt(const std::string& str, int& value);

///@{
/// True when str is not empty and every byte is an ASCII digit / passes isalpha /
/// isupper / islower. A false answer is logged.
ZELT_EXPORT bool IsNumericStr(const std::string& str);
ZELT_EXPORT bool IsAlphaStr(const std::string& str);
ZELT_EXPORT bool IsUpperStr(const std::string& str);
ZELT_EXPORT bool IsLowerStr(const std::string& str);
///@}

/// False when either argument is empty; otherwise whether sub occurs in str.
ZELT_EXPORT bool IsSubStr(const std::string& str, const std::string& sub);

/// Finds the first left, then the first right at or after the end of that left, and
/// stores the bytes between them in sub. Returns the position of right, or npos
/// (sub untouched) when either is missing. An empty delimiter matches where the
/// search begins.
ZELT_EXPORT std::string::size_type GetFirstSubStrBetween(const std::string& str,
                                                         const std::string& left,
                                                         const std::string& right,
                                                         std::string& sub);

/// Appends (without clearing) every substring between left and right in order; each
/// search restarts at the right delimiter just found, so it can also serve as the
/// next left one ("|a|b|" with "|" and "|" gives "a", "b"). With an empty left
/// delimiter a search can stop moving forward: its substring is appended once and
/// the call ends there.
ZELT_EXPORT void GetSubStrBetween(const std::string& str, const std::string& left,
                                  const std::string& right, std::vector<std::string>& sub);

/// Same length and equal after toupper on every byte.
ZELT_EXPORT bool IsSameTextStr(const std::string& first, const std::string& second);

/// True when no byte has its top bit set; the empty text is ASCII.
ZELT_EXPORT bool IsAsciiString(const std::string& str);

}  // namespace ZELT

#endif  // ZELT_BASE_TEXT_STRING_UTIL_H
