// SPDX-License-Identifier: Apache-2.0
// The byte layout of every value, reads of short and malformed data, and objects that
// write themselves (parcelables, remote objects, held objects).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "log_capture.h"
#include "parcel/parcel.h"
#include "parcel_test_util.h"

namespace ZELT {
namespace {

using test::Bytes;
using test::DataOf;
using test::PutWord;
using test::WrapBytes;

// One row of the layout table: a write applied to a fresh parcel and the full contents the parcel
// must then hold, padding included.
struct GoldenCase {
  const char* name;
  // A std::function rather than a plain function pointer, because the two buffer rows capture the
  // local array five by reference.
  std::function<bool(Parcel&)> write;
  Bytes want;
};

// The layout of a string of n bytes: length word, bytes, terminator, zero padding to 4.
Bytes StringLayout(const std::string& text) {
  Bytes out;
  PutWord(out, static_cast<uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
  // The terminator goes in before the size is tested, so a text that already ends on a word
  // boundary still gets one. "abc" stands at 7 bytes and ends at 8 with a single zero; "abcd"
  // stands at 8 and ends at 12 with four.
  do {
    out.push_back(0);
  } while (out.size() % 4 != 0);
  return out;
}

// A string is written in one go when its whole layout fits the room left, and step by step
// (growing the buffer) when it does not: both give the same bytes and positions, whether
// the room ends exactly at the layout's end or one byte short of it, and a string written
// over older bytes (after a rewind) leaves the buffer's bytes beyond its end as they were.
TEST(ParcelLayoutTest, StringsWrittenInOneGoOrInStepsMatch) {
  for (size_t n = 0; n <= 9; ++n) {
    const std::string text(n, 'q');
    const Bytes want = StringLayout(text);
    // For n = 3 the layout takes 8 bytes, so the rooms are 7, 8 and 9: the first forces the buffer
    // to grow in the middle of the string, the second is an exact fit, the third leaves a byte
    // over.
    for (const size_t room : {want.size() - 1, want.size(), want.size() + 1}) {
      Parcel parcel;
      ASSERT_TRUE(parcel.WriteInt32(7));
      // The first write gave the parcel 64 bytes of capacity, in which each of these strings would
      // fit. Cutting it to the 4 bytes used plus the room creates the boundary. The new capacity
      // has to stay above the data size, which holds since the smallest room is 7.
      ASSERT_TRUE(parcel.SetDataCapacity(4 + room));
      ASSERT_TRUE(parcel.WriteString(text)) << "n=" << n << " room=" << room;
      Bytes expected;
      PutWord(expected, 7);
      expected.insert(expected.end(), want.begin(), want.end());
      EXPECT_EQ(DataOf(parcel), expected) << "n=" << n << " room=" << room;
      EXPECT_EQ(parcel.GetWritePosition(), expected.size()) << "n=" << n << " room=" << room;
      std::string back;
      ASSERT_TRUE(parcel.ReadInt32() == 7 && parcel.ReadString(back));
      EXPECT_EQ(back, text);
    }
    Parcel over;
    // Eight bytes longer than the new layout, so that a write running past its own end would
    // change some of the 0xEE bytes checked below.
    const Bytes old(want.size() + 8, 0xEE);
    ASSERT_TRUE(over.WriteBuffer(old.data(), old.size()));
    ASSERT_TRUE(over.RewindWrite(0));
    ASSERT_TRUE(over.WriteString(text));
    EXPECT_EQ(DataOf(over), want) << "n=" << n;
    EXPECT_EQ(over.GetWritePosition(), want.size()) << "n=" << n;
    // The rewind gave the bytes up, but they are still in the buffer, untouched.
    const auto* raw = reinterpret_cast<const uint8_t*>(over.GetData());
    // This reads beyond the data size but within the capacity: the longest layout is 16 bytes, so
    // at most 24 bytes are looked at, and these were written before the rewind.
    EXPECT_EQ(Bytes(raw + want.size(), raw + old.size()), Bytes(8, 0xEE)) << "n=" << n;
  }
}

TEST(ParcelLayoutTest, GoldenBytes) {
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  // Small integers are widened to a whole word by their signedness: int16 -2 becomes FE FF FF FF,
  // uint16 65535 becomes FF FF 00 00. A string with a length takes that many units and adds its
  // own terminator, while a null one is just the length word -1. In the terminator row the last 2
  // of the 5 bytes are replaced by zeros before the padding to 8.
  const GoldenCase cases[] = {
      {"string abc",
       [](Parcel& p) { return p.WriteString("abc"); },
       {3, 0, 0, 0, 0x61, 0x62, 0x63, 0}},
      {"empty string", [](Parcel& p) { return p.WriteString(""); }, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"string abcd",
       [](Parcel& p) { return p.WriteString("abcd"); },
       {4, 0, 0, 0, 0x61, 0x62, 0x63, 0x64, 0, 0, 0, 0}},
      {"string16 AB",
       [](Parcel& p) { return p.WriteString16(u"AB"); },
       {2, 0, 0, 0, 0x41, 0, 0x42, 0, 0, 0, 0, 0}},
      {"string16 with length",
       [](Parcel& p) { return p.WriteString16WithLength(u"ABC", 2); },
       {2, 0, 0, 0, 0x41, 0, 0x42, 0, 0, 0, 0, 0}},
      {"string8 with length",
       [](Parcel& p) { return p.WriteString8WithLength("abcdef", 3); },
       {3, 0, 0, 0, 0x61, 0x62, 0x63, 0}},
      {"null string8",
       [](Parcel& p) { return p.WriteString8WithLength(nullptr, 5); },
       {0xFF, 0xFF, 0xFF, 0xFF}},
      {"null string16",
       [](Parcel& p) { return p.WriteString16WithLength(nullptr, 5); },
       {0xFF, 0xFF, 0xFF, 0xFF}},
      {"int8 -1", [](Parcel& p) { return p.WriteInt8(-1); }, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"uint8 255", [](Parcel& p) { return p.WriteUint8(255); }, {0xFF, 0, 0, 0}},
      {"int16 -2", [](Parcel& p) { return p.WriteInt16(-2); }, {0xFE, 0xFF, 0xFF, 0xFF}},
      {"uint16 65535", [](Parcel& p) { return p.WriteUint16(65535); }, {0xFF, 0xFF, 0, 0}},
      {"bool",
       [](Parcel& p) { return p.WriteBool(true) && p.WriteBool(false); },
       {1, 0, 0, 0, 0, 0, 0, 0}},
      {"int64",
       [](Parcel& p) { return p.WriteInt64(0x0102030405060708LL); },
       {8, 7, 6, 5, 4, 3, 2, 1}},
      {"float 1.0", [](Parcel& p) { return p.WriteFloat(1.0f); }, {0, 0, 0x80, 0x3F}},
      {"double 1.0", [](Parcel& p) { return p.WriteDouble(1.0); }, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"pointer widened",
       [](Parcel& p) { return p.WritePointer(0x11223344u); },
       {0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0}},
      {"unaligned then word",
       [](Parcel& p) { return p.WriteBoolUnaligned(true) && p.WriteInt32(2); },
       {1, 2, 0, 0, 0}},
      {"unaligned 16", [](Parcel& p) { return p.WriteUint16Unaligned(0xBEEF); }, {0xEF, 0xBE}},
      {"buffer of 5", [&](Parcel& p) { return p.WriteBuffer(five, 5); }, {1, 2, 3, 4, 5, 0, 0, 0}},
      {"buffer with terminator",
       [&](Parcel& p) { return p.WriteBufferAddTerminator(five, 5, 2); },
       {1, 2, 3, 0, 0, 0, 0, 0}},
      {"empty cstring", [](Parcel& p) { return p.WriteCString(""); }, {0, 0, 0, 0}},
      {"cstring",
       [](Parcel& p) { return p.WriteCString("hello"); },
       {'h', 'e', 'l', 'l', 'o', 0, 0, 0}},
      {"null parcelable", [](Parcel& p) { return p.WriteParcelable(nullptr); }, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // A new parcel for each row makes the expected bytes start at offset 0 and keeps one row's
    // data out of the next.
    Parcel parcel;
    ASSERT_TRUE(c.write(parcel)) << c.name;
    EXPECT_EQ(DataOf(parcel), c.want) << c.name;
    EXPECT_EQ(parcel.GetWritePosition(), c.want.size()) << c.name;
  }
}

// Values carry no type tag, so the reads below must follow the order and the types of the writes
// exactly; one read of the wrong width would shift those after it. Most values are the limits of
// their type, where a wrong sign extension or a lost high byte shows.
TEST(ParcelLayoutTest, EveryTypeRoundTrips) {
  Parcel p;
  const uint8_t blob[7] = {9, 8, 7, 6, 5, 4, 3};
  ASSERT_TRUE(p.WriteBool(true));
  ASSERT_TRUE(p.WriteInt8(INT8_MIN));
  ASSERT_TRUE(p.WriteInt16(INT16_MIN));
  ASSERT_TRUE(p.WriteInt32(INT32_MIN));
  ASSERT_TRUE(p.WriteUint8(UINT8_MAX));
  ASSERT_TRUE(p.WriteUint16(UINT16_MAX));
  ASSERT_TRUE(p.WriteUint32(UINT32_MAX));
  ASSERT_TRUE(p.WriteInt64(INT64_MIN));
  ASSERT_TRUE(p.WriteUint64(UINT64_MAX));
  ASSERT_TRUE(p.WriteFloat(-FLT_MAX));
  ASSERT_TRUE(p.WriteDouble(DBL_MIN));
  ASSERT_TRUE(p.WritePointer(UINTPTR_MAX));
  // The values so far take 64 bytes. The five unaligned ones add 1 + 1 + 1 + 2 + 2 = 7, so the
  // blob after them starts at byte 71, off a word boundary.
  ASSERT_TRUE(p.WriteBoolUnaligned(true));
  ASSERT_TRUE(p.WriteInt8Unaligned(-5));
  ASSERT_TRUE(p.WriteUint8Unaligned(250));
  ASSERT_TRUE(p.WriteInt16Unaligned(-300));
  ASSERT_TRUE(p.WriteUint16Unaligned(60000));
  ASSERT_TRUE(p.WriteBuffer(blob, sizeof(blob)));
  ASSERT_TRUE(p.WriteCString("zero-terminated"));
  ASSERT_TRUE(p.WriteString("bytes"));
  ASSERT_TRUE(p.WriteString16(u"units\u00e9"));
  // A null text is stored as length -1 whatever length is passed, here 0, and is read back below
  // as an empty string with length -1.
  ASSERT_TRUE(p.WriteString8WithLength(nullptr, 0));
  ASSERT_TRUE(p.WriteString16WithLength(u"xyz", 3));
  ASSERT_TRUE(p.WriteDouble(std::numeric_limits<double>::quiet_NaN()));

  EXPECT_TRUE(p.ReadBool());
  EXPECT_EQ(p.ReadInt8(), INT8_MIN);
  EXPECT_EQ(p.ReadInt16(), INT16_MIN);
  EXPECT_EQ(p.ReadInt32(), INT32_MIN);
  EXPECT_EQ(p.ReadUint8(), UINT8_MAX);
  EXPECT_EQ(p.ReadUint16(), UINT16_MAX);
  EXPECT_EQ(p.ReadUint32(), UINT32_MAX);
  EXPECT_EQ(p.ReadInt64(), INT64_MIN);
  EXPECT_EQ(p.ReadUint64(), UINT64_MAX);
  EXPECT_EQ(p.ReadFloat(), -FLT_MAX);
  EXPECT_EQ(p.ReadDouble(), DBL_MIN);
  EXPECT_EQ(p.ReadPointer(), UINTPTR_MAX);
  EXPECT_TRUE(p.ReadBoolUnaligned());
  int8_t i8 = 0;
  uint8_t u8 = 0;
  int16_t i16 = 0;
  uint16_t u16 = 0;
  ASSERT_TRUE(p.ReadInt8Unaligned(i8));
  ASSERT_TRUE(p.ReadUint8Unaligned(u8));
  ASSERT_TRUE(p.ReadInt16Unaligned(i16));
  ASSERT_TRUE(p.ReadUint16Unaligned(u16));
  EXPECT_EQ(i8, -5);
  EXPECT_EQ(u8, 250);
  EXPECT_EQ(i16, -300);
  EXPECT_EQ(u16, 60000);
  // Despite its name this read also steps over the padding. The 7-byte blob was written with one
  // pad byte; ReadBuffer would stop on that byte and the C string after it would read as empty.
  const uint8_t* back = p.ReadUnpadBuffer(sizeof(blob));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Bytes(back, back + sizeof(blob)), Bytes(blob, blob + sizeof(blob)));
  EXPECT_STREQ(p.ReadCString(), "zero-terminated");
  EXPECT_EQ(p.ReadString(), "bytes");
  EXPECT_EQ(p.ReadString16(), u"units\u00e9");
  int32_t length = 0;
  EXPECT_EQ(p.ReadString8WithLength(length), "");
  EXPECT_EQ(length, -1);
  EXPECT_EQ(p.ReadString16WithLength(length), u"xyz");
  EXPECT_EQ(length, 3);
  // NaN is not equal to itself, so the round trip cannot be checked by comparison.
  EXPECT_TRUE(std::isnan(p.ReadDouble()));
  EXPECT_EQ(p.GetReadPosition(), p.GetDataSize());
  EXPECT_EQ(p.GetReadableBytes(), 0u);
}

TEST(ParcelLayoutTest, ReferenceFormsRoundTripAndKeepOutputOnShortData) {
  Parcel p;
  ASSERT_TRUE(p.WriteBool(true));
  ASSERT_TRUE(p.WriteInt8(-3));
  ASSERT_TRUE(p.WriteInt16(-4));
  ASSERT_TRUE(p.WriteInt32(-5));
  ASSERT_TRUE(p.WriteUint8(6));
  ASSERT_TRUE(p.WriteUint16(7));
  ASSERT_TRUE(p.WriteUint32(8));
  ASSERT_TRUE(p.WriteInt64(-9));
  ASSERT_TRUE(p.WriteUint64(10));
  ASSERT_TRUE(p.WriteFloat(1.5f));
  ASSERT_TRUE(p.WriteDouble(2.5));
  bool b = false;
  int8_t i8 = 0;
  int16_t i16 = 0;
  int32_t i32 = 0;
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  float f = 0;
  double d = 0;
  // The && chain evaluates from left to right and stops at the first failure, so the reads happen
  // in the order of the writes. Reordering the operands would read values from the wrong words.
  ASSERT_TRUE(p.ReadBool(b) && p.ReadInt8(i8) && p.ReadInt16(i16) && p.ReadInt32(i32) &&
              p.ReadUint8(u8) && p.ReadUint16(u16) && p.ReadUint32(u32) && p.ReadInt64(i64) &&
              p.ReadUint64(u64) && p.ReadFloat(f) && p.ReadDouble(d));
  EXPECT_TRUE(b);
  EXPECT_EQ(i8, -3);
  EXPECT_EQ(i16, -4);
  EXPECT_EQ(i32, -5);
  EXPECT_EQ(u8, 6);
  EXPECT_EQ(u16, 7);
  EXPECT_EQ(u32, 8u);
  EXPECT_EQ(i64, -9);
  EXPECT_EQ(u64, 10u);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(d, 2.5);
  // Nothing left: every reference form fails and keeps its output.
  EXPECT_FALSE(p.ReadBool(b) || p.ReadInt8(i8) || p.ReadInt16(i16) || p.ReadInt32(i32) ||
               p.ReadUint8(u8) || p.ReadUint16(u16) || p.ReadUint32(u32) || p.ReadInt64(i64) ||
               p.ReadUint64(u64) || p.ReadFloat(f) || p.ReadDouble(d) || p.ReadInt8Unaligned(i8) ||
               p.ReadUint8Unaligned(u8) || p.ReadInt16Unaligned(i16) || p.ReadUint16Unaligned(u16));
  // The failed reads above must not have stored a zero; the values from the successful round are
  // still there.
  EXPECT_EQ(i32, -5);
  EXPECT_EQ(d, 2.5);
  // The forms that return the value have no way to report failure and give false or 0 at the end
  // of the data, which a caller cannot tell from a stored false or 0.
  EXPECT_FALSE(p.ReadBool());
  EXPECT_FALSE(p.ReadBoolUnaligned());
  EXPECT_EQ(p.ReadPointer(), 0u);
}

// Typed writes in every state around the one a plain append finds (writable, size at the write
// position, the value fits): each must give the result of the same rule. Room is ensured by the
// growth rule (the write that exactly fills the buffer keeps it, one byte more grows it), the
// value is stored at the write position, position and size move by its width and the size never
// claims bytes beyond the buffer; a read-only parcel refuses the write with its log line.
TEST(ParcelValueWriteTest, EveryStateAroundTheCommonOneFollowsTheSameRule) {
  // Builds a setup that appends n single bytes counting up from 0xA0, which puts the write
  // position at any offset, aligned or not. The inner lambda takes n by value because it runs
  // after this call has returned. With n = 0 the parcel is left without a buffer.
  const auto bytes = [](size_t n) {
    return [n](Parcel& p) {
      for (size_t i = 0; i < n; ++i) {
        if (!p.WriteUint8Unaligned(static_cast<uint8_t>(0xA0 + i))) {
          return false;
        }
      }
      return true;
    };
  };
  // Writes n bytes and then declares another data size. SetDataSize leaves the write position
  // alone, so the two can be pulled apart in either direction.
  const auto declared = [bytes](size_t n, size_t size) {
    return [=](Parcel& p) { return bytes(n)(p) && p.SetDataSize(size); };
  };
  // A wrapped buffer of 8 bytes. SIZE_MAX stands for no rewind and leaves the write position at 0
  // with size 8; a rewind to 4 brings both to 4, the state in which a plain append would look
  // possible although the memory is read-only.
  const auto received = [](size_t rewindTo) {
    return [=](Parcel& p) {
      return WrapBytes(p, Bytes(8, 0x5C)) && (rewindTo == SIZE_MAX || p.RewindWrite(rewindTo));
    };
  };
  struct Case {
    const char* name;
    std::function<bool(Parcel&)> setup;
    size_t width;  // 1, 2, 4 or 8: the unaligned byte, the unaligned uint16, int32, int64
    bool ok;
    size_t pos, size, capacity;  // after the write
  };
  // The size grows by the width from where it was, it is not set to the write position: 8 bytes
  // written with size 4 declared give position 12 and size 8. It is also capped by the capacity:
  // size 64 in a 64-byte buffer stays 64, not 68. If the write itself grows the buffer to 128, the
  // same declared size does move, from 64 to 72.
  const Case cases[] = {
      {"first write of a fresh parcel", bytes(0), 4, true, 4, 4, 64},
      {"int32 exactly fills the buffer", bytes(60), 4, true, 64, 64, 64},
      {"int32 one byte beyond grows", bytes(61), 4, true, 65, 65, 128},
      {"int64 exactly fills the buffer", bytes(56), 8, true, 64, 64, 64},
      {"int64 one byte beyond grows", bytes(57), 8, true, 65, 65, 128},
      {"uint16 exactly fills the buffer", bytes(62), 2, true, 64, 64, 64},
      {"uint16 one byte beyond grows", bytes(63), 2, true, 65, 65, 128},
      {"byte into the last byte", bytes(63), 1, true, 64, 64, 64},
      {"byte one beyond grows", bytes(64), 1, true, 65, 65, 128},
      {"size declared ahead, inside the buffer", declared(8, 20), 4, true, 12, 24, 64},
      {"size declared ahead, one word short of the end", declared(8, 60), 4, true, 12, 64, 64},
      {"size declared ahead up to the end", declared(8, 64), 4, true, 12, 64, 64},
      {"size declared ahead, the value grows the buffer", declared(60, 64), 8, true, 68, 72, 128},
      {"size declared behind", declared(8, 4), 4, true, 12, 8, 64},
      {"received buffer", received(SIZE_MAX), 4, false, 0, 8, 8},
      {"received buffer rewound so its size is at the write position", received(4), 4, false, 4, 4,
       8},
  };
  const char* const kDriverWarning =
      "this parcel data is alloc by driver, which is can not be writen";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parcel parcel;
    ASSERT_TRUE(c.setup(parcel));
    const size_t at = parcel.GetWritePosition();
    const auto* raw = reinterpret_cast<const uint8_t*>(parcel.GetData());
    // The snapshot covers the whole capacity and not just the data size, so a refused write that
    // touched bytes beyond the size is noticed too. A fresh parcel has no buffer and gives an
    // empty snapshot.
    const Bytes before = raw == nullptr ? Bytes() : Bytes(raw, raw + parcel.GetDataCapacity());
    // Its eight bytes all differ, so a wrong width, order or offset shows: the int32 case must
    // store 11 22 33 44, the uint16 case 11 22.
    const uint64_t value = 0x8877665544332211u;
    // Created after the setup, so that the lines compared below belong to the write under test.
    test::LogCapture log;
    bool ok = false;
    switch (c.width) {
      case 1:
        ok = parcel.WriteUint8Unaligned(static_cast<uint8_t>(value));
        break;
      case 2:
        ok = parcel.WriteUint16Unaligned(static_cast<uint16_t>(value));
        break;
      case 4:
        ok = parcel.WriteInt32(static_cast<int32_t>(value));
        break;
      default:
        ok = parcel.WriteInt64(static_cast<int64_t>(value));
        break;
    }
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(parcel.GetWritePosition(), c.pos);
    EXPECT_EQ(parcel.GetDataSize(), c.size);
    EXPECT_EQ(parcel.GetDataCapacity(), c.capacity);
    // Fetched again because a write that grows the buffer may have moved it, which leaves the
    // earlier pointer dangling.
    raw = reinterpret_cast<const uint8_t*>(parcel.GetData());
    const Bytes after(raw, raw + parcel.GetDataCapacity());
    if (c.ok) {
      EXPECT_TRUE(log.Texts().empty());
      // Little-endian: the value's low bytes, then everything before the write kept.
      Bytes want(reinterpret_cast<const uint8_t*>(&value),
                 reinterpret_cast<const uint8_t*>(&value) + c.width);
      EXPECT_EQ(Bytes(after.begin() + at, after.begin() + at + c.width), want);
      EXPECT_EQ(Bytes(after.begin(), after.begin() + at),
                Bytes(before.begin(), before.begin() + at));
    } else {
      EXPECT_EQ(log.Texts(), (std::vector<std::string>{kDriverWarning}));
      EXPECT_EQ(after, before);
    }
  }
}

// A parcel over given bytes, for the reads that face what another process sent.
class ReceivedParcelTest : public ::testing::Test {
 protected:
  // A parcel accepts foreign memory only while it is unused, so a test can call this once; tests
  // with several inputs make a new parcel for each. The ASSERT returns from this helper only, not
  // from the test that called it.
  void Receive(const Bytes& bytes) { ASSERT_TRUE(WrapBytes(parcel_, bytes)); }
  Parcel parcel_;
};

// Three bytes are one short of a word. A read that cannot have its whole value takes none of it,
// so the position stays at 0 and each of the following reads meets the same three bytes.
TEST_F(ReceivedParcelTest, ShortWordReadsNothing) {
  Receive({1, 2, 3});
  int32_t out = 77;
  EXPECT_FALSE(parcel_.ReadInt32(out));
  EXPECT_EQ(out, 77);
  EXPECT_EQ(parcel_.ReadInt32(), 0);
  EXPECT_EQ(parcel_.ReadInt64(), 0);
  EXPECT_EQ(parcel_.GetReadPosition(), 0u);
  EXPECT_EQ(parcel_.ReadString(), "");
  EXPECT_EQ(parcel_.GetReadPosition(), 0u);
  int32_t length = 5;
  EXPECT_EQ(parcel_.ReadString8WithLength(length), "");
  // The length word itself could not be read, so the caller's variable keeps its old value instead
  // of becoming 0 or -1.
  EXPECT_EQ(length, 5);
}

TEST_F(ReceivedParcelTest, MalformedStringsRewindToTheirLengthWord) {
  struct Case {
    const char* name;
    int32_t length;
    Bytes body;
  };
  // A string needs its length plus one terminator byte. Length 10 needs 11 bytes and finds 8;
  // length 4 needs 5 and finds 4. INT32_MAX plus one no longer fits an int32, while INT32_MAX - 1
  // survives the terminator but not the rounding up to a multiple of 4.
  const Case cases[] = {
      {"length 10, 8 bytes", 10, Bytes(8, 'a')},
      {"terminator not zero", 3, {'a', 'b', 'c', 'd'}},
      {"length INT32_MAX", INT32_MAX, {'a', 'b', 'c', 0}},
      {"length INT32_MAX - 1", INT32_MAX - 1, {'a', 'b', 'c', 0}},
      {"length equals readable", 4, {'a', 'b', 'c', 0}},
  };
  for (const auto& c : cases) {
    Parcel p;
    Bytes bytes;
    // A leading word puts the length word at offset 4. With the string at offset 0, going back to
    // the string and going back to the start of the data would look the same.
    PutWord(bytes, 0xdeadbeef);
    PutWord(bytes, static_cast<uint32_t>(c.length));
    bytes.insert(bytes.end(), c.body.begin(), c.body.end());
    ASSERT_TRUE(WrapBytes(p, bytes));
    p.SkipBytes(4);
    // Unlike the numeric reference reads, a failed string read clears its output, so a caller
    // cannot take old text for received text.
    std::string out = "keep";
    EXPECT_FALSE(p.ReadString(out)) << c.name;
    EXPECT_EQ(out, "") << c.name;
    EXPECT_EQ(p.GetReadPosition(), 4u) << c.name;
    int32_t length = 99;
    EXPECT_EQ(p.ReadString8WithLength(length), "") << c.name;
    // Here the length word was readable but the string was not: the bad length is not passed on to
    // the caller.
    EXPECT_EQ(length, 99) << c.name;
    EXPECT_EQ(p.GetReadPosition(), 4u) << c.name;
    EXPECT_EQ(p.ReadString(), "") << c.name;
    EXPECT_EQ(p.GetReadPosition(), 4u) << c.name;
  }
}

TEST_F(ReceivedParcelTest, MalformedString16sRewindToTheirLengthWord) {
  struct Case {
    const char* name;
    int32_t length;
    Bytes body;
  };
  // Units are two bytes, terminator included: 3 units need 8 bytes and find 6, and 1 unit needs 4
  // and finds 3. For the two huge lengths, adding the terminator or doubling to bytes leaves the
  // int32 range, and a wrapped result could look small enough to pass.
  const Case cases[] = {
      {"units missing", 3, {'a', 0, 'b', 0, 0, 0}},
      {"terminator not zero", 1, {'a', 0, 'b', 0}},
      {"length INT32_MAX", INT32_MAX, {'a', 0, 0, 0}},
      {"length 0x7FFFFFFE", 0x7FFFFFFE, {'a', 0, 0, 0}},
      {"odd byte count", 1, {'a', 0, 0}},
  };
  for (const auto& c : cases) {
    Parcel p;
    Bytes bytes;
    PutWord(bytes, static_cast<uint32_t>(c.length));
    bytes.insert(bytes.end(), c.body.begin(), c.body.end());
    ASSERT_TRUE(WrapBytes(p, bytes));
    std::u16string out = u"keep";
    EXPECT_FALSE(p.ReadString16(out)) << c.name;
    EXPECT_EQ(out, u"") << c.name;
    EXPECT_EQ(p.GetReadPosition(), 0u) << c.name;
    int32_t length = 99;
    EXPECT_EQ(p.ReadString16WithLength(length), u"") << c.name;
    EXPECT_EQ(length, 99) << c.name;
  }
}

// A negative length means a null string, not a malformed one: the word is consumed and the next
// read goes on behind it, so the position moves from 0 to 4 to 8. The length is reported as it was
// received, hence INT32_MIN for the last word and not -1.
TEST_F(ReceivedParcelTest, NullStringIsConsumed) {
  Bytes bytes;
  PutWord(bytes, 0xFFFFFFFF);
  PutWord(bytes, 0xFFFFFFFF);
  PutWord(bytes, 0x80000000);
  Receive(bytes);
  int32_t length = 0;
  EXPECT_EQ(parcel_.ReadString8WithLength(length), "");
  EXPECT_EQ(length, -1);
  EXPECT_EQ(parcel_.GetReadPosition(), 4u);
  EXPECT_EQ(parcel_.ReadString16(), u"");
  EXPECT_EQ(parcel_.GetReadPosition(), 8u);
  EXPECT_EQ(parcel_.ReadString16WithLength(length), u"");
  EXPECT_EQ(length, INT32_MIN);
}

TEST_F(ReceivedParcelTest, PaddingBeyondTheDataParksTheReadPosition) {
  // A 3-byte string whose padding is cut off: the string is read, the rest is gone.
  Receive({2, 0, 0, 0, 'h', 'i', 0});
  EXPECT_EQ(parcel_.ReadString(), "hi");
  // "hi" and its terminator end at byte 7, and the pad byte that would complete the word is not
  // there. The read position stops at the end of the data and does not move on to 8.
  EXPECT_EQ(parcel_.GetReadPosition(), 7u);
  EXPECT_EQ(parcel_.GetReadableBytes(), 0u);
}

TEST_F(ReceivedParcelTest, CStringNeedsItsTerminatorInsideTheData) {
  Receive({'a', 'b', 'c', 'd', 'e'});
  // Without a zero byte inside the data there is no string to return. The search may not run on
  // past the fifth byte, which is the end of the heap block, and the read position does not move.
  EXPECT_EQ(parcel_.ReadCString(), nullptr);
  EXPECT_EQ(parcel_.GetReadPosition(), 0u);
  EXPECT_EQ(parcel_.ReadBuffer(6), nullptr);
  // Rounding SIZE_MAX up to a multiple of 4 wraps to 0, a size that would seem to fit; the request
  // has to fail instead.
  EXPECT_EQ(parcel_.ReadUnpadBuffer(SIZE_MAX), nullptr);
  const uint8_t* all = parcel_.ReadBuffer(5);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all[4], 'e');
}

TEST(ParcelBufferTest, BufferPaddingAndPositions) {
  Parcel p;
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  EXPECT_FALSE(p.WriteBuffer(nullptr, 5));
  EXPECT_FALSE(p.WriteBuffer(five, 0));
  EXPECT_FALSE(p.WriteCString(nullptr));
  EXPECT_FALSE(p.WriteBufferAddTerminator(nullptr, 4, 1));
  // A terminator of 2 bytes does not fit into a buffer of 1: it replaces the buffer's last bytes,
  // so it can be at most as long as the buffer.
  EXPECT_FALSE(p.WriteBufferAddTerminator(five, 1, 2));
  EXPECT_EQ(p.GetDataSize(), 0u);
  ASSERT_TRUE(p.WriteUnpadBuffer(five, 5));
  EXPECT_EQ(p.GetDataSize(), 8u);
  ASSERT_NE(p.ReadBuffer(5), nullptr);
  // The 5 bytes were stored as 8. ReadBuffer moves by what was asked and stops on the padding,
  // while ReadUnpadBuffer, tried next, moves on to 8. A reader has to pick the one that matches
  // the write, or the next value starts at the wrong byte.
  EXPECT_EQ(p.GetReadPosition(), 5u);
  ASSERT_TRUE(p.RewindRead(0));
  ASSERT_NE(p.ReadUnpadBuffer(5), nullptr);
  EXPECT_EQ(p.GetReadPosition(), 8u);

  Parcel c;
  ASSERT_TRUE(c.WriteCString(""));
  EXPECT_STREQ(c.ReadCString(), "");
  EXPECT_EQ(c.GetReadPosition(), 4u);
}

TEST(ParcelBufferTest, RawStepsStayInsideTheRoomTheyWereGiven) {
  Parcel p;
  const uint8_t bytes[3] = {7, 8, 9};
  EXPECT_FALSE(p.WriteDataBytes(bytes, 3));  // no room ensured
  p.WritePadBytes(3);
  EXPECT_EQ(p.GetWritePosition(), 0u);
  // The raw steps neither grow the buffer nor pad. The caller makes room first, then writes the
  // bytes and the padding itself.
  ASSERT_TRUE(p.EnsureWritableCapacity(4));
  ASSERT_TRUE(p.WriteDataBytes(bytes, 3));
  EXPECT_EQ(p.GetWritePosition(), 3u);
  // With 3 bytes written, a capacity of 5 leaves room for 2. Padding by 3 must then do nothing at
  // all rather than fill the 2 bytes that fit.
  ASSERT_TRUE(p.SetDataCapacity(5));
  p.WritePadBytes(3);  // only 2 bytes of room: nothing is written
  EXPECT_EQ(p.GetWritePosition(), 3u);
  p.WritePadBytes(2);
  EXPECT_EQ(DataOf(p), (Bytes{7, 8, 9, 0, 0}));
}

// The text is only a few bytes long, so each length has to be refused before anything is copied.
// SIZE_MAX plus a terminator wraps to 0, and SIZE_MAX / 2 units plus one, doubled to bytes, does
// too. INT32_MAX would fit the length word, but the string reads refuse that length.
TEST(ParcelStringTest, LengthsTheWordCannotCarryAreRefused) {
  Parcel p;
  const char text[] = "abc";
  EXPECT_FALSE(p.WriteString8WithLength(text, SIZE_MAX));
  EXPECT_FALSE(p.WriteString8WithLength(text, static_cast<size_t>(INT32_MAX)));
  EXPECT_FALSE(p.WriteString16WithLength(u"abc", SIZE_MAX));
  EXPECT_FALSE(p.WriteString16WithLength(u"abc", SIZE_MAX / 2));
  EXPECT_EQ(p.GetDataSize(), 0u);
}

// ---- Parcelables ----------------------------------------------------------------------

struct Probe {
  // Kept outside the counted objects so that it can still be read once they are gone.
  int destroyed = 0;
};

// A parcelable that writes six words counting up from its value and reports its destruction to a
// Probe. The asRemote flag decides whether a parcel treats it as a remote object, with a recorded
// offset and rollback, or as plain data.
class Record : public Parcelable {
 public:
  Record(Probe* probe, bool asRemote, int32_t value, bool fail = false)
      : Parcelable(asRemote), probe_(probe), value_(value), fail_(fail) {}
  ~Record() override { probe_->destroyed++; }
  bool Marshalling(Parcel& parcel) const override {
    // A record of 24 bytes, as the offsets check expects; a failing one stops halfway.
    for (int i = 0; i < 6; ++i) {
      // A failing record leaves three words, 12 bytes, in the parcel before it gives up, so the
      // tests can tell whether the parcel removes partial output.
      if (fail_ && i == 3) {
        return false;
      }
      if (!parcel.WriteInt32(value_ + i)) {
        return false;
      }
    }
    return true;
  }

