// SPDX-License-Identifier: Apache-2.0
// Every public converter beside glibc iconv and ICU (one-pass and with a preflight pass)
// doing the same job in the same run, for each form of result: a new string, a reused
// string, a new buffer and a buffer of the caller's own. The programs run with the
// allocator's default settings, as users have them.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_texts.h"
#include "text/unicode.h"

namespace ZELT {
namespace bench {
namespace {

// Repeats one unit of text up to 1 MiB. Only whole units are added, so the text never ends inside
// a multi-byte character.
std::string MakeText(TextKind kind) {
  static const char* const ascii =
      "The quick brown fox jumps over the lazy dog; pack my box with five dozen liquor jugs. ";
  // Latin, Cyrillic, CJK and emoji in about equal shares of characters.
  static const char* const mixed =
      "Hello world, plain text here. "
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80, "
      "\xD1\x8D\xD1\x82\xD0\xBE \xD1\x82\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82. "
      "\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C\xEF\xBC\x8C\xE8\xBF\x99\xE6\x98\xAF"
      "\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87\xE6\x9C\xAC\xE3\x80\x82 "
      "\xF0\x9F\x98\x80\xF0\x9F\x8E\x89\xF0\x9F\x9A\x80\xF0\x9F\x8C\x8D \xF0\x9F\x91\x8D "
      "\xF0\x9F\x90\xB1\xF0\x9F\x8D\x95 ";
  const std::string unit = kind == TextKind::ASCII ? ascii : mixed;
  std::string text;
  // Stops before the limit would be passed. The ASCII unit has 86 bytes, so 12192 copies fit and
  // give 1048512 bytes; the 64 bytes left are too few for another.
  while (text.size() + unit.size() <= (1u << 20)) {
    text += unit;
  }
  return text;
}

}  // namespace

// The first call builds both texts, whichever kind is asked for, and later calls return the same
// objects. The benchmarks call it before their loops, so the building is not timed.
const std::string& Utf8Text(TextKind kind) {
  static const std::string ascii = MakeText(TextKind::ASCII);
  static const std::string mixed = MakeText(TextKind::MIXED);
  return kind == TextKind::ASCII ? ascii : mixed;
}

// Derived from the UTF-8 texts with Str8ToStr16, one of the converters measured here, so the input
// of every 16-to-8 benchmark, baselines included, depends on that converter being correct.
const std::u16string& Utf16Text(TextKind kind) {
  static const std::u16string ascii = Str8ToStr16(Utf8Text(TextKind::ASCII));
  static const std::u16string mixed = Str8ToStr16(Utf8Text(TextKind::MIXED));
  return kind == TextKind::ASCII ? ascii : mixed;
}

namespace {

// Our converters, one per result form and direction.
void Ours8To16(benchmark::State& state, TextKind kind, Sink sink, bool strncpyForm) {
  const std::string& text = Utf8Text(kind);
  std::u16string reused;
  // One unit per input byte is always enough: characters of 1, 2 or 3 bytes become one UTF-16 unit
  // and those of 4 bytes become two. The extra unit is for the terminator.
  std::u16string buffer(text.size() + 1, u'\0');
  for (auto _ : state) {
    switch (sink) {
      case Sink::NEW_STRING: {
        std::u16string out = Str8ToStr16(text);
        benchmark::DoNotOptimize(out.data());
        break;
      }
      case Sink::REUSED_STRING:
        // reused is declared outside the loop, so passes after the first can write into storage it
        // already has.
        benchmark::DoNotOptimize(String8ToString16(text, reused));
        break;
      case Sink::MALLOC: {
        char16_t* out = Char8ToChar16(text.data(), text.size());
        benchmark::DoNotOptimize(out);
        // The buffer belongs to the caller, so each pass frees its own; the cost of allocating and
        // freeing is part of what this form measures.
        free(out);
        break;
      }
      case Sink::BUFFER:
        // strncpyForm matters only in this case, where two converters share the same kind of
        // result.
        benchmark::DoNotOptimize(
            strncpyForm ? StrncpyStr8ToStr16(text.data(), text.size(), &buffer[0], buffer.size())
                        : Utf8ToUtf16(text.data(), text.size(), &buffer[0], buffer.size()));
        break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Ours16To8(benchmark::State& state, TextKind kind, Sink sink) {
  const std::u16string& text = Utf16Text(kind);
  std::string reused;
  // Three bytes per unit cover the worst case: a single unit needs at most 3 bytes, and a
  // surrogate pair needs 4 for its two units, less than the 6 reserved.
  std::string buffer(text.size() * 3 + 1, '\0');
  for (auto _ : state) {
    switch (sink) {
      case Sink::NEW_STRING: {
        std::string out = Str16ToStr8(text);
        benchmark::DoNotOptimize(out.data());
        break;
      }
      case Sink::REUSED_STRING:
        benchmark::DoNotOptimize(String16ToString8(text, reused));
        break;
      case Sink::MALLOC: {
        char* out = Char16ToChar8(text.data(), text.size());
        benchmark::DoNotOptimize(out);
        free(out);
        break;
      }
      case Sink::BUFFER:
        StrncpyStr16ToStr8(text.data(), text.size(), &buffer[0], buffer.size());
        benchmark::DoNotOptimize(buffer.data());
        break;
    }
  }
  // Counts the UTF-8 size, not the UTF-16 input, so both directions report their speed against the
  // same number of bytes for the same text.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Utf8Text(kind).size()));
}

// One iconv conversion of all of in into out (room for the largest result); the number of
// bytes written.
size_t IconvAll(iconv_t cd, const void* in, size_t inBytes, void* out, size_t outBytes) {
  // Null arguments put the descriptor back into its initial state, as one descriptor serves all
  // passes.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // The cast is there only because iconv takes a non-const pointer; it moves src along but does
  // not change the input bytes.
  char* src = static_cast<char*>(const_cast<void*>(in));
  size_t srcLeft = inBytes;
  char* dst = static_cast<char*>(out);
  size_t dstLeft = outBytes;
  // A return of -1 covers bad input as well as an output buffer that is too small. Aborting keeps
  // a partial conversion from being reported as a fast one.
  if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) {
    std::fprintf(stderr, "iconv failed\n");
    std::abort();
  }
  // iconv's own return value counts irreversible conversions, not bytes, so the size comes from
  // the room used up.
  return outBytes - dstLeft;
}

// iconv in each result form: into room for the largest result (iconv cannot count first),
// then copied into a new or reused string, or handed over as the buffer itself.
template <typename Out, typename In>
void Iconv(benchmark::State& state, const std::basic_string<In>& text, size_t maxOut, Sink sink,
           const char* to, const char* from) {
  // Opened once per run and closed after the loop, so the cost of setting up the conversion stays
  // out of the timing.
  iconv_t cd = iconv_open(to, from);
  // iconv counts in bytes while the strings count in units, hence the sizeof factors on the way in
  // and the divisions on the way out.
  const size_t inBytes = text.size() * sizeof(In);
  std::basic_string<Out> scratch(maxOut + 1, Out{});
  std::basic_string<Out> reused;
  for (auto _ : state) {
    switch (sink) {
      case Sink::NEW_STRING: {
        const size_t n = IconvAll(cd, text.data(), inBytes, &scratch[0], maxOut * sizeof(Out));
        // Copies only the units written, so the new string has the exact size; the copy is part of
        // the cost of this form.
        std::basic_string<Out> out(scratch.data(), n / sizeof(Out));
        benchmark::DoNotOptimize(out.data());
        break;
      }
      case Sink::REUSED_STRING:
        // Grows to the largest size before the conversion, as iconv needs real elements to write
        // to, then shrinks to the result. The capacity stays, but the regrown tail is filled with
        // zeros again in each pass.
        reused.resize(maxOut);
        reused.resize(IconvAll(cd, text.data(), inBytes, &reused[0], maxOut * sizeof(Out)) /
                      sizeof(Out));
        benchmark::DoNotOptimize(reused.data());
        break;
      case Sink::MALLOC: {
        auto* buf = static_cast<Out*>(malloc((maxOut + 1) * sizeof(Out)));
        // Writes the terminator right after the last unit. The index is at most maxOut, which is
        // why maxOut + 1 units were allocated.
        buf[IconvAll(cd, text.data(), inBytes, buf, maxOut * sizeof(Out)) / sizeof(Out)] = Out{};
        benchmark::DoNotOptimize(buf);
        free(buf);
        break;
      }
      case Sink::BUFFER:
        benchmark::DoNotOptimize(
            IconvAll(cd, text.data(), inBytes, &scratch[0], maxOut * sizeof(Out)));
        break;
    }
  }
  iconv_close(cd);
}

void Iconv8To16(benchmark::State& state, TextKind kind, Sink sink) {
  const std::string& text = Utf8Text(kind);
  // The limit is one unit per UTF-8 byte. Naming the byte order keeps iconv from putting a byte
  // order mark in front of the result, and it must match how char16_t lies in memory.
  Iconv<char16_t>(state, text, text.size(), sink, "UTF-16LE", "UTF-8");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Iconv16To8(benchmark::State& state, TextKind kind, Sink sink) {
  const std::u16string& text = Utf16Text(kind);
  // The limit is three bytes per UTF-16 unit, the same bound that Ours16To8 uses.
  Iconv<char>(state, text, text.size() * 3, sink, "UTF-8", "UTF-16LE");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Utf8Text(kind).size()));
}

// Registers each of our converters with its baselines right after it, named by the
// convention scripts/bench pairs them by: "<ours>/vs_<baseline>".
void RegisterAll() {
  struct Form {
    // Must be set in every row: the first loop below builds a name from it without a null check,
    // while the second loop skips rows that lack name16To8.
    const char* name8To16;  // null: no converter of this form in that direction
    const char* name16To8;
    Sink sink;
    bool strncpyForm;
  };
  static const Form forms[] = {
      {"BM_Str8ToStr16", "BM_Str16ToStr8", Sink::NEW_STRING, false},
      {"BM_String8ToString16", "BM_String16ToString8", Sink::REUSED_STRING, false},
      {"BM_Char8ToChar16", "BM_Char16ToChar8", Sink::MALLOC, false},
      {"BM_Utf8ToUtf16", "BM_StrncpyStr16ToStr8", Sink::BUFFER, false},
      {"BM_StrncpyStr8ToStr16", nullptr, Sink::BUFFER, true},
  };
  const std::pair<const char*, TextKind> kinds[] = {{"ascii", TextKind::ASCII},
                                                    {"mixed", TextKind::MIXED}};
  for (const Form& f : forms) {
    for (const auto& [kindName, kind] : kinds) {
      // Gives, for example, "BM_Str8ToStr16/ascii", to which the baselines add "/vs_iconv" and so
      // on.
      const std::string ours = std::string(f.name8To16) + "/" + kindName;
      // The lambdas run long after this function has returned, so they capture plain copies. The
      // local kind is needed as well because C++17 does not let a lambda capture a structured
      // binding.
      const Sink sink = f.sink;
      const bool strncpyForm = f.strncpyForm;
      const TextKind k = kind;
      benchmark::RegisterBenchmark(
          ours.c_str(), [=](benchmark::State& s) { Ours8To16(s, k, sink, strncpyForm); });
      benchmark::RegisterBenchmark((ours + "/vs_iconv").c_str(),
                                   [=](benchmark::State& s) { Iconv8To16(s, k, sink); });
#ifdef VARNEL_HAVE_ICU
      benchmark::RegisterBenchmark((ours + "/vs_icu").c_str(),
                                   [=](benchmark::State& s) { Icu8To16(s, k, sink, true); });
      if (sink != Sink::BUFFER) {  // into a buffer of its own, counting first gains nothing
        benchmark::RegisterBenchmark((ours + "/vs_icu_preflight").c_str(),
                                     [=](benchmark::State& s) { Icu8To16(s, k, sink, false); });
      }
#endif
    }
  }
  // A second loop, so that all 8-to-16 benchmarks are registered ahead of the 16-to-8 ones.
  for (const Form& f : forms) {
    if (f.name16To8 == nullptr) {
      continue;
    }
    for (const auto& [kindName, kind] : kinds) {
      const std::string ours = std::string(f.name16To8) + "/" + kindName;
      const Sink sink = f.sink;
      const TextKind k = kind;
      benchmark::RegisterBenchmark(ours.c_str(),
                                   [=](benchmark::State& s) { Ours16To8(s, k, sink); });
      benchmark::RegisterBenchmark((ours + "/vs_iconv").c_str(),
                                   [=](benchmark::State& s) { Iconv16To8(s, k, sink); });
#ifdef VARNEL_HAVE_ICU
      benchmark::RegisterBenchmark((ours + "/vs_icu").c_str(),
                                   [=](benchmark::State& s) { Icu16To8(s, k, sink, true); });
      if (sink != Sink::BUFFER) {
        benchmark::RegisterBenchmark((ours + "/vs_icu_preflight").c_str(),
                                     [=](benchmark::State& s) { Icu16To8(s, k, sink, false); });
      }
#endif
    }
  }
}

}  // namespace
}  // namespace bench
}  // namespace ZELT

int main(int argc, char** argv) {
  // Has to come before the run, as the benchmarks here are registered by this call and not by
  // BENCHMARK macros.
  ZELT::bench::RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
