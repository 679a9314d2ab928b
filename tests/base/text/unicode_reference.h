// SPDX-License-Identifier: Apache-2.0
// unicode_reference.h
//
// A plain reference of the UTF-8 / UTF-16 conversion rules, one byte or unit at a
// time with no fast path, written apart from the library so that the tests and the
// fuzzers can check every block path against it.
#ifndef ZELT_TESTS_TEXT_UNICODE_REFERENCE_H
#define ZELT_TESTS_TEXT_UNICODE_REFERENCE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ZELT {
namespace reference {

inline size_t SeqSize(unsigned char b) {
  switch (b >> 4) {
    case 0xC:
    case 0xD:
      return 2;
    case 0xE:
      return 3;
    case 0xF:
      return 4;
    default:
      return 1;
  }
}

inline uint32_t SeqValue(const unsigned char* p, size_t n) {
  if (n == 1) return p[0];
  if (n == 2) return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
  if (n == 3) return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
  return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
}

// Units for the bytes, or -1 when the last sequence is cut short.
inline int64_t Utf16Length(const std::string& s) {
  int64_t count = 0;
  for (size_t i = 0; i < s.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
    const size_t n = SeqSize(p[0]);
    if (i + n - 1 >= s.size()) return -1;
    count += (n == 4 && SeqValue(p, 4) >= 0x10000) ? 2 : 1;
    i += n;
  }
  return count;
}

// What converting into cap units does: every unit stored (a pair's first unit
// stored without room for its second included) and the count the converter
// returns. A final sequence cut short is not converted.
struct Utf16Result {
  std::u16string stored;
  size_t counted = 0;
};
inline Utf16Result ToUtf16(const std::string& s, size_t cap, bool stopAtZero = false) {
  Utf16Result r;
  for (size_t i = 0; i < s.size() && r.stored.size() < cap;) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
    const size_t n = SeqSize(p[0]);
    if (i + n > s.size()) break;
    const uint32_t v = SeqValue(p, n);
    if (stopAtZero && v == 0) break;
    if (v < 0x10000) {
      r.stored.push_back(static_cast<char16_t>(v));
      r.counted = r.stored.size();
    } else {
      r.stored.push_back(static_cast<char16_t>(0xD800 + ((v - 0x10000) >> 10)));
      if (r.stored.size() == cap) break;
      r.stored.push_back(static_cast<char16_t>(0xDC00 | ((v - 0x10000) & 0x3FF)));
      r.counted = r.stored.size();
    }
    i += n;
  }
  return r;
}

// Code points of UTF-16 units; lone surrogates come out as themselves.
inline std::vector<uint32_t> CodePoints(const std::u16string& s) {
  std::vector<uint32_t> cps;
  for (size_t i = 0; i < s.size(); ++i) {
    const uint32_t u = s[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      cps.push_back((((u - 0xD800) << 10) | (s[i + 1] - 0xDC00u)) + 0x10000);
      ++i;
    } else {
      cps.push_back(u);
    }
  }
  return cps;
}

inline size_t Utf8Size(uint32_t cp) {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp >= 0xD800 && cp < 0xE000) return 0;
  if (cp < 0x10000) return 3;
  return cp < 0x110000 ? 4 : 0;
}

inline void AppendUtf8(std::string& out, uint32_t cp) {
  switch (Utf8Size(cp)) {
    case 1:
      out += static_cast<char>(cp);
      break;
    case 2:
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
      break;
    case 3:
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
      break;
    case 4:
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
      break;
    default:
      break;
  }
}

inline uint64_t Utf8Length(const std::u16string& s) {
  uint64_t total = 0;
  for (uint32_t cp : CodePoints(s)) total += Utf8Size(cp);
  return total;
}

// The bytes written into room bytes (terminator not included).
inline std::string ToUtf8(const std::u16string& s, size_t room, bool stopAtZero = false) {
  std::string out;
  for (uint32_t cp : CodePoints(s)) {
    if (stopAtZero && cp == 0) break;
    if (Utf8Size(cp) > room - out.size()) break;
    AppendUtf8(out, cp);
  }
  return out;
}

}  // namespace reference
}  // namespace ZELT

#endif  // ZELT_TESTS_TEXT_UNICODE_REFERENCE_H
