// SPDX-License-Identifier: Apache-2.0
// The log service stand-in's formatting: the privacy rules (a conversion without
// "{public}" shows as "<private>"), the conversions themselves with their arguments
// fetched at the width they name, and the escaping of control characters, so that an
// argument can never end a line or forge one.

#include "log/tarn_log.h"

#include <sys/types.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace ZELT {
namespace TarnviewDFX {
namespace {

constexpr const char PRIVATE_TEXT[] = "<private>";

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length modifiers as they change the type fetched from the argument list.
enum class Length { NONE, HH, H, L, LL, J, Z, T, BIG_L };

// Integer arguments are fetched with the type their length names and then widened,
// so that one "%j" conversion formats them all with printf's own rules.
intmax_t FetchSigned(va_list& ap, Length length) {
  switch (length) {
    case Length::HH:
      return static_cast<signed char>(va_arg(ap, int));
    case Length::H:
      return static_cast<short>(va_arg(ap, int));
    case Length::L:
      return va_arg(ap, long);
    case Length::LL:
      return va_arg(ap, long long);
    case Length::J:
      return va_arg(ap, intmax_t);
    case Length::Z:
      return va_arg(ap, ssize_t);
    case Length::T:
      return va_arg(ap, ptrdiff_t);
    default:
      return va_arg(ap, int);
  }
}

uintmax_t FetchUnsigned(va_list& ap, Length length) {
  switch (length) {
    case Length::HH:
      return static_cast<unsigned char>(va_arg(ap, unsigned int));
    case Length::H:
      return static_cast<unsigned short>(va_arg(ap, unsigned int));
    case Length::L:
      return va_arg(ap, unsigned long);
    case Length::LL:
      return va_arg(ap, unsigned long long);
    case Length::J:
      return va_arg(ap, uintmax_t);
    case Length::Z:
      return va_arg(ap, size_t);
    case Length::T:
      return static_cast<size_t>(va_arg(ap, ptrdiff_t));
    default:
      return va_arg(ap, unsigned int);
  }
}

// The conversion text is rebuilt from a checked one, and the argument fetched with
// the type that conversion names, so a non-literal format is safe here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <typename T>
int FormatInto(char* buf, size_t size, const std::string& conversion, const int* width,
               const int* precision, T value) {
  if (width != nullptr && precision != nullptr) {
    return std::snprintf(buf, size, conversion.c_str(), *width, *precision, value);
  }
  if (width != nullptr || precision != nullptr) {
    return std::snprintf(buf, size, conversion.c_str(), width != nullptr ? *width : *precision,
                         value);
  }
  return std::snprintf(buf, size, conversion.c_str(), value);
}
#pragma GCC diagnostic pop

// The length of the well-formed UTF-8 character at text[at] (2 to 4 bytes), and the
// code point it encodes; 0 when the bytes there are no UTF-8 (a stray or cut
// sequence, an overlong form, a surrogate, a value above U+10FFFF).
size_t Utf8Length(const std::string& text, size_t at, uint32_t& codePoint) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = 0;
  uint32_t min = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    min = 0x80;
    codePoint = lead & 0x1fu;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    min = 0x800;
    codePoint = lead & 0x0fu;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    min = 0x10000;
    codePoint = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() - at < length) {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xc0) != 0x80) {
      return 0;
    }
    codePoint = (codePoint << 6) | (next & 0x3fu);
  }
  if (codePoint < min || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff)) {
    return 0;
  }
  return length;
}

void AppendHexEscape(std::string& out, unsigned char byte) {
  static const char HEX[] = "0123456789abcdef";
  out.push_back('\\');
  out.push_back('x');
  out.push_back(HEX[byte >> 4]);
  out.push_back(HEX[byte & 0xf]);
}

// Appends text with every control character written as an escape ("\\n", "\\x1b"), so
// that an argument can never end the line or start a forged one. Beyond ASCII the C1
// controls (NEL, CSI) and the line and paragraph separators, which readers may take
// for a line break or a terminal command, are escaped byte by byte, and so is every
// byte that is no UTF-8 (which a lenient reader might decode as one of them); other
// UTF-8 text stays as it is.
void AppendEscaped(std::string& out, const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const char c = text[at];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      uint32_t codePoint = 0;
      const size_t length = Utf8Length(text, at, codePoint);
      const bool shown =
          length != 0 && codePoint > 0x9f && codePoint != 0x2028 && codePoint != 0x2029;
      for (size_t i = 0; i < (length != 0 ? length : 1); ++i) {
        if (shown) {
          out.push_back(text[at + i]);
        } else {
          AppendHexEscape(out, static_cast<unsigned char>(text[at + i]));
        }
      }
      at += length != 0 ? length : 1;
      continue;
    }
    ++at;
    if (byte >= 0x20 && byte != 0x7f) {
      out.push_back(c);
      continue;
    }
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        AppendHexEscape(out, byte);
        break;
    }
  }
}

