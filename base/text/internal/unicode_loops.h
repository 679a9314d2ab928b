// unicode_loops.h (internal)
//
// The loops of both directions over a block policy: the counting passes and the
// conversions, which take block steps (and, with a policy that has them, windows)
// where they can and leave the rest to the scalar walks of unicode_rules.h.
#ifndef ZELT_BASE_TEXT_INTERNAL_UNICODE_LOOPS_H
#define ZELT_BASE_TEXT_INTERNAL_UNICODE_LOOPS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/internal/unicode_blocks.h"
#include "text/internal/unicode_blocks_ssse3.h"
#include "text/internal/unicode_rules.h"

namespace ZELT {
namespace internal {

// The plain prefix of whole blocks (a multiple of the block width), through the
// policy's wider test where it has one.
template <class B>
size_t PlainUtf8Prefix(const unsigned char* p, size_t avail) {
  if constexpr (B::UTF8_WIDTH == 0) {
    return 0;
  } else if constexpr (B::WIDE_PREFIX) {
    return B::Utf8PlainPrefix(p, avail);
  } else {
    size_t k = 0;
    while (avail - k >= B::UTF8_WIDTH && B::template Utf8Plain<false>(p + k)) {
      k += B::UTF8_WIDTH;
    }
    return k;
  }
}

template <class B>
size_t AsciiUtf16Prefix(const char16_t* p, size_t avail) {
  if constexpr (B::UTF16_WIDTH == 0) {
    return 0;
  } else if constexpr (B::WIDE_PREFIX) {
    return B::Utf16AsciiPrefix(p, avail);
  } else {
    size_t k = 0;
    while (avail - k >= B::UTF16_WIDTH && B::template Utf16Ascii<false>(p + k)) {
      k += B::UTF16_WIDTH;
    }
    return k;
  }
}

// ---------------------------------------------------------------------------
// UTF-8 -> UTF-16.

// UTF-16 units for n bytes of UTF-8, or -1 when the last sequence is cut short.
template <class B>
int64_t CountUtf16Units(const unsigned char* s, size_t n) {
  size_t i = 0;
  size_t units = 0;
  while (i < n) {
    if constexpr (B::BULK_UTF8_COUNT) {
      i = B::CountUtf16UnitsBulk(s, i, n, units);
    }
    size_t stop = n;
    if (B::UTF8_WIDTH != 0) {
      const size_t plain = PlainUtf8Prefix<B>(s + i, n - i);
      i += plain;
      units += plain;
      // One block's worth one sequence at a time before trying a block again, so
      // text without long plain runs does not pay for a failed test per sequence.
      stop = (n - i > B::UTF8_WIDTH) ? i + B::UTF8_WIDTH : n;
    }
    while (i < stop) {
      const unsigned char lead = s[i];
      if (lead < 0xC0) {
        i += 1;
      } else if (lead < 0xE0) {
        if (n - i < 2) {
          return -1;
        }
        i += 2;
      } else if (lead < 0xF0) {
        if (n - i < 3) {
          return -1;
        }
        i += 3;
      } else {
        if (n - i < 4) {
          return -1;
        }
        // The value reaches 0x10000 when any of its bits 16 to 20 is set: the
        // lead's low three bits or bits 5 and 4 of the next byte.
        units += ((lead & 0x07) | (s[i + 1] & 0x30)) != 0 ? 1 : 0;
        i += 4;
      }
      ++units;
    }
  }
  return static_cast<int64_t>(units);
}

#if ZELT_TEXT_SSSE3
// A window may store past the units it makes (up to 16 units from where they
// begin), so windows run only while at least this many bytes are left: what
// follows then writes at least 16 more units (a sequence takes at most 4 bytes,
// and a cut-short one at the end at most 3) or fills the room, and so covers
// whatever a window stored past its units.
constexpr size_t UTF8_WINDOW_TAIL = 96;

template <class B, bool stopAtZero>
ZELT_TEXT_TARGET_SSSE3 char16_t* ConvertUtf8ToUtf16Windows(const unsigned char* s, size_t n,
                                                           char16_t* out, size_t cap) {
  size_t i = 0;
  size_t o = 0;
  while (i < n && o < cap) {
    size_t used = 0;
    size_t made = 0;
    // A plain run is tried first and then after each plain window, so that text
    // with short plain stretches does not pay for a failed run per window.
    bool tryRun = true;
    while (n - i >= UTF8_WINDOW_TAIL && cap - o >= 16) {
      if (tryRun) {
        tryRun = false;
        const size_t run = B::template WidenRun<stopAtZero>(s + i, n - i, out + o, cap - o);
        if (run != 0) {
          i += run;
          o += run;
          continue;
        }
      }
      if (!Ssse3Blocks::Utf8Window<stopAtZero>(s + i, out + o, used, made)) {
        break;
      }
      tryRun = used == 16 && made == 16;
      i += used;
      o += made;
    }
    const size_t stop = (n - i > 16) ? i + 16 : n;
    const bool roomy = n - stop >= 3 && cap - o >= stop - i + 3;
    if (roomy ? !Utf8Stretch<false, stopAtZero>(s, i, stop, n, out, o, cap)
              : !Utf8Stretch<true, stopAtZero>(s, i, stop, n, out, o, cap)) {
      return out + o;
    }
  }
  return out + o;
}
#endif

// Converts into at most cap units and returns the end of what was written. A
// sequence cut short at the end of the input ends the conversion (nothing is read
// past n). A pair whose first unit takes the last unit of room leaves that unit
// stored but not counted. With stopAtZero the conversion ends before the first
// U+0000, for callers that keep only what comes before it (units after the
// returned end, within cap, may then have been overwritten).
template <class B, bool stopAtZero>
char16_t* ConvertUtf8ToUtf16(const unsigned char* s, size_t n, char16_t* out, size_t cap) {
#if ZELT_TEXT_SSSE3
  if constexpr (B::MIXED_WINDOWS) {
    return ConvertUtf8ToUtf16Windows<B, stopAtZero>(s, n, out, cap);
  }
#endif
  size_t i = 0;
  size_t o = 0;
  while (i < n && o < cap) {
    size_t stop = n;
    if (B::UTF8_WIDTH != 0) {
      while (n - i >= B::UTF8_WIDTH && cap - o >= B::UTF8_WIDTH &&
             B::template TryWiden<stopAtZero>(s + i, out + o)) {
        i += B::UTF8_WIDTH;
        o += B::UTF8_WIDTH;
      }
      stop = (n - i > B::UTF8_WIDTH) ? i + B::UTF8_WIDTH : n;
    }
    // Without a sequence cut short or the room running out before stop, the
    // stretch needs no checks.
    const bool roomy = n - stop >= 3 && cap - o >= stop - i + 3;
    if (roomy ? !Utf8Stretch<false, stopAtZero>(s, i, stop, n, out, o, cap)
              : !Utf8Stretch<true, stopAtZero>(s, i, stop, n, out, o, cap)) {
      return out + o;
    }
  }
  return out + o;
}

// ---------------------------------------------------------------------------
// UTF-16 -> UTF-8.

// UTF-8 bytes for n units of UTF-16 (lone surrogates count 0). The sum only grows,
// so comparing the total with a limit tells whether some step went beyond it.
template <class B>
uint64_t CountUtf8Bytes(const char16_t* s, size_t n) {
  size_t i = 0;
  uint64_t bytes = 0;
  // Per-stretch sums fit in size_t; they join the 64-bit total once per stretch.
  auto scalar = [s, n, &i](size_t stop) {
    size_t stretch = 0;
    while (i < stop) {
      const char16_t u = s[i];
      if (u < 0x80) {
        stretch += 1;
      } else if (u < 0x800) {
        stretch += 2;
      } else if (u < 0xD800 || u > 0xDFFF) {
        stretch += 3;
      } else if (u <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        stretch += 4;
        ++i;
      }
      ++i;
    }
    return stretch;
  };
  if constexpr (B::BULK_UTF16_COUNT) {
    if (n > 1) {
      bytes += scalar(1);  // the bulk count looks one unit back
      i = B::CountUtf8BytesBulk(s, i, n, bytes);
    }
    bytes += scalar(n);
    return bytes;
  }
  while (i < n) {
    size_t stop = n;
    if (B::UTF16_WIDTH != 0) {
      const size_t ascii = AsciiUtf16Prefix<B>(s + i, n - i);
      i += ascii;
      bytes += ascii;
      stop = (n - i > B::UTF16_WIDTH) ? i + B::UTF16_WIDTH : n;
    }
    bytes += scalar(stop);
  }
  return bytes;
}

#if ZELT_TEXT_SSSE3
// Windows store up to 32 bytes from where their output begins, past what they
// make. Into a scratch destination (see ConvertUtf16ToUtf8) that is allowed
// anywhere in the room. Elsewhere a window runs only where the output that
// follows it is sure to overwrite those bytes: with at least 35 bytes of room
// left (a conversion that stops for want of room ends within 3 bytes of its end)
// and at least 32 units that are no surrogates from its start on (each writes at
// least one byte, whatever is next to it). This returns the first unit where no
// window may start: 0 when the text has fewer such units near its end than the
// look back takes in.
inline size_t Utf16WindowLimit(const char16_t* s, size_t n) {
  constexpr size_t NEEDED = 32;
  constexpr size_t LOOK_BACK = 1024;
  size_t found = 0;
  for (size_t k = n; k > 0 && n - k < LOOK_BACK; --k) {
    const char16_t u = s[k - 1];
    if (u < 0xD800 || u > 0xDFFF) {
      if (++found == NEEDED) {
        return k;  // windows may start at k - 1 and before
      }
    }
  }
  return 0;
}

template <class B, bool stopAtZero, bool scratch>
ZELT_TEXT_TARGET_SSSE3 size_t ConvertUtf16ToUtf8Windows(const char16_t* s, size_t n,
                                                        unsigned char* out, size_t room) {
  static_assert(scratch || !stopAtZero, "a stop at U+0000 leaves what a window stored");
  const size_t limit = scratch ? n : Utf16WindowLimit(s, n);
  const size_t minRoom = scratch ? 32 : 35;
  size_t i = 0;
  size_t o = 0;
  while (i < n) {
    size_t used = 0;
    size_t made = 0;
    // The plain run is tried only after a window of one byte per unit, so that
    // text with short ASCII stretches does not pay for a failed run per window.
    bool ascii = true;
    while (i < limit && n - i >= 9 && room - o >= minRoom) {
      if (ascii && n - i >= 16) {
        ascii = false;
        const size_t run = B::template NarrowRun<stopAtZero>(s + i, n - i, out + o, room - o);
        if (run != 0) {
          i += run;
          o += run;
          continue;
        }
      }
      if (!Ssse3Blocks::Utf16Window<stopAtZero>(s + i, out + o, used, made)) {
        break;
      }
      ascii = made == used;
      i += used;
      o += made;
    }
    const size_t stop = (n - i > 16) ? i + 16 : n;
    const bool roomy = n - stop >= 1 && (room - o) / 3 > stop - i;
    if (roomy ? !Utf16Stretch<false, stopAtZero>(s, i, stop, n, out, o, room)
              : !Utf16Stretch<true, stopAtZero>(s, i, stop, n, out, o, room)) {
      return o;
    }
  }
  return o;
}
#endif

// Converts while each code point's bytes fit in room, and returns the bytes
// written (no terminator). Lone surrogates write nothing. With stopAtZero the
// conversion ends before the first U+0000. With scratch the caller allows any
// byte of out[0, room) after the result to be overwritten (a buffer of its own
// whose result it reads by the returned length, or one the result fills).
template <class B, bool stopAtZero, bool scratch = false>
size_t ConvertUtf16ToUtf8(const char16_t* s, size_t n, unsigned char* out, size_t room) {
#if ZELT_TEXT_SSSE3
  if constexpr (B::MIXED_WINDOWS && (scratch || !stopAtZero)) {
    return ConvertUtf16ToUtf8Windows<B, stopAtZero, scratch>(s, n, out, room);
  }
#endif
  size_t i = 0;
  size_t o = 0;
  while (i < n) {
    size_t stop = n;
    if (B::UTF16_WIDTH != 0) {
      while (n - i >= B::UTF16_WIDTH && room - o >= B::UTF16_WIDTH &&
             B::template TryNarrow<stopAtZero>(s + i, out + o)) {
        i += B::UTF16_WIDTH;
        o += B::UTF16_WIDTH;
      }
      stop = (n - i > B::UTF16_WIDTH) ? i + B::UTF16_WIDTH : n;
    }
    // Without the room running out before stop, and with the unit after any
    // unit before stop inside the text, the stretch needs no checks.
    const bool roomy = n - stop >= 1 && (room - o) / 3 > stop - i;
    if (roomy ? !Utf16Stretch<false, stopAtZero>(s, i, stop, n, out, o, room)
              : !Utf16Stretch<true, stopAtZero>(s, i, stop, n, out, o, room)) {
      return o;
    }
  }
  return o;
}

}  // namespace internal
}  // namespace ZELT

#endif  // ZELT_BASE_TEXT_INTERNAL_UNICODE_LOOPS_H
