// SPDX-License-Identifier: Apache-2.0
// Vectors: their layout, reads of counts that cannot be right, and reads that run out.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "log_capture.h"
#include "parcel/parcel.h"
#include "parcel_test_util.h"

namespace ZELT {
namespace {

using test::Bytes;
using test::DataOf;
using test::LogCapture;
using test::PutWord;
using test::WrapBytes;

// Checks vector writes byte by byte, then round trips, then reads from hand-built input. A row
// here pairs a writer with the complete data it must leave in a fresh parcel, so padding is
// compared as well as values. The typed writers are then measured against WriteVector, which goes
// element by element. The read tests wrap raw words whose count does not fit the data and check
// the result, the output vector and often the log or the read position. The last test fills a
// parcel to its limit and looks at what a failed write leaves behind.
struct VectorCase {
  const char* name;
  std::function<bool(Parcel&)> write;
  Bytes want;
};

TEST(ParcelVectorLayoutTest, GoldenBytes) {
  // Counts and multi-byte values are little endian. The zeros at the end of a row are part of the
  // format: a change that drops or adds one moves whatever is written after the vector.
  const VectorCase cases[] = {
      {"bool, one true",
       [](Parcel& p) { return p.WriteBoolVector({true}); },
       {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
      {"int8 1 2 3",
       [](Parcel& p) {
         // Bytes are packed with no gaps and the tail is padded to a multiple of four: three
         // elements need one zero, and the five in the next row need three.
         return p.WriteInt8Vector({1, 2, 3});
       },
       {3, 0, 0, 0, 1, 2, 3, 0}},
      {"uint8 255 x5",
       [](Parcel& p) {
         return p.WriteUInt8Vector({255, 255, 255, 255, 255});
       },
       {5, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0}},
      {"int16 1 2 -3",
       [](Parcel& p) {
         // Signed 16-bit elements each take a whole sign-extended word, so -3 becomes FD FF FF FF.
         // Two zero bytes still follow, the padding that three packed 2-byte elements would need,
         // so the data ends at 18 bytes, off a word boundary. The bool row does the same: one
         // word, then three zeros.
         return p.WriteInt16Vector({1, 2, -3});
       },
       {3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0xFD, 0xFF, 0xFF, 0xFF, 0, 0}},
      {"uint16 three",
       [](Parcel& p) {
         // Unlike int16, unsigned 16-bit elements are packed two bytes apiece: 4 for the count, 6
         // for the elements and 2 of padding make 12.
         return p.WriteUInt16Vector({1, 2, 0xFFFF});
       },
       {3, 0, 0, 0, 1, 0, 2, 0, 0xFF, 0xFF, 0, 0}},
      {"int32 1 2 3",
       [](Parcel& p) {
         return p.WriteInt32Vector({1, 2, 3});
       },
       {3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}},
      {"uint32",
       [](Parcel& p) { return p.WriteUInt32Vector({0xA1B2C3D4}); },
       {1, 0, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1}},
      {"int64",
       [](Parcel& p) { return p.WriteInt64Vector({-1}); },
       {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"uint64",
       [](Parcel& p) { return p.WriteUInt64Vector({2}); },
       {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}},
      {"float",
       [](Parcel& p) { return p.WriteFloatVector({1.0f}); },
       {1, 0, 0, 0, 0, 0, 0x80, 0x3F}},
      {"double",
       [](Parcel& p) { return p.WriteDoubleVector({1.0}); },
       {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"strings",
       [](Parcel& p) {
         // A string is a length without its terminator, then the characters, a zero terminator and
         // padding to a word. The empty string therefore still takes 8 bytes: a zero length and a
         // word of zeros.
         return p.WriteStringVector({"abc", ""});
       },
       {2, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"string16s",
       [](Parcel& p) { return p.WriteString16Vector({u"AB"}); },
       {1, 0, 0, 0, 2, 0, 0, 0, 'A', 0, 'B', 0, 0, 0, 0, 0}},
      {"empty int32", [](Parcel& p) { return p.WriteInt32Vector({}); }, {0, 0, 0, 0}},
      {"empty bool", [](Parcel& p) { return p.WriteBoolVector({}); }, {0, 0, 0, 0}},
      {"empty strings", [](Parcel& p) { return p.WriteStringVector({}); }, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Parcel parcel;
    ASSERT_TRUE(c.write(parcel)) << c.name;
    EXPECT_EQ(DataOf(parcel), c.want) << c.name;
  }
}

// Writes val with its writer, reads it back with its reader, and checks that the read
// ends where the write ended.
template <typename T>
void ExpectRoundTrip(const std::vector<T>& val, bool (Parcel::*write)(const std::vector<T>&),
                     bool (Parcel::*read)(std::vector<T>*)) {
  Parcel p;
  ASSERT_TRUE((p.*write)(val));
  // A reader that skipped too little or too much padding would return the right elements yet
  // misread this value.
  ASSERT_TRUE(p.WriteInt32(0x5EA1));  // a sentinel after the vector
  std::vector<T> back;
  // A fatal assertion leaves only this helper, so the caller goes on to the next type.
  ASSERT_TRUE((p.*read)(&back));
  EXPECT_EQ(back, val);
  EXPECT_EQ(p.ReadInt32(), 0x5EA1);
}

TEST(ParcelVectorLayoutTest, EveryTypeRoundTripsAndReadsEndWhereWritesEnded) {
  // Zero to five elements cover every remainder modulo four, and so every padding length of the
  // byte-sized types; 17 adds a longer run.
  for (size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 17u}) {
    SCOPED_TRACE("n=" + std::to_string(n));
    std::vector<bool> bools;
    std::vector<int8_t> i8;
    std::vector<uint8_t> u8;
    std::vector<int16_t> i16;
    std::vector<uint16_t> u16;
    std::vector<int32_t> i32;
    std::vector<uint32_t> u32;
    std::vector<int64_t> i64;
    std::vector<uint64_t> u64;
    std::vector<float> f;
    std::vector<double> d;
    std::vector<std::string> s;
    std::vector<std::u16string> s16;
    for (size_t i = 0; i < n; ++i) {
      // Runs from -50 through -13 and 24 up to 542, giving both signs. The narrow casts below cut
      // off high bits on purpose: the element only has to come back as it was stored.
      const int v = static_cast<int>(i) * 37 - 50;
      bools.push_back(i % 3 == 0);
      i8.push_back(static_cast<int8_t>(v));
      u8.push_back(static_cast<uint8_t>(v));
      i16.push_back(static_cast<int16_t>(v * 300));
      u16.push_back(static_cast<uint16_t>(v * 300));
      i32.push_back(v * 100000);
      u32.push_back(static_cast<uint32_t>(v) * 100000u);
      // Multiplies because left-shifting a negative signed value is undefined before C++20; the
      // unsigned line below can shift.
      i64.push_back(static_cast<int64_t>(v) * (int64_t{1} << 40));
      u64.push_back(static_cast<uint64_t>(v) << 40);
      // Exact comparison is fine for these fractions, since the same bits should come back and
      // none is NaN.
      f.push_back(static_cast<float>(v) / 3);
      d.push_back(static_cast<double>(v) / 7);
      // Element i has length i, so one vector mixes the empty string with different padding
      // lengths.
      s.push_back(std::string(i, 'x'));
      s16.push_back(std::u16string(i, u'\u4e2d'));
    }
    // T is deduced from the values, the writer and the reader together, so pairing a writer with a
    // reader of another element type does not compile.
    ExpectRoundTrip(bools, &Parcel::WriteBoolVector, &Parcel::ReadBoolVector);
    ExpectRoundTrip(i8, &Parcel::WriteInt8Vector, &Parcel::ReadInt8Vector);
    ExpectRoundTrip(u8, &Parcel::WriteUInt8Vector, &Parcel::ReadUInt8Vector);
    ExpectRoundTrip(i16, &Parcel::WriteInt16Vector, &Parcel::ReadInt16Vector);
    ExpectRoundTrip(u16, &Parcel::WriteUInt16Vector, &Parcel::ReadUInt16Vector);
    ExpectRoundTrip(i32, &Parcel::WriteInt32Vector, &Parcel::ReadInt32Vector);
    ExpectRoundTrip(u32, &Parcel::WriteUInt32Vector, &Parcel::ReadUInt32Vector);
    ExpectRoundTrip(i64, &Parcel::WriteInt64Vector, &Parcel::ReadInt64Vector);
    ExpectRoundTrip(u64, &Parcel::WriteUInt64Vector, &Parcel::ReadUInt64Vector);
    ExpectRoundTrip(f, &Parcel::WriteFloatVector, &Parcel::ReadFloatVector);
    ExpectRoundTrip(d, &Parcel::WriteDoubleVector, &Parcel::ReadDoubleVector);
    ExpectRoundTrip(s, &Parcel::WriteStringVector, &Parcel::ReadStringVector);
    ExpectRoundTrip(s16, &Parcel::WriteString16Vector, &Parcel::ReadString16Vector);
  }
}

// The typed writers copy in runs; they must grow the buffer and fail exactly as writing
// the elements one by one does.
TEST(ParcelVectorLayoutTest, TypedWriterMatchesElementByElementWriting) {
  for (size_t n : {1u, 15u, 16u, 1000u, 1023u, 1024u, 1025u, 51199u, 51200u, 60000u}) {
    std::vector<int32_t> values(n);
    for (size_t i = 0; i < n; ++i) {
      // The multiplier is odd, so the low 32 bits differ for every index, and a run copied to the
      // wrong place or twice shows up in the byte comparison.
      values[i] = static_cast<int32_t>(i * 2654435761u);
    }
    Parcel typed;
    Parcel generic;
    // Puts the vector's count at offset 4 instead of 0, so growth starts from a parcel that
    // already holds data.
    ASSERT_TRUE(typed.WriteInt32(1));
    ASSERT_TRUE(generic.WriteInt32(1));
    const bool typedOk = typed.WriteInt32Vector(values);
    const bool genericOk = generic.WriteVector(values, &Parcel::WriteInt32);
    // Compares the two results rather than requiring success: at a size where one writer is
    // refused, the other must be refused too.
    EXPECT_EQ(typedOk, genericOk) << "n=" << n;
    // Equal bytes would not reveal a different growth pattern, so capacity is compared separately.
    EXPECT_EQ(typed.GetDataCapacity(), generic.GetDataCapacity()) << "n=" << n;
    // Also runs after a refused write, so both writers must leave the same partial data.
    EXPECT_EQ(DataOf(typed), DataOf(generic)) << "n=" << n;

    std::vector<uint16_t> shorts(n, 0xABCD);
    Parcel typed16;
    Parcel generic16;
    EXPECT_EQ(typed16.WriteUInt16Vector(shorts),
              generic16.WriteVector(shorts, &Parcel::WriteUint16Unaligned));
    EXPECT_EQ(typed16.GetDataCapacity(), generic16.GetDataCapacity()) << "n=" << n;
    EXPECT_EQ(DataOf(typed16), DataOf(generic16)) << "n=" << n;
  }
}

// Fixture for reads of hand-made input; each test gets a new parcel and a new log capture.
class VectorReadTest : public ::testing::Test {
 protected:
  // A count word, then the given words.
  void Receive(uint32_t count, const std::vector<uint32_t>& words, size_t extraBytes = 0) {
    Bytes bytes;
    PutWord(bytes, count);
    for (uint32_t w : words) {
      PutWord(bytes, w);
    }
    // Lets the input end between word boundaries, which whole words cannot do.
    bytes.insert(bytes.end(), extraBytes, 0);
    // Failure here returns from Receive only, not from the test that called it.
    ASSERT_TRUE(WrapBytes(parcel_, bytes));
  }
  Parcel parcel_;
  LogCapture log_;
};

TEST_F(VectorReadTest, NegativeCountFailsAndIsConsumed) {
  // As a signed count this is -1. It is refused without a log line, unlike a count that is too
  // large, and the read position stays past the count word.
  Receive(0xFFFFFFFF, {1, 2});
  std::vector<int32_t> out;
  EXPECT_FALSE(parcel_.ReadInt32Vector(&out));
  EXPECT_EQ(parcel_.GetReadPosition(), 4u);
  EXPECT_TRUE(log_.Texts().empty());
}

// The count is compared with the bytes left, not with the bytes its elements would need: 9 is one
// more than the 8 bytes after the count, whatever the element type. The kinds differ only in the
// message's wording.
TEST_F(VectorReadTest, CountBeyondTheBytesLeftIsLoggedPerKind) {
  struct Case {
    const char* name;
    std::function<bool(Parcel&)> read;
    const char* message;
  };
  const Case cases[] = {
      {"int32",
       [](Parcel& p) {
         std::vector<int32_t> v;
         return p.ReadInt32Vector(&v);
       },
       "Failed to read vector, size = 9, readAbleSize = 8"},
      {"int16",
       [](Parcel& p) {
         std::vector<int16_t> v;
         return p.ReadInt16Vector(&v);
       },
       "Failed to read vector, size = 9, readAbleSize = 8"},
      {"bool",
       [](Parcel& p) {
         std::vector<bool> v;
         return p.ReadBoolVector(&v);
       },
       "Failed to read bool vector, size = 9, readAbleSize = 8"},
      {"string",
       [](Parcel& p) {
         std::vector<std::string> v;
         return p.ReadStringVector(&v);
       },
       "Failed to read string vector, size = 9, readAbleSize = 8"},
      {"u16string",
       [](Parcel& p) {
         std::vector<std::u16string> v;
         return p.ReadString16Vector(&v);
       },
       "Failed to read u16string vector, size = 9, readAbleSize = 8"},
  };
  for (const auto& c : cases) {
    Parcel p;
    Bytes bytes;
    PutWord(bytes, 9);
    PutWord(bytes, 0);
    PutWord(bytes, 0);
    ASSERT_TRUE(WrapBytes(p, bytes));
    // The log is shared by all rows, and the check below expects exactly one message.
    log_.Clear();
    EXPECT_FALSE(c.read(p)) << c.name;
    EXPECT_EQ(log_.Texts(), (std::vector<std::string>{c.message})) << c.name;
    EXPECT_EQ(log_.Lines()[0].level, TarnviewDFX::TarnLogLevel::ERROR) << c.name;
  }
}

TEST_F(VectorReadTest, HugeCountsAreRefusedBeforeAnyAllocation) {
  // The largest count that is not negative, so only the comparison with the 12 bytes left can stop
  // it. At 8 bytes an element, sizing the vector first would ask for about 17 GB.
  Receive(0x7FFFFFFF, {1, 2, 3});
  std::vector<uint64_t> out;
  EXPECT_FALSE(parcel_.ReadUInt64Vector(&out));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(log_.Contains("Failed to read vector, size = 2147483647, readAbleSize = 12"));
}

TEST_F(VectorReadTest, CountUpToTheBytesLeftPassesThenElementsRunOut) {
  // Five is not above the 12 bytes left, so the count is accepted although only three words
  // follow. The vector already has five elements when the fourth read fails, and the last two keep
  // their zeros. This failure is not logged.
  Receive(5, {10, 20, 30});
  std::vector<int32_t> out;
  EXPECT_FALSE(parcel_.ReadInt32Vector(&out));
  EXPECT_EQ(out, (std::vector<int32_t>{10, 20, 30, 0, 0}));
  EXPECT_TRUE(log_.Texts().empty());

  Parcel sixteen;
  Bytes bytes;
  PutWord(bytes, 3);
  // Signed 16-bit elements are read as words and keep the low half, so this one becomes 1.
  PutWord(bytes, 0xFFFF0001);
  PutWord(bytes, 2);
  ASSERT_TRUE(WrapBytes(sixteen, bytes));
  // Starts with other contents to show that resizing keeps old elements: four sevens shrink to
  // three, two are overwritten, and the third stays 7 when the data runs out.
  std::vector<int16_t> shorts = {7, 7, 7, 7};
  EXPECT_FALSE(sixteen.ReadInt16Vector(&shorts));
  EXPECT_EQ(shorts, (std::vector<int16_t>{1, 2, 7}));
}

TEST_F(VectorReadTest, ExhaustedParcelReadsAsEmptyVector) {
  Receive(0, {});
  // Leaves two bytes, too few for a count. The missing count acts as zero, so the read succeeds
  // and clears the old contents.
  ASSERT_TRUE(parcel_.RewindRead(2));
  std::vector<int32_t> out = {1};
  EXPECT_TRUE(parcel_.ReadInt32Vector(&out));
  EXPECT_TRUE(out.empty());
}

TEST_F(VectorReadTest, BoolVectorRunsOutIntoFalse) {
  Receive(3, {1}, 3);  // count 3, one word, then 3 bytes: 7 bytes pass the check
  std::vector<bool> out;
  // The first element takes the only full word; the other two find just three bytes and become
  // false. The result is still true, unlike an int32 vector that runs out.
  EXPECT_TRUE(parcel_.ReadBoolVector(&out));
  EXPECT_EQ(out, (std::vector<bool>{true, false, false}));
}

TEST_F(VectorReadTest, MalformedStringElementBecomesEmpty) {
  Bytes bytes;
  PutWord(bytes, 3);
  PutWord(bytes, 2);
  bytes.insert(bytes.end(), {'o', 'k', 0, 0});
  PutWord(bytes, 2);
  // The length says 2, so the byte after "no" should be zero but is '!'. That element becomes
  // empty, the input holds no third string, and the read as a whole still succeeds.
  bytes.insert(bytes.end(), {'n', 'o', '!', 0});  // terminator missing
  ASSERT_TRUE(WrapBytes(parcel_, bytes));
  std::vector<std::string> out;
  EXPECT_TRUE(parcel_.ReadStringVector(&out));
  EXPECT_EQ(out, (std::vector<std::string>{"ok", "", ""}));
}

TEST_F(VectorReadTest, NullOutputConsumesNothing) {
  // The count is valid for the calls below, so they can fail only because of the null pointer. The
  // position check at the end shows that null is tested before the count is read.
  Receive(1, {1, 1, 1});
  EXPECT_FALSE(parcel_.ReadInt32Vector(nullptr));
  EXPECT_FALSE(parcel_.ReadInt16Vector(nullptr));
  EXPECT_FALSE(parcel_.ReadBoolVector(nullptr));
  EXPECT_FALSE(parcel_.ReadStringVector(nullptr));
  EXPECT_FALSE(parcel_.ReadString16Vector(nullptr));
  EXPECT_FALSE(parcel_.ReadUInt8Vector(nullptr));
  EXPECT_FALSE(parcel_.ReadVector<int32_t>(nullptr, &Parcel::ReadInt32));
  EXPECT_EQ(parcel_.GetReadPosition(), 0u);
}

TEST(ParcelVectorWriteTest, FailedWriteLeavesWhatWasWritten) {
  Parcel p;
  // Leaves exactly 12 bytes below the limit: 4 for the count and 8 for two elements, so the third
  // element is the one that fails. The write is not rolled back.
  const std::vector<uint8_t> block(Parcel::DEFAULT_MAX_CAPACITY - 12, 0);
  ASSERT_TRUE(p.WriteBuffer(block.data(), block.size()));
  std::vector<int32_t> five = {1, 2, 3, 4, 5};
  EXPECT_FALSE(p.WriteInt32Vector(five));
  EXPECT_EQ(p.GetDataSize(), Parcel::DEFAULT_MAX_CAPACITY);  // count and two elements stay
  // Even an empty vector needs four bytes for its count, and none are left.
  EXPECT_FALSE(p.WriteInt32Vector({}));
}

}  // namespace
}  // namespace ZELT
