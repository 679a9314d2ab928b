// SPDX-License-Identifier: Apache-2.0
// text.cpp: byte-string helpers and UTF-8 / UTF-16 conversion.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "check.h"
#include "text/string_util.h"
#include "text/unicode.h"

int main() {
  std::vector<std::string> parts;
  ZELT::SplitStr(" a , b ,, c ", ",", parts);  // trimmed, empty parts dropped
  CHECK((parts == std::vector<std::string>{"a", "b", "c"}));

  int value = 0;
  CHECK(ZELT::StrToInt("-42", value) && value == -42);
  CHECK(!ZELT::StrToInt("12x", value) && value == -42);  // value untouched on failure

  CHECK(ZELT::ReplaceStr("a-b-c", "-", "+") == "a+b+c");
  CHECK(ZELT::UpperStr("abc") == "ABC");
  CHECK(ZELT::DexToHexString(-1, false) == "ffffffff");
  CHECK(ZELT::TrimStr("  x  ") == "x");

  // UTF-8 <-> UTF-16: "h\u00e9llo" is 6 bytes of UTF-8 and 5 units of UTF-16.
  const std::string utf8 = "h\xC3\xA9llo";
  const std::u16string utf16 = ZELT::Str8ToStr16(utf8);
  CHECK(utf16.size() == 5 && utf16[1] == u'\u00e9');
  CHECK(ZELT::Str16ToStr8(utf16) == utf8);

  // The buffer forms allocate with calloc: the caller releases with free.
  char* copy = ZELT::Char16ToChar8(utf16.data(), utf16.size());
  CHECK(copy != nullptr && std::string(copy) == utf8);
  std::free(copy);

  std::printf("text: ok\n");
  return example::ExitCode();
}