 private:
  // Not owned; the probe is used in the destructor, so it has to outlive the record and any parcel
  // that holds it.
  Probe* probe_;
  int32_t value_;
  bool fail_;
};

TEST(ParcelableTest, PlainObjectIsMarkerAndData) {
  Probe probe;
  Record plain(&probe, false, 10);
  Parcel p;
  ASSERT_TRUE(p.WriteParcelable(&plain));
  // One marker word of value 1 and the 24-byte record. No offset is recorded, since the object is
  // not remote.
  EXPECT_EQ(p.GetDataSize(), 28u);
  EXPECT_EQ(p.ReadInt32(), 1);
  EXPECT_EQ(p.ReadInt32(), 10);
  EXPECT_EQ(p.GetOffsetsSize(), 0u);
  // A failing plain object leaves what it wrote.
  Record failing(&probe, false, 0, true);
  EXPECT_FALSE(p.WriteParcelable(&failing));
  // The marker and the three words written before the failure stay: 28 + 4 + 12 = 44. Only remote
  // objects are rolled back.
  EXPECT_EQ(p.GetDataSize(), 28u + 4 + 12);
}

TEST(ParcelableTest, RemoteObjectIsRecordedOnce) {
  Probe probe;
  Record remote(&probe, true, 0);
  Parcel p;
  ASSERT_TRUE(p.WriteInt32(5));
  ASSERT_TRUE(p.WriteParcelable(&remote));
  EXPECT_EQ(p.GetOffsetsSize(), 1u);
  // The word 5 is at 0 and the marker at 4, so the record starts at 8. The offset points to the
  // record, not to its marker.
  EXPECT_EQ(reinterpret_cast<const uint64_t*>(p.GetObjectOffsets())[0], 8u);
  ASSERT_TRUE(p.RewindWrite(8));
  // WriteRemoteObject writes no marker, so after the rewind the record lands at 8 again. That
  // offset must appear in the list once, not twice.
  ASSERT_TRUE(p.WriteRemoteObject(&remote));
  EXPECT_EQ(p.GetOffsetsSize(), 1u);
  ASSERT_TRUE(p.RewindRead(8));
  EXPECT_TRUE(p.CheckOffsets());
  Record local(&probe, false, 0);
  EXPECT_FALSE(p.WriteRemoteObject(&local));
  EXPECT_FALSE(p.WriteRemoteObject(nullptr));
}

TEST(ParcelableTest, FailedRemoteWriteIsRolledBack) {
  Probe probe;
  Record broken(&probe, true, 0, true);
  Parcel p;
  ASSERT_TRUE(p.WriteInt32(77));
  EXPECT_FALSE(p.WriteParcelable(&broken));
  // The marker is taken back together with the three words, so the parcel is as it was before the
  // call and the next word goes to offset 4.
  EXPECT_EQ(p.GetWritePosition(), 4u);
  EXPECT_EQ(p.GetDataSize(), 4u);
  EXPECT_EQ(p.GetOffsetsSize(), 0u);
  ASSERT_TRUE(p.WriteInt32(78));
  EXPECT_EQ(p.ReadInt32(), 77);
  EXPECT_EQ(p.ReadInt32(), 78);
}

// A remote object whose record holds another remote object's record; a failing one stops
// right after the inner record.
class Nesting : public Parcelable {
 public:
  explicit Nesting(const Parcelable* inner, bool fail = false)
      : Parcelable(true), inner_(inner), fail_(fail) {}
  // The chain stops at the first failure: -1, then the inner 24-byte record, then either the
  // simulated failure or the closing -2. A failure therefore comes at the point where the inner
  // object is already recorded in the parcel but the outer one is not complete.
  bool Marshalling(Parcel& parcel) const override {
    return parcel.WriteInt32(-1) && parcel.WriteRemoteObject(inner_) && !fail_ &&
           parcel.WriteInt32(-2);
  }

