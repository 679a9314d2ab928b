// bench_texts.h
//
// The texts the text benchmarks run on: 1 MiB of ASCII and 1 MiB of mixed text
// (Latin, Cyrillic, CJK and emoji), in UTF-8 and UTF-16.
#ifndef ZELT_BENCH_TEXT_BENCH_TEXTS_H
#define ZELT_BENCH_TEXT_BENCH_TEXTS_H

#include <string>

namespace ZELT {
namespace bench {

enum class TextKind { ASCII, MIXED };

// About 1 MiB of UTF-8, whole characters only.
const std::string& Utf8Text(TextKind kind);
// The same text in UTF-16.
const std::u16string& Utf16Text(TextKind kind);

}  // namespace bench
}  // namespace ZELT

#endif  // ZELT_BENCH_TEXT_BENCH_TEXTS_H
