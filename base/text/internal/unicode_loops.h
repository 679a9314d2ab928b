// SPDX-License-Identifier: Apache-2.0
// unicode_loops.h (internal)
//
// The loops of both directions, each written once over what a block policy provides
// (unicode_blocks.h): the counting passes, and the conversions, which take plain runs
// (and, with a policy that has them, windows) where they can and leave the rest to the
// scalar walks of unicode_rules.h.
#ifndef ZELT_BASE_TEXT_INTERNAL_UNICODE_LOOPS_H
#define ZELT_BASE_TEXT_INTERNAL_UNICODE_LOOPS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/internal/unicode_blocks.h"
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

// The plain run and the window step of a conversion loop, as the policy has them. With
// windows the run is the policy's own where it has one (WIDE_RUNS); a policy without
// windows has none to take.
template <class B, bool windows, bool stopAtZero>
inline size_t WidenRun(const unsigned char* p, size_t avail, char16_t* out, size_t room) {
  if constexpr (windows && B::WIDE_RUNS) {
    return B::template WidenRun<stopAtZero>(p, avail, out, room);
  } else {
    return WidenBlocks<B, stopAtZero>(p, avail, out, room);
  }
}

template <class B, bool windows, bool stopAtZero>
inline bool TryUtf8Window(const unsigned char* p, char16_t* out, size_t& used, size_t& made) {
  if constexpr (windows) {
    return B::template Utf8Window<stopAtZero>(p, out, used, made);
  } else {
    (void)p, (void)out, (void)used, (void)made;
    return false;
  }
}

// A window may store past the units it makes (up to 16 units from where they
// begin), so windows run only while at least this many bytes are left: what
// follows then writes at least 16 more units (a sequence takes at most 4 bytes,
// and a cut-short one at the end at most 3) or fills the room, and so covers
// whatever a window stored past its units.
constexpr size_t UTF8_WINDOW_TAIL = 96;

