// SPDX-License-Identifier: Apache-2.0
// The string conversions when memory runs out: a failed conversion (false, the
// output as it was, the log lines of a failed allocation), never an exception, and
// nothing left allocated. This program replaces the global operator new with one
// that fails on demand, so it runs on its own, apart from the other text tests.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "log_capture.h"
#include "text/unicode.h"

namespace {

// While armed, every request of at least this many bytes fails; the log lines and
// everything else a test does stay well below it.
std::atomic<size_t> g_failFrom{0};  // 0: disarmed

struct FailAllocationsFrom {
  explicit FailAllocationsFrom(size_t bytes) { g_failFrom = bytes; }
  ~FailAllocationsFrom() { g_failFrom = 0; }
};

}  // namespace

// calloc fails on demand too, where no sanitizer supplies its own (they keep the
// heap themselves, so a block from the C library's calloc would not be theirs).
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define ZELT_TEST_CALLOC_FAILS 1
namespace {
std::atomic<bool> g_callocFails{false};
}  // namespace
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* calloc(size_t count, size_t size) {
  return g_callocFails.load() ? nullptr : __libc_calloc(count, size);
}
#endif

void* operator new(std::size_t size) {
  const size_t from = g_failFrom.load();
  if (from != 0 && size >= from) {
    throw std::bad_alloc();
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}

void operator delete(void* p) noexcept { std::free(p); }

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace ZELT {
namespace {

using Strings = std::vector<std::string>;

constexpr size_t TEXT_BYTES = 1 << 16;
constexpr size_t FAIL_FROM = 1 << 14;

// Bytes the heap has handed out (mmapped blocks included). A temporary buffer left
// behind would hold at least TEXT_BYTES; the log lines hold far less. (Under the
// sanitizers this reads 0, and their leak check at exit does the job.)
size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void ExpectNothingLeftBehind(size_t before) {
  const size_t after = HeapInUse();
  EXPECT_LT(after, before + TEXT_BYTES / 2) << "before " << before << ", after " << after;
}

// Calls f, telling whether an exception came out of it.
template <typename F>
bool Throws(F f) {
  try {
    f();
  } catch (...) {
    return true;
  }
  return false;
}

TEST(UnicodeOutOfMemoryTest, String8ToString16FailsAndKeepsTheOutput) {
  const std::string text(TEXT_BYTES, 'a');
  std::u16string out = u"old";
  test::LogCapture log;
  const size_t before = HeapInUse();
  bool ok = true;
  {
    FailAllocationsFrom fail(FAIL_FROM);
    EXPECT_FALSE(Throws([&] { ok = String8ToString16(text, out); }));
    EXPECT_FALSE(ok);
  }
  EXPECT_EQ(out, u"old");
  EXPECT_EQ(log.Texts(), (Strings{"Str16 malloc memory failed!",
                                  "str8 to str16 failed, str16Temp is nullptr!"}));
  ExpectNothingLeftBehind(before);
  // With memory again, the same call converts.
  EXPECT_TRUE(String8ToString16(text, out));
  EXPECT_EQ(out, std::u16string(TEXT_BYTES, u'a'));
}

TEST(UnicodeOutOfMemoryTest, String16ToString8FailsAndKeepsTheOutput) {
  const std::u16string text(TEXT_BYTES, u'\u00E9');  // two bytes each
  std::string out = "old";
  test::LogCapture log;
  const size_t before = HeapInUse();
  bool ok = true;
  {
    FailAllocationsFrom fail(FAIL_FROM);
    EXPECT_FALSE(Throws([&] { ok = String16ToString8(text, out); }));
    EXPECT_FALSE(ok);
  }
  EXPECT_EQ(out, "old");
  EXPECT_EQ(log.Texts(), (Strings{"Str16 to str8 failed, because str8Temp is nullptr!"}));
  ExpectNothingLeftBehind(before);
  EXPECT_TRUE(String16ToString8(text, out));
  EXPECT_EQ(out.size(), 2 * TEXT_BYTES);
}

// With every allocation failing, the failure lines themselves cannot be made: the
// conversions still fail quietly and throw nothing.
TEST(UnicodeOutOfMemoryTest, NoExceptionWhenEveryAllocationFails) {
  const std::string text8(TEXT_BYTES, 'a');
  const std::u16string text16(TEXT_BYTES, u'\u00E9');
  std::u16string out16 = u"old";
  std::string out8 = "old";
  bool ok16 = true;
  bool ok8 = true;
  {
    FailAllocationsFrom fail(1);
    EXPECT_FALSE(Throws([&] { ok16 = String8ToString16(text8, out16); }));
    EXPECT_FALSE(Throws([&] { ok8 = String16ToString8(text16, out8); }));
  }
  EXPECT_FALSE(ok16);
  EXPECT_FALSE(ok8);
  EXPECT_EQ(out16, u"old");
  EXPECT_EQ(out8, "old");
}

TEST(UnicodeOutOfMemoryTest, ByValueFormsGiveAnEmptyString) {
  const std::string text8(TEXT_BYTES, 'a');
  const std::u16string text16(TEXT_BYTES, u'a');
  test::LogCapture log;
  const size_t before = HeapInUse();
  std::u16string u16 = u"x";
  std::string u8 = "x";
  {
    FailAllocationsFrom fail(FAIL_FROM);
    EXPECT_FALSE(Throws([&] { u16 = Str8ToStr16(text8); }));
    EXPECT_FALSE(Throws([&] { u8 = Str16ToStr8(text16); }));
  }
  EXPECT_EQ(u16, u"");
  EXPECT_EQ(u8, "");
  EXPECT_EQ(log.Texts().size(), 3u);
  ExpectNothingLeftBehind(before);
}

// The buffer forms get their buffer from calloc: when it fails they return null,
// with the allocation line where the conversion has one.
TEST(UnicodeOutOfMemoryTest, BufferFormsReturnNullWhenCallocFails) {
#ifndef ZELT_TEST_CALLOC_FAILS
  GTEST_SKIP() << "a sanitizer owns calloc";
#else
  const std::string text8 = "h\xC3\xA9";
  const std::u16string text16 = u"h\u00E9";
  test::LogCapture log;
  g_callocFails = true;
  char16_t* wide = Char8ToChar16(text8.data(), text8.size());
  char* narrow = Char16ToChar8(text16.data(), text16.size());
  g_callocFails = false;
  EXPECT_EQ(wide, nullptr);
  EXPECT_EQ(narrow, nullptr);
  free(wide);
  free(narrow);
  EXPECT_EQ(log.Texts(), (Strings{"Str16 malloc memory failed!"}));
#endif
}

}  // namespace
}  // namespace ZELT
