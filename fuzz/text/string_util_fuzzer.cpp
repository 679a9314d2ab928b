// SPDX-License-Identifier: Apache-2.0
// Arbitrary text through every string helper, each against a plain reference that
// follows the step-by-step rules literally (copying the working text on every pass, one
// byte at a time through the C library's classification). The first bytes give the
// lengths of the separator and delimiters, which are cut from the front of the input.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "text/string_util.h"

namespace {

using namespace ZELT;
using Strings = std::vector<std::string>;

std::string RefTrim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) {
    return "";
  }
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

Strings RefSplit(const std::string& str, const std::string& sep, bool keep, bool trim) {
  Strings out;
  std::string work = trim ? RefTrim(str) : str;
  auto add = [&](std::string part) {
    if (trim) {
      part = RefTrim(part);
    }
    if (!part.empty() || keep) {
      out.push_back(part);
    }
  };
  if (!sep.empty()) {
    for (size_t pos = work.find(sep); pos != std::string::npos; pos = work.find(sep)) {
      add(work.substr(0, pos));
      work = work.substr(pos + sep.size());
    }
  }
  add(work);
  return out;
}

std::string RefReplace(std::string str, const std::string& src, const std::string& dst) {
  if (src.empty()) {
    return str;
  }
  for (size_t p = str.find(src); p != std::string::npos; p = str.find(src, p + dst.size())) {
    str.replace(p, src.size(), dst);
  }
  return str;
}

// The literal passes, ending where a pass makes no progress (its substring kept once).
Strings RefBetween(const std::string& str, const std::string& left, const std::string& right) {
  Strings out;
  std::string work = str;
  for (;;) {
    const size_t l = work.find(left);
    if (l == std::string::npos) {
      break;
    }
    const size_t start = l + left.size();
    const size_t r = work.find(right, start);
    if (r == std::string::npos) {
      break;
    }
    out.push_back(work.substr(start, r - start));
    if (r == 0) {
      break;
    }
    work = work.substr(r);
  }
  return out;
}

// [-]digits, the whole text, within the 32-bit int range.
bool RefToInt(const std::string& s, int& value) {
  size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
  if (i == s.size()) {
    return false;
  }
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') {
      return false;
    }
    v = v * 10 + (s[i] - '0');
    if (v > 2147483648LL) {
      return false;
    }
  }
  if (s[0] == '-') {
    v = -v;
  }
  if (v > INT_MAX || v < INT_MIN) {
    return false;
  }
  value = static_cast<int>(v);
  return true;
}

// Every byte passes the classification (unsigned, as the helpers hand it over); the empty
// text never does.
template <typename Class>
bool RefAll(const std::string& s, Class pass) {
  if (s.empty()) {
    return false;
  }
  for (const char c : s) {
    if (!pass(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

template <typename Map>
std::string RefMap(std::string s, Map map) {
  for (char& c : s) {
    c = static_cast<char>(map(static_cast<unsigned char>(c)));
  }
  return s;
}

std::string RefTrimByte(const std::string& s, char c) {
  const size_t b = s.find_first_not_of(c);
  if (b == std::string::npos) {
    return "";
  }
  return s.substr(b, s.find_last_not_of(c) - b + 1);
}

// The case changes, the classes, the hexadecimal form, trimming by any byte, the searches
// and the case-insensitive comparison.
void CheckByteHelpers(const std::string& text, const std::string& sub, char trimByte,
                      uint8_t flags) {
  CHECK(UpperStr(text) == RefMap(text, ::toupper));
  CHECK(LowerStr(text) == RefMap(text, ::tolower));
  CHECK(TrimStr(text, trimByte) == RefTrimByte(text, trimByte));
  CHECK(TrimStr(text) == RefTrimByte(text, ' '));

  CHECK(IsNumericStr(text) == RefAll(text, [](unsigned char c) { return c >= '0' && c <= '9'; }));
  CHECK(IsAlphaStr(text) == RefAll(text, ::isalpha));
  CHECK(IsUpperStr(text) == RefAll(text, ::isupper));
  CHECK(IsLowerStr(text) == RefAll(text, ::islower));
  CHECK(IsAsciiString(text) ==
        (text.empty() || RefAll(text, [](unsigned char c) { return c < 0x80; })));
  CHECK(IsSubStr(text, sub) ==
        (!text.empty() && !sub.empty() && text.find(sub) != std::string::npos));

  // The same text with the case of some letters flipped compares equal; one byte changed
  // compares as the upper-cased texts do.
  std::string other = text;
  for (size_t i = 0; i < other.size(); ++i) {
    const auto c = static_cast<unsigned char>(other[i]);
    if (((flags >> (i % 8)) & 1) != 0) {
      other[i] = static_cast<char>(::isupper(c) ? ::tolower(c) : ::toupper(c));
    }
  }
  CHECK(IsSameTextStr(text, other));
  CHECK(IsSameTextStr(text, other + sub) == sub.empty());
  if (!other.empty()) {
    other[flags % other.size()] ^= static_cast<char>(flags | 1);
    CHECK(IsSameTextStr(text, other) == (RefMap(text, ::toupper) == RefMap(other, ::toupper)));
  }

  // The value from the first bytes of the text: base 16 without prefix, leading zeros or
  // sign, a negative value as its 32-bit two's complement.
  uint32_t bits = 0;
  for (size_t i = 0; i < text.size() && i < 4; ++i) {
    bits = (bits << 8) | static_cast<unsigned char>(text[i]);
  }
  for (const bool upper : {false, true}) {
    char want[16];
    std::snprintf(want, sizeof(want), upper ? "%X" : "%x", static_cast<unsigned>(bits));
    CHECK(DexToHexString(static_cast<int>(bits), upper) == want);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ZELT::fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) {
    return 0;
  }
  const bool keep = data[0] & 0x80;
  const bool trim = data[0] & 0x40;
  std::string rest(reinterpret_cast<const char*>(data) + 3, size - 3);
  auto take = [&rest](size_t n) {
    n = std::min(n, rest.size());
    std::string s = rest.substr(0, n);
    rest.erase(0, n);
    return s;
  };
  const std::string a = take(data[0] & 0x03);
  const std::string b = take(data[1] & 0x03);
  const std::string c = take(data[2] & 0x07);
  const std::string& text = rest;

  Strings parts = {"stale"};
  SplitStr(text, a, parts, keep, trim);
  CHECK(parts == RefSplit(text, a, keep, trim));

  CHECK(ReplaceStr(text, a, c) == RefReplace(text, a, c));

  Strings between = {"kept"};
  GetSubStrBetween(text, a, b, between);
  Strings want = {"kept"};
  const Strings ref = RefBetween(text, a, b);
  want.insert(want.end(), ref.begin(), ref.end());
  CHECK(between == want);
  CHECK(between.size() <= text.size() + 2);

  std::string sub = "old";
  const size_t pos = GetFirstSubStrBetween(text, a, b, sub);
  if (pos == std::string::npos) {
    CHECK(sub == "old" && ref.empty());
  } else {
    CHECK(!ref.empty() && sub == ref[0]);
  }

  for (const std::string& s : {text, text.substr(0, 12), a + c}) {
    int got = 77;
    int refValue = 77;
    const bool ok = StrToInt(s, got);
    CHECK(ok == RefToInt(s, refValue));
    CHECK(got == (ok ? refValue : 77));
  }

  CheckByteHelpers(text, a, c.empty() ? ' ' : c[0], static_cast<uint8_t>(data[1] ^ data[2]));
  return 0;
}
