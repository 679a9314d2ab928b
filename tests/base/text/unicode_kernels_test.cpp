// SPDX-License-Identifier: Apache-2.0
// Every block policy of the conversion loops against the plain reference, on
// generated text that puts plain runs, multi-byte sequences, zeros and cut-short
// sequences at every alignment of the blocks, and on longer text of the kind the
// multi-byte windows convert.
#include "text/internal/unicode_kernels.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <typeindex>
#include <typeinfo>

#include "unicode_reference.h"

namespace ZELT {
namespace {

template <class B>
class UnicodeKernelsTest : public ::testing::Test {};

using Policies = internal::AllBlockPolicies<::testing::Types>;
TYPED_TEST_SUITE(UnicodeKernelsTest, Policies);

#define SKIP_UNLESS_RUNS(B) \
  if (!B::Supported()) GTEST_SKIP() << "this CPU lacks what the policy needs"

std::string RandomBytes(std::mt19937& rng);

// Text that is mostly plain with a few special bytes, so that both the block steps
// and the fallbacks run, at random lengths around the block widths.
// Well-formed text of every sequence length, with a few bytes spoilt: the kind
// of input where whole windows hold well-placed multi-byte sequences.
std::string RandomWellFormed(std::mt19937& rng) {
  static const uint32_t starts[] = {0x20, 0x80, 0x800, 0x10000, 0xF0000};
  static const uint32_t spans[] = {0x60, 0x780, 0xD000, 0x10000, 0x20000};
  std::string s;
  const size_t count = rng() % 40;
  for (size_t i = 0; i < count; ++i) {
    const unsigned k = rng() % 5;
    reference::AppendUtf8(s, starts[k] + rng() % spans[k]);
  }
  const unsigned spoil = rng() % 4;
  for (unsigned j = 0; j < spoil && !s.empty(); ++j) {
    s[rng() % s.size()] = static_cast<char>(rng());
  }
  if (!s.empty() && rng() % 4 == 0) {
    s.pop_back();  // maybe a sequence cut short
  }
  return s;
}

// Several pieces of either kind: long enough for the multi-byte windows, with
// the odd spoilt byte, zero or cut-short sequence between them.
std::string RandomLong(std::mt19937& rng) {
  std::string s;
  const unsigned pieces = 2 + rng() % 14;
  for (unsigned k = 0; k < pieces; ++k) {
    s += (rng() % 4 != 0) ? RandomWellFormed(rng) : RandomBytes(rng);
  }
  return s;
}

std::string RandomBytes(std::mt19937& rng) {
  static const unsigned char special[] = {0x00, 0x7F, 0x80, 0xBF, 0xC0, 0xC3, 0xDF,
                                          0xE0, 0xE2, 0xEF, 0xF0, 0xF4, 0xF8, 0xFF};
  const size_t len = rng() % 80;
  const unsigned rate = 1 + rng() % 40;
  std::string s(len, 'a');
  for (auto& c : s) {
    const unsigned r = rng();
    if (r % rate == 0) {
      c = static_cast<char>(special[(r >> 8) % sizeof(special)]);
    } else if (r % 7 == 0) {
      c = static_cast<char>(0x80 | ((r >> 8) & 0x3F));
    } else {
      c = static_cast<char>(0x20 + (r >> 16) % 95);
    }
  }
  return s;
}

std::u16string RandomUnits(std::mt19937& rng) {
  static const char16_t special[] = {0x0000, 0x007F, 0x0080, 0x07FF, 0x0800, 0xD7FF, 0xD800,
                                     0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFF, 0x00FF, 0x0100};
  const size_t len = rng() % 80;
  const unsigned rate = 1 + rng() % 40;
  std::u16string s(len, u'a');
  for (auto& c : s) {
    const unsigned r = rng();
    c = (r % rate == 0) ? special[(r >> 8) % (sizeof(special) / sizeof(special[0]))]
                        : static_cast<char16_t>(0x20 + (r >> 16) % 95);
  }
  return s;
}

// Code points of every length, in runs of one length as real text has them,
// with a few units spoilt into lone surrogates or zeros.
std::u16string RandomWellFormedUnits(std::mt19937& rng) {
  static const uint32_t starts[] = {0x20, 0x80, 0x800, 0xE000, 0x10000};
  static const uint32_t spans[] = {0x60, 0x780, 0xD000, 0x2000, 0x100000};
  static const char16_t spoilers[] = {0x0000, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0x007F, 0x0080};
  std::u16string s;
  const size_t runs = 1 + rng() % 30;
  for (size_t r = 0; r < runs; ++r) {
    const unsigned k = rng() % 5;
    const size_t len = 1 + rng() % 12;
    for (size_t i = 0; i < len; ++i) {
      const uint32_t cp = starts[k] + rng() % spans[k];
      if (cp >= 0x10000) {
        s += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        s += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        s += static_cast<char16_t>(cp);
      }
    }
  }
  const unsigned spoil = rng() % 4;
  for (unsigned j = 0; j < spoil; ++j) {
    s[rng() % s.size()] = spoilers[rng() % (sizeof(spoilers) / sizeof(spoilers[0]))];
  }
  return s;
}

// Exact-size heap copies, so that ASan sees any read past the end.
template <typename T>
std::unique_ptr<T[]> Exact(const std::basic_string<T>& s) {
  std::unique_ptr<T[]> p(new T[s.size() + 1]);
  std::copy(s.begin(), s.end(), p.get());
  return p;
}

TYPED_TEST(UnicodeKernelsTest, Utf8ToUtf16MatchesReference) {
  SKIP_UNLESS_RUNS(TypeParam);
  std::mt19937 rng(20261220);
  for (int iter = 0; iter < 20000; ++iter) {
    const std::string text = iter % 4 == 3 ? RandomLong(rng)
                             : iter % 2    ? RandomWellFormed(rng)
                                           : RandomBytes(rng);
    const auto in = Exact(text);
    const auto* bytes = reinterpret_cast<const unsigned char*>(in.get());
    ASSERT_EQ(internal::CountUtf16Units<TypeParam>(bytes, text.size()),
              reference::Utf16Length(text));
    const size_t cap = (iter % 3 == 0) ? rng() % (text.size() + 2) : text.size();
    for (bool stop : {false, true}) {
      std::unique_ptr<char16_t[]> out(new char16_t[cap + 1]);
      std::fill(out.get(), out.get() + cap + 1, char16_t(0xCCCC));
      char16_t* end =
          stop ? internal::ConvertUtf8ToUtf16<TypeParam, true>(bytes, text.size(), out.get(), cap)
               : internal::ConvertUtf8ToUtf16<TypeParam, false>(bytes, text.size(), out.get(), cap);
      const auto want = reference::ToUtf16(text, cap, stop);
      ASSERT_EQ(static_cast<size_t>(end - out.get()), want.counted) << iter;
      ASSERT_EQ(std::u16string(out.get(), want.stored.size()), want.stored) << iter;
      // Nothing more written; where the conversion stops at U+0000 the windows may
      // have stored past the result (its callers keep only what comes before).
      if (!stop || !TypeParam::MIXED_WINDOWS) {
        ASSERT_EQ(out[want.stored.size()], 0xCCCC) << iter;
      }
      ASSERT_EQ(out[cap], 0xCCCC) << iter;
    }
  }
}

// A few units that write little or nothing (lone surrogates, ASCII), as the end of
// a text: what a window stored past its bytes must still be overwritten.
std::u16string RandomThinTail(std::mt19937& rng) {
  static const char16_t thin[] = {0xD800, 0xDBFF, 0xDC00, 0xDFFF, u'a', 0x7F};
  std::u16string s;
  const size_t len = rng() % 48;
  for (size_t i = 0; i < len; ++i) {
    s += thin[rng() % (sizeof(thin) / sizeof(thin[0]))];
  }
  return s;
}

// Into a destination of the caller's own: exactly the result is written, and not
// one byte after it, also where the room is larger than the result.
TYPED_TEST(UnicodeKernelsTest, Utf16ToUtf8MatchesReference) {
  SKIP_UNLESS_RUNS(TypeParam);
  std::mt19937 rng(1220);
  for (int iter = 0; iter < 20000; ++iter) {
    std::u16string text = iter % 2 ? RandomWellFormedUnits(rng) : RandomUnits(rng);
    if (iter % 4 == 1) {
      text += RandomThinTail(rng);
    }
    const auto in = Exact(text);
    const uint64_t total = reference::Utf8Length(text);
    ASSERT_EQ(internal::CountUtf8Bytes<TypeParam>(in.get(), text.size()), total);
    const size_t room = (iter % 3 == 0)   ? rng() % (total + 2)
                        : (iter % 3 == 1) ? static_cast<size_t>(total) + rng() % 64
                                          : static_cast<size_t>(total);
    for (bool stop : {false, true}) {
      std::unique_ptr<unsigned char[]> out(new unsigned char[room + 1]);
      std::fill(out.get(), out.get() + room + 1, 0xCC);
      const size_t n = stop ? internal::ConvertUtf16ToUtf8<TypeParam, true>(in.get(), text.size(),
                                                                            out.get(), room)
                            : internal::ConvertUtf16ToUtf8<TypeParam, false>(in.get(), text.size(),
                                                                             out.get(), room);
      const std::string want = reference::ToUtf8(text, room, stop);
      ASSERT_EQ(std::string(reinterpret_cast<char*>(out.get()), n), want) << iter;
      for (size_t k = n; k <= room; ++k) {
        ASSERT_EQ(out[k], 0xCC) << iter << " at " << k << " of " << room;
      }
    }
  }
}

// Every room from 0 to the whole result, on text whose code points take 2 to 4
// bytes: where the room runs out inside the last window's reach, what it stored
// past its bytes must not stay behind the result.
TYPED_TEST(UnicodeKernelsTest, Utf16ToUtf8IntoEveryRoomWritesOnlyTheResult) {
  SKIP_UNLESS_RUNS(TypeParam);
  std::mt19937 rng(4);
  for (int iter = 0; iter < 40; ++iter) {
    const std::u16string text = RandomWellFormedUnits(rng) + RandomWellFormedUnits(rng);
    const auto in = Exact(text);
    const size_t total = static_cast<size_t>(reference::Utf8Length(text));
    for (size_t room = 0; room <= total; ++room) {
      std::unique_ptr<unsigned char[]> out(new unsigned char[room + 1]);
      std::fill(out.get(), out.get() + room + 1, 0xCC);
      const size_t n =
          internal::ConvertUtf16ToUtf8<TypeParam, false>(in.get(), text.size(), out.get(), room);
      ASSERT_EQ(std::string(reinterpret_cast<char*>(out.get()), n),
                reference::ToUtf8(text, room, false));
      for (size_t k = n; k <= room; ++k) {
        ASSERT_EQ(out[k], 0xCC) << iter << " at " << k << " of " << room;
      }
    }
  }
}

// A scratch destination (the caller's own buffer, read by the returned length)
// may be written past the result, never past the room.
TYPED_TEST(UnicodeKernelsTest, Utf16ToUtf8IntoScratchMatchesReference) {
  SKIP_UNLESS_RUNS(TypeParam);
  std::mt19937 rng(2012);
  for (int iter = 0; iter < 20000; ++iter) {
    const std::u16string text = iter % 4 ? RandomWellFormedUnits(rng) : RandomUnits(rng);
    const auto in = Exact(text);
    const uint64_t total = reference::Utf8Length(text);
    // Mostly the exact count, as the allocating callers pass it.
    const size_t room = (iter % 5 == 0) ? rng() % (total + 2) : static_cast<size_t>(total);
    for (bool stop : {false, true}) {
      std::unique_ptr<unsigned char[]> out(new unsigned char[room + 1]);
      std::fill(out.get(), out.get() + room + 1, 0xCC);
      const size_t n = stop ? internal::ConvertUtf16ToUtf8<TypeParam, true, true>(
                                  in.get(), text.size(), out.get(), room)
                            : internal::ConvertUtf16ToUtf8<TypeParam, false, true>(
                                  in.get(), text.size(), out.get(), room);
      const std::string want = reference::ToUtf8(text, room, stop);
      ASSERT_EQ(std::string(reinterpret_cast<char*>(out.get()), n), want) << iter;
      ASSERT_EQ(out[room], 0xCC) << iter;
    }
  }
}

// The converters run the fastest policy this CPU has, and never one it lacks: the
// choice against the compiler runtime's own reading of the CPU. The x86 build runs
// this again under emulated CPUs without SSSE3, without AVX2 and with both (see
// CMakeLists.txt), where a policy chosen wrongly is also an illegal instruction.
TEST(UnicodeDispatchTest, PicksTheFastestPolicyTheCpuRuns) {
  const std::type_index picked = internal::FastestBlocks::WithFastest(
      [](auto blocks) { return std::type_index(typeid(blocks)); });
#if ZELT_TEXT_SSSE3
  __builtin_cpu_init();
  const std::type_index want = __builtin_cpu_supports("avx2")    ? typeid(internal::Avx2Blocks)
                               : __builtin_cpu_supports("ssse3") ? typeid(internal::Ssse3Blocks)
                                                                 : typeid(internal::Sse2Blocks);
#elif defined(__ARM_NEON) || defined(__ARM_NEON__)
  const std::type_index want = typeid(internal::NeonBlocks);
#elif defined(__SSE2__)
  const std::type_index want = typeid(internal::Sse2Blocks);
#else
  const std::type_index want = typeid(internal::WordBlocks);
#endif
  EXPECT_EQ(picked, want) << "picked " << picked.name() << ", want " << want.name();
}

}  // namespace
}  // namespace ZELT