// Appends one conversion, given as text without its privacy marker; width and
// precision are given when it takes them from the arguments ("*").
template <typename T>
void AppendFormatted(std::string& out, const std::string& conversion, const int* width,
                     const int* precision, T value) {
  char buf[512];
  int n = FormatInto(buf, sizeof(buf), conversion, width, precision, value);
  if (n < 0) {
    return;
  }
  if (static_cast<size_t>(n) < sizeof(buf)) {
    out.append(buf, static_cast<size_t>(n));
    return;
  }
  // Longer than the stack buffer (a long string or a huge width).
  std::string big(static_cast<size_t>(n) + 1, '\0');
  FormatInto(&big[0], big.size(), conversion, width, precision, value);
  big.resize(static_cast<size_t>(n));
  out += big;
}

}  // namespace

std::string TarnLog::Escape(const std::string& text) {
  std::string out;
  AppendEscaped(out, text);
  return out;
}

std::string TarnLog::Format(const char* fmt, va_list args) {
  std::string out;
  if (fmt == nullptr) {
    return out;
  }
  va_list ap;
  va_copy(ap, args);
  const char* p = fmt;
  while (*p != '\0') {
    if (*p != '%') {
      const char* next = std::strchr(p, '%');
      size_t len = next ? static_cast<size_t>(next - p) : std::strlen(p);
      out.append(p, len);
      p += len;
      continue;
    }
    const char* start = p;
    ++p;  // past '%'
    if (*p == '%') {
      out.push_back('%');
      ++p;
      continue;
    }
    bool isPublic = false;
    if (*p == '{') {
      const char* close = std::strchr(p, '}');
      if (close == nullptr) {
        out.append(start);  // malformed: show the rest as it stands
        break;
      }
      std::string marker(p + 1, close);
      isPublic = (marker == "public");
      p = close + 1;
    }
    std::string prefix = "%";  // flags, width and precision; length and letter are added below
    while (IsFlag(*p)) {
      prefix.push_back(*p++);
    }
    bool hasWidthArg = false;
    bool hasPrecArg = false;
    int width = 0;
    int precision = 0;
    if (*p == '*') {
      hasWidthArg = true;
      prefix.push_back(*p++);
    } else {
      while (IsDigit(*p)) {
        prefix.push_back(*p++);
      }
    }
    if (*p == '.') {
      prefix.push_back(*p++);
      if (*p == '*') {
        hasPrecArg = true;
        prefix.push_back(*p++);
      } else {
        while (IsDigit(*p)) {
          prefix.push_back(*p++);
        }
      }
    }
    Length length = Length::NONE;
    std::string lengthText;  // as written, kept for floating point ("L")
    if ((p[0] == 'h' && p[1] == 'h') || (p[0] == 'l' && p[1] == 'l')) {
      length = p[0] == 'h' ? Length::HH : Length::LL;
      lengthText.assign(p, 2);
      p += 2;
    } else if (*p != '\0' && std::strchr("hljztL", *p) != nullptr) {
      static const Length kLengths[] = {Length::H, Length::L, Length::J,
                                        Length::Z, Length::T, Length::BIG_L};
      length = kLengths[std::strchr("hljztL", *p) - "hljztL"];
      lengthText.assign(p, 1);
      ++p;
    }
    const char conv = *p;
    if (conv == '\0' || std::strchr("diouxXcsfFeEgGaAp", conv) == nullptr) {
      out.append(start);  // malformed or refused (such as %n): no argument is touched
      break;
    }
    ++p;
    if (hasWidthArg) {
      width = va_arg(ap, int);
    }
    if (hasPrecArg) {
      precision = va_arg(ap, int);
    }
    const int* widthArg = hasWidthArg ? &width : nullptr;
    const int* precArg = hasPrecArg ? &precision : nullptr;
    std::string piece;
    switch (conv) {
      case 'd':
      case 'i':
        AppendFormatted(piece, prefix + 'j' + conv, widthArg, precArg, FetchSigned(ap, length));
        break;
      case 'o':
      case 'u':
      case 'x':
      case 'X':
        AppendFormatted(piece, prefix + 'j' + conv, widthArg, precArg, FetchUnsigned(ap, length));
        break;
      case 'c':
        AppendFormatted(piece, prefix + conv, widthArg, precArg, va_arg(ap, int));
        break;
      case 's': {
        const char* text = va_arg(ap, const char*);
        AppendFormatted(piece, prefix + conv, widthArg, precArg, text != nullptr ? text : "(null)");
        break;
      }
      case 'p':
        AppendFormatted(piece, prefix + conv, widthArg, precArg, va_arg(ap, void*));
        break;
      default:  // floating point
        if (length == Length::BIG_L) {
          AppendFormatted(piece, prefix + lengthText + conv, widthArg, precArg,
                          va_arg(ap, long double));
        } else {
          AppendFormatted(piece, prefix + conv, widthArg, precArg, va_arg(ap, double));
        }
        break;
    }
    if (isPublic) {
      AppendEscaped(out, piece);
    } else {
      out += PRIVATE_TEXT;
    }
  }
  va_end(ap);
  return out;
}

}  // namespace TarnviewDFX
}  // namespace ZELT
