// SPDX-License-Identifier: Apache-2.0
// Byte-string helpers. Searches work on positions inside the caller's text rather
// than on shrinking copies of it, so that splitting or scanning a long text stays
// linear; the results are those of the step-by-step rules in string_util.h.
#include "text/string_util.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "internal/utils_log.h"

namespace ZELT {
namespace {

constexpr std::string::size_type NPOS = std::string::npos;

// Narrows [begin, end) of text to leave out the leading and trailing c bytes.
void TrimRange(std::string_view text, char c, size_t& begin, size_t& end) {
  while (begin < end && text[begin] == c) {
    ++begin;
  }
  while (end > begin && text[end - 1] == c) {
    --end;
  }
}

// GetFirstSubStrBetween on a view, so that repeated searches need no copies.
std::string_view::size_type FirstBetween(std::string_view text, std::string_view left,
                                         std::string_view right, std::string_view& sub) {
  const auto leftPos = text.find(left, 0);
  if (leftPos == NPOS) {
    return NPOS;
  }
  const auto start = leftPos + left.size();
  const auto rightPos = text.find(right, start);
  if (rightPos == NPOS) {
    return NPOS;
  }
  sub = text.substr(start, rightPos - start);
  return rightPos;
}

// Every byte of str passes pred (str is not empty).
template <typename Pred>
bool AllBytes(const std::string& str, Pred pred) {
  for (unsigned char c : str) {
    if (!pred(c)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string UpperStr(const std::string& str) {
  std::string out(str);
  for (char& c : out) {
    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

std::string LowerStr(const std::string& str) {
  std::string out(str);
  for (char& c : out) {
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Copying the kept pieces into a new string gives the same text as replacing in
// place and resuming after the inserted replacement, without moving the tail of
// the text once per occurrence.
std::string ReplaceStr(const std::string& str, const std::string& src, const std::string& dst) {
  if (src.empty()) {
    return str;
  }
  const std::string_view text(str);
  auto pos = text.find(src, 0);
  if (pos == NPOS) {
    return str;
  }
  std::string out;
  out.reserve(dst.size() > src.size() ? str.size() + (dst.size() - src.size()) : str.size());
  size_t last = 0;
  do {
    out.append(str.data() + last, pos - last);
    out.append(dst);
    last = pos + src.size();
    pos = text.find(src, last);
  } while (pos != NPOS);
  out.append(str.data() + last, str.size() - last);
  return out;
}

std::string TrimStr(const std::string& str, const char cTrim) {
  size_t begin = 0;
  size_t end = str.size();
  TrimRange(str, cTrim, begin, end);
  return str.substr(begin, end - begin);
}

std::string DexToHexString(int value, bool upper) {
  // The 32-bit two's complement of the value, as a hex stream writes an int.
  uint32_t v = static_cast<uint32_t>(value);
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char buf[8];
  size_t n = 0;
  do {
    buf[sizeof(buf) - 1 - n] = digits[v & 0xFu];
    v >>= 4;
    ++n;
  } while (v != 0);
  return std::string(buf + sizeof(buf) - n, n);
}

void SplitStr(const std::string& str, const std::string& sep, std::vector<std::string>& strs,
              bool canEmpty, bool needTrim) {
  strs.clear();
  const std::string_view text(str);
  size_t begin = 0;
  size_t end = text.size();
  if (needTrim) {
    TrimRange(text, ' ', begin, end);
  }
  // The working copy of the rules is text[begin, end).
  const std::string_view work = text.substr(begin, end - begin);
  auto addPart = [&](size_t partBegin, size_t partEnd) {
    if (needTrim) {
      TrimRange(work, ' ', partBegin, partEnd);
    }
    if (partEnd > partBegin || canEmpty) {
      strs.emplace_back(work.substr(partBegin, partEnd - partBegin));
    }
  };
  size_t pos = 0;
  if (!sep.empty()) {
    for (;;) {
      // A one-byte separator is searched for as a byte (memchr), not as a string.
      const auto found = sep.size() == 1 ? work.find(sep[0], pos) : work.find(sep, pos);
      if (found == NPOS) {
        break;
      }
      addPart(pos, found);
      pos = found + sep.size();
    }
  }
  addPart(pos, work.size());
}

bool StrToInt(const std::string& str, int& value) {
  if (str.empty()) {
    return false;
  }
  const unsigned char first = static_cast<unsigned char>(str[0]);
  if (!((first >= '0' && first <= '9') || first == '-')) {
    return false;
  }
  errno = 0;
  char* end = nullptr;
  const long result = strtol(str.c_str(), &end, 10);
  // The whole text must be the number: stopping at an embedded zero byte is not
  // the end of the text. long is wider than int on 64-bit hosts, so the int range
  // is checked explicitly as well as ERANGE.
  if (end != str.c_str() + str.size() || errno == ERANGE || result < INT_MIN || result > INT_MAX) {
    UTILS_LOGE("call StrToInt func false,  input str is: %{public}s!", str.c_str());
    return false;
  }
  value = static_cast<int>(result);
  return true;
}

bool IsNumericStr(const std::string& str) {
  if (str.empty()) {
    UTILS_LOGE("call IsNumericStr func,  input str is empty!");
    return false;
  }
  if (!AllBytes(str, [](unsigned char c) { return c >= '0' && c <= '9'; })) {
    UTILS_LOGE("call IsNumericStr func false,  input str is: %{public}s!", str.c_str());
    return false;
  }
  return true;
}

bool IsAlphaStr(const std::string& str) {
  if (str.empty()) {
    UTILS_LOGE("call IsAlphaStr func, input str is empty!");
    return false;
  }
  if (!AllBytes(str, [](unsigned char c) { return isalpha(c) != 0; })) {
    UTILS_LOGE("call IsAlphaStr func false,  input str is: %{public}s!", str.c_str());
    return false;
  }
  return true;
}

bool IsUpperStr(const std::string& str) {
  if (str.empty()) {
    UTILS_LOGE("call IsUpperStr func, input str is empty!");
    return false;
  }
  if (!AllBytes(str, [](unsigned char c) { return isupper(c) != 0; })) {
    UTILS_LOGE("call IsUpperStr func false,  input str is: %{public}s!", str.c_str());
    return false;
  }
  return true;
}

bool IsLowerStr(const std::string& str) {
  if (str.empty()) {
    UTILS_LOGE("call IsLowerStr func, input str is empty!");
    return false;
  }
  if (!AllBytes(str, [](unsigned char c) { return islower(c) != 0; })) {
    UTILS_LOGE("call IsLowerStr func false,  input str is: %{public}s!", str.c_str());
    return false;
  }
  return true;
}

bool IsSubStr(const std::string& str, const std::string& sub) {
  if (str.empty() || sub.empty()) {
    return false;
  }
  return str.find(sub, 0) != NPOS;
}

std::string::size_type GetFirstSubStrBetween(const std::string& str, const std::string& left,
                                             const std::string& right, std::string& sub) {
  std::string_view found;
  const auto pos = FirstBetween(str, left, right, found);
  if (pos != NPOS) {
    sub.assign(found.data(), found.size());
  }
  return pos;
}

void GetSubStrBetween(const std::string& str, const std::string& left, const std::string& right,
                      std::vector<std::string>& sub) {
  std::string_view rest(str);
  for (;;) {
    std::string_view found;
    const auto pos = FirstBetween(rest, left, right, found);
    if (pos == NPOS) {
      return;
    }
    sub.emplace_back(found);
    // Each pass resumes at the right delimiter it found. With a non-empty left
    // delimiter that is always further on; with an empty one it can be the very
    // start of this pass, and every later pass would find the same thing again.
    if (pos == 0) {
      return;
    }
    rest.remove_prefix(pos);
  }
}

bool IsSameTextStr(const std::string& first, const std::string& second) {
  if (first.size() != second.size()) {
    return false;
  }
  for (size_t i = 0; i < first.size(); ++i) {
    if (toupper(static_cast<unsigned char>(first[i])) !=
        toupper(static_cast<unsigned char>(second[i]))) {
      return false;
    }
  }
  return true;
}

bool IsAsciiString(const std::string& str) {
  const char* p = str.data();
  size_t n = str.size();
  // Eight bytes at a time: any top bit set in the word means a non-ASCII byte.
  uint64_t acc = 0;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, sizeof(w));
    acc |= w;
  }
  for (; n > 0; ++p, --n) {
    acc |= static_cast<unsigned char>(*p);
  }
  return (acc & 0x8080808080808080ull) == 0;
}

}  // namespace ZELT