 private:
  const Parcelable* inner_;
  bool fail_;
};

// The offsets array grows 0, 3, 7 entries: with 2 or 6 recorded, the outer object's room is
// taken by the inner one, whose offset is recorded first.
TEST(ParcelableTest, NestedRemoteObjectsRecordBothOffsetsWhateverRoomIsLeft) {
  Probe probe;
  Record inner(&probe, true, 100);
  Nesting outer(&inner);
  for (size_t before : {size_t{0}, size_t{1}, size_t{2}, size_t{6}}) {
    Parcel p;
    std::vector<Record> earlier;
    // Reserving keeps the vector from reallocating, so no record changes its address after a
    // pointer to it was given to the parcel.
    earlier.reserve(before);
    for (size_t i = 0; i < before; ++i) {
      earlier.emplace_back(&probe, true, static_cast<int32_t>(10 * i));
      ASSERT_TRUE(p.WriteRemoteObject(&earlier.back()));
    }
    const size_t at = p.GetWritePosition();
    ASSERT_TRUE(p.WriteRemoteObject(&outer)) << before << " recorded before";
    EXPECT_EQ(p.GetOffsetsSize(), before + 2) << before << " recorded before";
    // A reader finds a record at the outer and at the inner offset.
    for (size_t offset : {at, at + 4}) {
      ASSERT_TRUE(p.RewindRead(offset));
      EXPECT_TRUE(p.CheckOffsets()) << before << " recorded before, offset " << offset;
    }
    ASSERT_TRUE(p.RewindRead(at));
    EXPECT_EQ(p.ReadInt32(), -1);
    EXPECT_EQ(p.ReadInt32(), 100);
  }
}

// The rollback of a failed remote write takes the records nested in it along: their offsets,
// which would otherwise mark plain data written there later as an object record, and the
// references the parcel took to keep their objects alive.
TEST(ParcelableTest, RolledBackRemoteWriteKeepsNoOffsetOrObjectOfItsNestedRecords) {
  Probe probe;
  Parcel p;
  ASSERT_TRUE(p.WriteInt32(77));
  {
    sptr<Parcelable> inner(new Record(&probe, true, 100));
    // With this flag the parcel takes a reference of its own when the record is written, which is
    // the reference the rollback has to give back.
    inner->behaviorFlags_ |= Parcelable::HOLD_BY_PARCEL;
    Nesting outer(inner.GetRefPtr(), true);
    EXPECT_FALSE(p.WriteParcelable(&outer));
  }
  EXPECT_EQ(p.GetWritePosition(), 4u);
  EXPECT_EQ(p.GetOffsetsSize(), 0u);
  // The local strong pointer went out of scope with the block, so the object is destroyed by now
  // unless the parcel kept its reference.
  EXPECT_EQ(probe.destroyed, 1) << "the parcel still holds an object whose record it dropped";
  // Plain words where the inner record was (it started at 12: word 1 at 4, -1 at 8).
  for (int32_t i = 0; i < 8; ++i) {
    // Eight words fill the data from 4 to 36, which leaves exactly 24 bytes at offset 12. The size
    // condition of CheckOffsets is thus met, and it can fail only because the offset is no longer
    // recorded.
    ASSERT_TRUE(p.WriteInt32(i));
  }
  ASSERT_TRUE(p.RewindRead(12));
  EXPECT_FALSE(p.CheckOffsets()) << "plain data is taken for an object record";
}

TEST(ParcelableTest, HeldObjectsLiveUntilTheParcelLetsGo) {
  Probe probe;
  Parcel p;
  {
    sptr<Parcelable> object(new Record(&probe, true, 3));
    ASSERT_TRUE(p.WriteStrongParcelable(object));
    // WriteStrongParcelable sets the flag on the object itself; the caller does not have to.
    EXPECT_EQ(object->behaviorFlags_ & Parcelable::HOLD_BY_PARCEL, Parcelable::HOLD_BY_PARCEL);
  }
  EXPECT_EQ(probe.destroyed, 0);
  p.FlushBuffer();
  EXPECT_EQ(probe.destroyed, 1);

  {
    Parcel scoped;
    sptr<Parcelable> object(new Record(&probe, true, 4));
    ASSERT_TRUE(scoped.WriteStrongParcelable(object));
    object = nullptr;
    // Still the count from the first block: the second object outlives its last outside pointer
    // because scoped holds it, and goes when scoped is destroyed.
    EXPECT_EQ(probe.destroyed, 1);
  }
  EXPECT_EQ(probe.destroyed, 2);

  // A plain object is not held even with the flag: only remote records are kept.
  sptr<Parcelable> plain(new Record(&probe, false, 5));
  ASSERT_TRUE(p.WriteStrongParcelable(plain));
  plain = nullptr;
  EXPECT_EQ(probe.destroyed, 3);
}

TEST(ParcelableTest, StrongParcelableOfNullAndOnAFullParcel) {
  Parcel p;
  EXPECT_TRUE(p.WriteStrongParcelable(nullptr));
  EXPECT_EQ(DataOf(p), (Bytes{0, 0, 0, 0}));

  Parcel full;
  // Fills the parcel to its limit, so that growing is not possible and not even the 4-byte marker
  // fits.
  const std::vector<uint8_t> block(Parcel::DEFAULT_MAX_CAPACITY, 1);
  ASSERT_TRUE(full.WriteBuffer(block.data(), block.size()));
  Probe probe;
  sptr<Parcelable> object(new Record(&probe, true, 1));
  EXPECT_FALSE(full.WriteStrongParcelable(object));
  // Null is not free either: it is stored as a zero word, which finds no room here.
  EXPECT_FALSE(full.WriteStrongParcelable(nullptr));
  EXPECT_EQ(full.GetDataSize(), Parcel::DEFAULT_MAX_CAPACITY);
}

}  // namespace
}  // namespace ZELT
