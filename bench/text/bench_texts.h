// SPDX-License-Identifier: Apache-2.0
// bench_texts.h
//
// The texts the text benchmarks run on (1 MiB of ASCII and 1 MiB of mixed text: Latin,
// Cyrillic, CJK and emoji, in UTF-8 and UTF-16), and the forms in which a conversion
// hands over its result, shared by our converters and the baselines.
#ifndef ZELT_BENCH_TEXT_BENCH_TEXTS_H
#define ZELT_BENCH_TEXT_BENCH_TEXTS_H

#include <benchmark/benchmark.h>

#include <string>

namespace ZELT {
namespace bench {

enum class TextKind { ASCII, MIXED };

// About 1 MiB of UTF-8, whole characters only.
const std::string& Utf8Text(TextKind kind);
// The same text in UTF-16.
const std::u16string& Utf16Text(TextKind kind);

// Where a conversion's result goes:
//   NEW_STRING     a new string per call (Str8ToStr16)
//   REUSED_STRING  a string kept across calls (String8ToString16 into the same output)
//   MALLOC         a new zero-terminated buffer, freed by the caller (Char8ToChar16)
//   BUFFER         a buffer of the caller's own, large enough (Utf8ToUtf16)
enum class Sink { NEW_STRING, REUSED_STRING, MALLOC, BUFFER };

#ifdef VARNEL_HAVE_ICU
// ICU's C API: onePass converts into room for the largest result; otherwise a preflight
// call counts the result first, and the conversion goes into exactly that room.
void Icu8To16(benchmark::State& state, TextKind kind, Sink sink, bool onePass);
void Icu16To8(benchmark::State& state, TextKind kind, Sink sink, bool onePass);
#endif

}  // namespace bench
}  // namespace ZELT

#endif  // ZELT_BENCH_TEXT_BENCH_TEXTS_H