// The UTF-8 -> UTF-16 loop over any policy (see ConvertUtf8ToUtf16). Each round takes
// the fast steps while enough text and room are left, then one stretch of the scalar
// walk (a block's or a window's worth) before trying them again, so text without long
// plain or well-placed runs does not pay for a failed step per sequence. The fast
// steps: a plain run, and with windows, windows, with a run tried again after each
// plain window. Without windows a round's fast step is one run.
template <class B, bool stopAtZero>
inline char16_t* Utf8ToUtf16Loop(const unsigned char* s, size_t n, char16_t* out, size_t cap) {
  constexpr bool WINDOWS = B::MIXED_WINDOWS;
  constexpr size_t STEP = WINDOWS ? 16 : B::UTF8_WIDTH;
  constexpr size_t MIN_LEFT = WINDOWS ? UTF8_WINDOW_TAIL : STEP;
  size_t i = 0;
  size_t o = 0;
  while (i < n && o < cap) {
    size_t used = 0;
    size_t made = 0;
    bool tryRun = true;
    while (n - i >= MIN_LEFT && cap - o >= STEP) {
      if (tryRun) {
        tryRun = false;
        const size_t run = WidenRun<B, WINDOWS, stopAtZero>(s + i, n - i, out + o, cap - o);
        if (run != 0) {
          i += run;
          o += run;
          continue;
        }
      }
      if (!TryUtf8Window<B, WINDOWS, stopAtZero>(s + i, out + o, used, made)) {
        break;
      }
      tryRun = used == 16 && made == 16;
      i += used;
      o += made;
    }
    size_t stop = n;
    if (STEP != 0) {
      stop = (n - i > STEP) ? i + STEP : n;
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

// Converts into at most cap units and returns the end of what was written. A
// sequence cut short at the end of the input ends the conversion (nothing is read
// past n). A pair whose first unit takes the last unit of room leaves that unit
// stored but not counted. With stopAtZero the conversion ends before the first
// U+0000, for callers that keep only what comes before it (units after the
// returned end, within cap, may then have been overwritten).
template <class B, bool stopAtZero>
char16_t* ConvertUtf8ToUtf16(const unsigned char* s, size_t n, char16_t* out, size_t cap) {
  if constexpr (B::MIXED_WINDOWS) {
    return B::CompiledLoop([&] { return Utf8ToUtf16Loop<B, stopAtZero>(s, n, out, cap); });
  } else {
    return Utf8ToUtf16Loop<B, stopAtZero>(s, n, out, cap);
  }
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

template <class B, bool windows, bool stopAtZero>
inline size_t NarrowRun(const char16_t* p, size_t avail, unsigned char* out, size_t room) {
  if constexpr (windows && B::WIDE_RUNS) {
    return B::template NarrowRun<stopAtZero>(p, avail, out, room);
  } else {
    return NarrowBlocks<B, stopAtZero>(p, avail, out, room);
  }
}

template <class B, bool windows, bool stopAtZero>
inline bool TryUtf16Window(const char16_t* p, unsigned char* out, size_t& used, size_t& made) {
  if constexpr (windows) {
    return B::template Utf16Window<stopAtZero>(p, out, used, made);
  } else {
    (void)p, (void)out, (void)used, (void)made;
    return false;
  }
}

// Windows where the policy has them and their stores are allowed: a window's stores
// past what it makes are overwritten by what follows, unless the conversion stops at
// U+0000 in a destination that is not scratch.
template <class B, bool stopAtZero, bool scratch>
constexpr bool UTF16_WINDOWS = B::MIXED_WINDOWS && (scratch || !stopAtZero);

// The UTF-16 -> UTF-8 loop over any policy (see ConvertUtf16ToUtf8), in rounds as
// Utf8ToUtf16Loop's. With windows, the plain run is tried only after a window of one
// byte per unit, so that text with short ASCII stretches does not pay for a failed
// run per window.
template <class B, bool stopAtZero, bool scratch>
inline size_t Utf16ToUtf8Loop(const char16_t* s, size_t n, unsigned char* out, size_t room) {
  constexpr bool WINDOWS = UTF16_WINDOWS<B, stopAtZero, scratch>;
  constexpr size_t STEP = WINDOWS ? 16 : B::UTF16_WIDTH;
  constexpr size_t MIN_LEFT = WINDOWS ? 9 : STEP;
  constexpr size_t MIN_ROOM = WINDOWS ? (scratch ? 32 : 35) : STEP;
  size_t limit = n;
  if constexpr (WINDOWS && !scratch) {
    limit = Utf16WindowLimit(s, n);
  }
  size_t i = 0;
  size_t o = 0;
  while (i < n) {
    size_t used = 0;
    size_t made = 0;
    bool ascii = true;
    while (i < limit && n - i >= MIN_LEFT && room - o >= MIN_ROOM) {
      if (ascii && n - i >= STEP) {
        ascii = false;
        const size_t run = NarrowRun<B, WINDOWS, stopAtZero>(s + i, n - i, out + o, room - o);
        if (run != 0) {
          i += run;
          o += run;
          continue;
        }
      }
      if (!TryUtf16Window<B, WINDOWS, stopAtZero>(s + i, out + o, used, made)) {
        break;
      }
      ascii = made == used;
      i += used;
      o += made;
    }
    size_t stop = n;
    if (STEP != 0) {
      stop = (n - i > STEP) ? i + STEP : n;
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

// Converts while each code point's bytes fit in room, and returns the bytes
// written (no terminator). Lone surrogates write nothing. With stopAtZero the
// conversion ends before the first U+0000. With scratch the caller allows any
// byte of out[0, room) after the result to be overwritten (a buffer of its own
// whose result it reads by the returned length, or one the result fills).
template <class B, bool stopAtZero, bool scratch = false>
size_t ConvertUtf16ToUtf8(const char16_t* s, size_t n, unsigned char* out, size_t room) {
  if constexpr (UTF16_WINDOWS<B, stopAtZero, scratch>) {
    return B::CompiledLoop(
        [&] { return Utf16ToUtf8Loop<B, stopAtZero, scratch>(s, n, out, room); });
  } else {
    return Utf16ToUtf8Loop<B, stopAtZero, scratch>(s, n, out, room);
  }
}

}  // namespace internal
}  // namespace ZELT

#endif  // ZELT_BASE_TEXT_INTERNAL_UNICODE_LOOPS_H
