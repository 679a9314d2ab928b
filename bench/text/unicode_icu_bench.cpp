// SPDX-License-Identifier: Apache-2.0
// The conversions through ICU's C API (built only when ICU is found), in each of the
// result forms of bench_texts.h, one-pass and with a preflight pass.
#include <unicode/ustring.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_texts.h"

namespace ZELT {
namespace bench {
namespace {

// Times u_strFromUTF8 and u_strToUTF8 through one shared loop, Run, which the two entry points
// instantiate with their unit types, a thin lambda and an upper bound on the output length. Each
// iteration converts the same text into the destination the sink selects and hands the result to
// DoNotOptimize. Check lets U_BUFFER_OVERFLOW_ERROR through because a counting call, which has no
// room to write, reports success that way; other failures abort the run.
void Check(UErrorCode err) {
  if (U_FAILURE(err) && err != U_BUFFER_OVERFLOW_ERROR) {
    std::fprintf(stderr, "ICU failed: %s\n", u_errorName(err));
    std::abort();
  }
}

// One ICU direction: In and Out are the unit types, Convert is u_strFromUTF8 or
// u_strToUTF8 (destination, capacity, length out, source, source length, error).
template <typename Out, typename In, typename Convert>
void Run(benchmark::State& state, const std::basic_string<In>& text, size_t maxOut, Sink sink,
         bool onePass, Convert convert) {
  const auto inLen = static_cast<int32_t>(text.size());
  auto count = [&] {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = 0;
    // With no destination and capacity 0, ICU only stores the needed length in n, terminator not
    // counted.
    convert(nullptr, 0, &n, text.data(), inLen, &err);
    Check(err);
    return static_cast<size_t>(n);
  };
  auto into = [&](Out* dst, size_t cap) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = 0;
    convert(dst, static_cast<int32_t>(cap), &n, text.data(), inLen, &err);
    Check(err);
    return static_cast<size_t>(n);
  };
  // Allocated before the loop, so its cost is not timed; the extra unit holds ICU's terminator.
  std::basic_string<Out> scratch(maxOut + 1, Out{});
  std::basic_string<Out> reused;
  for (auto _ : state) {
    switch (sink) {
      case Sink::NEW_STRING:
        if (onePass) {
          const size_t n = into(&scratch[0], scratch.size());
          std::basic_string<Out> out(scratch.data(), n);
          benchmark::DoNotOptimize(out.data());
        } else {
          std::basic_string<Out> out(count(), Out{});
          into(&out[0], out.size() + 1);
          benchmark::DoNotOptimize(out.data());
        }
        break;
      case Sink::REUSED_STRING:
        // Capacity survives between iterations, but growing back to this size zero-fills the tail
        // again, inside the timed loop.
        reused.resize(onePass ? maxOut : count());
        reused.resize(into(&reused[0], reused.size() + 1));
        benchmark::DoNotOptimize(reused.data());
        break;
      case Sink::MALLOC: {
        const size_t cap = (onePass ? maxOut : count()) + 1;
        auto* buf = static_cast<Out*>(std::malloc(cap * sizeof(Out)));
        // The spare unit in cap keeps this index in range: the length is at most cap - 1.
        buf[into(buf, cap)] = Out{};
        benchmark::DoNotOptimize(buf);
        std::free(buf);
        break;
      }
      // Ignores onePass: scratch already fits the bound.
      case Sink::BUFFER:
        benchmark::DoNotOptimize(into(&scratch[0], scratch.size()));
        break;
    }
  }
}

}  // namespace

void Icu8To16(benchmark::State& state, TextKind kind, Sink sink, bool onePass) {
  const std::string& text = Utf8Text(kind);
  // UTF-16 never needs more units than UTF-8 has bytes: 4 bytes become 2 units.
  Run<UChar>(state, text, text.size(), sink, onePass,
             [](UChar* d, int32_t c, int32_t* n, const char* s, int32_t l, UErrorCode* e) {
               u_strFromUTF8(d, c, n, s, l, e);
             });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Icu16To8(benchmark::State& state, TextKind kind, Sink sink, bool onePass) {
  const std::u16string& text = Utf16Text(kind);
  // One unit gives at most 3 bytes; a surrogate pair gives 4, under its bound of 6.
  Run<char>(state, text, text.size() * 3, sink, onePass,
            [](char* d, int32_t c, int32_t* n, const char16_t* s, int32_t l, UErrorCode* e) {
              u_strToUTF8(d, c, n, reinterpret_cast<const UChar*>(s), l, e);
            });
  // Counts UTF-8 bytes, not the UTF-16 input, so both directions' rates compare.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Utf8Text(kind).size()));
}

}  // namespace bench
}  // namespace ZELT
