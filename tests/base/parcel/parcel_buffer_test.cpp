// SPDX-License-Identifier: Apache-2.0
// The parcel buffer: growth and its limit, positions, adoption of received memory,
// allocators and the object-offset list.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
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

const char* const kCapacityWarning =
    "Failed to ensure parcel capacity, newCapacity = 204800, dataCapacity_ = 204800, "
    "minNewCapacity = 204804";
const char* const kDriverWarning =
    "this parcel data is alloc by driver, which is can not be writen";

TEST(ParcelGrowthTest, CalcNewCapacityFollowsTheGrowthRule) {
  struct Case {
    size_t minNew;
    size_t want;
  };
  const Case cases[] = {
      {0, 64},          {1, 64},          {64, 64},           {65, 128},
      {129, 256},       {4095, 4096},     {4096, 4096},       {4097, 8192},
      {8191, 8192},     {8192, 12288},    {200704, 204800},   {200705, 204800},
      {204800, 204800}, {204801, 204800}, {SIZE_MAX, 204800}, {SIZE_MAX - 4095, 204800},
  };
  Parcel parcel;
  for (const auto& c : cases) {
    EXPECT_EQ(parcel.CalcNewCapacity(c.minNew), c.want) << "minNewCapacity=" << c.minNew;
  }
  // With a limit near the top of the address space the step above must not wrap.
  ASSERT_TRUE(parcel.SetMaxCapacity(SIZE_MAX));
  EXPECT_EQ(parcel.CalcNewCapacity(SIZE_MAX - 100), SIZE_MAX);
  EXPECT_EQ(parcel.CalcNewCapacity(8192), 12288u);
}

TEST(ParcelGrowthTest, WritesGrowTheBufferStepByStep) {
  Parcel parcel;
  EXPECT_EQ(parcel.GetDataCapacity(), 0u);
  ASSERT_TRUE(parcel.WriteInt32(1));
  EXPECT_EQ(parcel.GetDataCapacity(), 64u);
  for (int i = 0; i < 15; ++i) {
    ASSERT_TRUE(parcel.WriteInt32(i));
  }
  EXPECT_EQ(parcel.GetDataCapacity(), 64u);
  ASSERT_TRUE(parcel.WriteBoolUnaligned(true));  // needs byte 65
  EXPECT_EQ(parcel.GetDataCapacity(), 128u);

  // A write that needs exactly 4096 bytes in all gets 4096, one more byte 8192, 8192 gets
  // 12288.
  struct Case {
    size_t total;
    size_t want;
  };
  for (const Case& c : {Case{4096, 4096}, Case{4097, 8192}, Case{8192, 12288}}) {
    Parcel p;
    ASSERT_TRUE(p.WriteInt32(0));
    ASSERT_TRUE(p.EnsureWritableCapacity(c.total - 4));
    EXPECT_EQ(p.GetDataCapacity(), c.want) << "total=" << c.total;
  }
}

TEST(ParcelGrowthTest, LimitStopsGrowthUntilRaised) {
  LogCapture log;
  Parcel parcel;
  const std::vector<uint8_t> block(4096, 0x5A);
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(parcel.WriteBuffer(block.data(), block.size())) << i;
  }
  EXPECT_EQ(parcel.GetDataCapacity(), 204800u);
  EXPECT_EQ(parcel.GetDataSize(), 204800u);
  const Bytes before = DataOf(parcel);

  EXPECT_FALSE(parcel.WriteInt32(7));
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{kCapacityWarning}));
  EXPECT_EQ(log.Lines()[0].level, TarnviewDFX::TarnLogLevel::WARN);
  EXPECT_EQ(log.Lines()[0].tag, "utils_base");
  EXPECT_EQ(parcel.GetDataSize(), 204800u);
  EXPECT_EQ(parcel.GetWritePosition(), 204800u);
  EXPECT_EQ(DataOf(parcel), before);

  EXPECT_FALSE(parcel.SetMaxCapacity(204800));
  EXPECT_FALSE(parcel.SetMaxCapacity(1000));
  EXPECT_TRUE(parcel.SetMaxCapacity(409600));
  EXPECT_TRUE(parcel.WriteInt32(7));
  EXPECT_EQ(parcel.GetDataCapacity(), 208896u);
}

TEST(ParcelGrowthTest, HugeRequestsFailWithoutWrapping) {
  LogCapture log;
  Parcel parcel;
  ASSERT_TRUE(parcel.WriteInt32(1));
  EXPECT_FALSE(parcel.EnsureWritableCapacity(SIZE_MAX));
  EXPECT_FALSE(parcel.EnsureWritableCapacity(SIZE_MAX - 2));
  EXPECT_EQ(log.Count("Failed to ensure parcel capacity, newCapacity = 204800, dataCapacity_ = "
                      "64, minNewCapacity = " +
                      std::to_string(SIZE_MAX)),
            2u);
  uint8_t byte = 1;
  EXPECT_FALSE(parcel.WriteBuffer(&byte, SIZE_MAX));
  EXPECT_FALSE(parcel.WriteBuffer(&byte, SIZE_MAX - 3));
  EXPECT_EQ(parcel.GetDataSize(), 4u);
}

// An allocator that fails on demand and counts what it is asked, over the system heap.
struct AllocatorLog {
  int allocs = 0;
  int reallocs = 0;
  int deallocs = 0;
  bool deleted = false;
};

class CountingAllocator : public Allocator {
 public:
  explicit CountingAllocator(AllocatorLog* log, bool fail = false) : log_(log), fail_(fail) {}
  ~CountingAllocator() override { log_->deleted = true; }
  void* Realloc(void* data, size_t newSize) override {
    log_->reallocs++;
    return fail_ ? nullptr : realloc(data, newSize);
  }
  void* Alloc(size_t size) override {
    log_->allocs++;
    return fail_ ? nullptr : malloc(size);
  }
  void Dealloc(void* data) override {
    log_->deallocs++;
    free(data);
  }

 private:
  AllocatorLog* log_;
  bool fail_;
};

TEST(ParcelMemoryTest, FailedReallocKeepsTheOldBuffer) {
  LogCapture log;
  AllocatorLog stats;
  Parcel parcel(new CountingAllocator(&stats, true));
  EXPECT_FALSE(parcel.WriteInt32(1));
  EXPECT_EQ(log.Texts(),
            (std::vector<std::string>{"Failed to realloc parcel capacity, newCapacity = 64, "
                                      "dataCapacity_ = 0"}));
  EXPECT_EQ(parcel.GetDataCapacity(), 0u);
  EXPECT_EQ(parcel.GetWritePosition(), 0u);
}

TEST(ParcelMemoryTest, SetAllocatorMovesTheDataIntoAnExactBlock) {
  AllocatorLog stats;
  auto owner = std::make_unique<Parcel>();
  Parcel& parcel = *owner;
  const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_TRUE(parcel.EnsureWritableCapacity(10));
  ASSERT_TRUE(parcel.WriteDataBytes(ten, 10));
  ASSERT_TRUE(parcel.RewindRead(3));
  EXPECT_EQ(parcel.GetDataCapacity(), 64u);
  auto* allocator = new CountingAllocator(&stats);
  ASSERT_TRUE(parcel.SetAllocator(allocator));
  EXPECT_EQ(stats.allocs, 1);
  EXPECT_EQ(parcel.GetDataCapacity(), 10u);
  EXPECT_EQ(parcel.GetDataSize(), 10u);
  EXPECT_EQ(parcel.GetWritePosition(), 10u);
  EXPECT_EQ(parcel.GetReadPosition(), 3u);
  EXPECT_EQ(DataOf(parcel), Bytes(ten, ten + 10));
  EXPECT_FALSE(parcel.SetAllocator(allocator));  // already the current one
  EXPECT_FALSE(parcel.SetAllocator(nullptr));
  // Growing goes through the new allocator; destruction releases through it and deletes it.
  ASSERT_TRUE(parcel.WriteInt32(5));
  EXPECT_EQ(stats.reallocs, 1);
  owner.reset();
  EXPECT_EQ(stats.deallocs, 1);
  EXPECT_TRUE(stats.deleted);
}

TEST(ParcelMemoryTest, SetAllocatorFailureLeavesEverything) {
  LogCapture log;
  AllocatorLog stats;
  Parcel parcel;
  ASSERT_TRUE(parcel.WriteInt32(42));
  auto* failing = new CountingAllocator(&stats, true);
  EXPECT_FALSE(parcel.SetAllocator(failing));
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{"Failed to alloc parcel size, dataSize_ = 4"}));
  EXPECT_EQ(log.Lines()[0].level, TarnviewDFX::TarnLogLevel::ERROR);
  EXPECT_FALSE(stats.deleted);  // still the caller's
  delete failing;
  EXPECT_EQ(parcel.GetDataCapacity(), 64u);
  EXPECT_EQ(parcel.ReadInt32(), 42);
}

TEST(ParcelMemoryTest, SetAllocatorOnAnEmptyBufferReturnsItToTheOldAllocator) {
  AllocatorLog oldStats;
  AllocatorLog newStats;
  Parcel parcel(new CountingAllocator(&oldStats));
  ASSERT_TRUE(parcel.WriteInt32(1));
  ASSERT_TRUE(parcel.RewindWrite(0));
  ASSERT_TRUE(parcel.SetAllocator(new CountingAllocator(&newStats)));
  EXPECT_EQ(oldStats.deallocs, 1);
  EXPECT_TRUE(oldStats.deleted);
  EXPECT_EQ(parcel.GetDataCapacity(), 0u);
  ASSERT_TRUE(parcel.WriteInt32(2));
  EXPECT_EQ(newStats.reallocs, 1);
  EXPECT_EQ(parcel.ReadInt32(), 2);
}

// SetAllocator hands an allocated but empty buffer back and leaves the positions; a flush
// after it still returns the parcel to empty, so the next write starts at byte 0.
TEST(ParcelMemoryTest, FlushAfterSetAllocatorOnAnEmptyBufferEmptiesTheParcel) {
  AllocatorLog stats;
  Parcel parcel;
  ASSERT_TRUE(parcel.WriteInt64(9));
  EXPECT_EQ(parcel.ReadInt32(), 9);
  ASSERT_TRUE(parcel.SetDataSize(0));  // positions stay at 8 (write) and 4 (read)
  ASSERT_TRUE(parcel.SetAllocator(new CountingAllocator(&stats)));
  parcel.FlushBuffer();
  EXPECT_EQ(parcel.GetWritePosition(), 0u);
  EXPECT_EQ(parcel.GetReadPosition(), 0u);
  EXPECT_EQ(parcel.GetDataSize(), 0u);
  EXPECT_EQ(parcel.GetDataCapacity(), 0u);
  ASSERT_TRUE(parcel.WriteInt32(7));
  EXPECT_EQ(DataOf(parcel), (Bytes{7, 0, 0, 0}));
  EXPECT_EQ(parcel.ReadInt32(), 7);
}

// The bounds-checked copy refuses destinations above 256 MiB in one go; the parcel's copies
// of more (a write, and moving the data to another allocator) go in pieces and lose nothing.
TEST(ParcelMemoryTest, CopiesAboveTheBoundsCheckLimitArriveWhole) {
  constexpr size_t kSize = size_t{257} << 20;
  Bytes block(kSize);
  for (size_t i = 0; i < kSize; ++i) {
    block[i] = static_cast<uint8_t>(i % 251);  // a prime period: every piece starts differently
  }
  AllocatorLog stats;
  Parcel parcel;
  ASSERT_TRUE(parcel.SetMaxCapacity(kSize + 4096));
  ASSERT_TRUE(parcel.WriteBuffer(block.data(), kSize));
  ASSERT_EQ(parcel.GetDataSize(), kSize);
  const auto* data = reinterpret_cast<const uint8_t*>(parcel.GetData());
  EXPECT_EQ(std::memcmp(data, block.data(), kSize), 0);

  ASSERT_TRUE(parcel.SetAllocator(new CountingAllocator(&stats)));
  EXPECT_EQ(stats.allocs, 1);
  ASSERT_EQ(parcel.GetDataCapacity(), kSize);
  data = reinterpret_cast<const uint8_t*>(parcel.GetData());
  EXPECT_EQ(std::memcmp(data, block.data(), kSize), 0);
}

TEST(ParcelMemoryTest, DataCapacityAndDataSize) {
  Parcel parcel;
  ASSERT_TRUE(parcel.WriteInt64(9));
  EXPECT_FALSE(parcel.SetDataCapacity(8));  // not above the data size
  ASSERT_TRUE(parcel.SetDataCapacity(9));
  EXPECT_EQ(parcel.GetDataCapacity(), 9u);
  EXPECT_FALSE(parcel.SetDataSize(10));
  ASSERT_TRUE(parcel.SetDataSize(9));
  EXPECT_EQ(parcel.GetWritePosition(), 8u);  // positions untouched
  // A write after the declared size moved ahead never claims bytes beyond the buffer.
  ASSERT_TRUE(parcel.SetDataSize(4));
  ASSERT_TRUE(parcel.SetDataCapacity(64));
  ASSERT_TRUE(parcel.SetDataSize(64));
  ASSERT_TRUE(parcel.RewindRead(60));
  parcel.WriteInt32(1);  // write position 8
  EXPECT_LE(parcel.GetDataSize(), parcel.GetDataCapacity());
  EXPECT_EQ(parcel.GetReadableBytes(), 4u);
}

TEST(ParcelPositionTest, RewindsAndSkips) {
  Parcel parcel;
  for (int32_t v : {10, 20, 30}) {
    ASSERT_TRUE(parcel.WriteInt32(v));
  }
  EXPECT_FALSE(parcel.RewindRead(13));
  EXPECT_EQ(parcel.GetReadPosition(), 0u);
  ASSERT_TRUE(parcel.RewindRead(8));
  EXPECT_EQ(parcel.ReadInt32(), 30);
  ASSERT_TRUE(parcel.RewindRead(4));
  EXPECT_EQ(parcel.ReadInt32(), 20);

  EXPECT_FALSE(parcel.RewindWrite(13));
  ASSERT_TRUE(parcel.RewindWrite(4));
  EXPECT_EQ(parcel.GetDataSize(), 4u);
  EXPECT_EQ(parcel.GetWritePosition(), 4u);
  ASSERT_TRUE(parcel.WriteInt32(99));
  ASSERT_TRUE(parcel.RewindRead(0));
  EXPECT_EQ(parcel.ReadInt32(), 10);
  EXPECT_EQ(parcel.ReadInt32(), 99);

  ASSERT_TRUE(parcel.RewindRead(0));
  parcel.SkipBytes(4);
  EXPECT_EQ(parcel.GetReadPosition(), 4u);
  parcel.SkipBytes(5);  // more than readable: parked at the capacity
  EXPECT_EQ(parcel.GetReadPosition(), parcel.GetDataCapacity());
  EXPECT_EQ(parcel.GetReadableBytes(), 0u);
  EXPECT_EQ(parcel.ReadInt32(), 0);
  parcel.SkipBytes(SIZE_MAX);
  EXPECT_EQ(parcel.GetReadPosition(), parcel.GetDataCapacity());
}

// A read of 0 bytes points into the data, so it finds nothing where the read position has no
// place in the data: without a buffer (an empty one released by SetAllocator, positions kept),
// or beyond the data after the buffer shrank under a parked position. At the end of the data
// it still succeeds.
TEST(ParcelPositionTest, ZeroByteReadNeedsAPlaceInTheData) {
  struct Case {
    const char* name;
    void (*setUp)(Parcel& parcel);
    size_t position;
    bool found;
  };
  const Case cases[] = {
      {"no buffer, read position 47",
       [](Parcel& parcel) {
         ASSERT_TRUE(test::WrapBytes(parcel, Bytes(48)));
         parcel.SkipBytes(47);
         ASSERT_TRUE(parcel.SetDataSize(0));
         ASSERT_TRUE(parcel.SetAllocator(new DefaultAllocator()));
         ASSERT_EQ(parcel.GetData(), 0u);
       },
       47, false},
      {"read position 64 in a 16-byte buffer",
       [](Parcel& parcel) {
         for (int i = 0; i < 16; ++i) {
           ASSERT_TRUE(parcel.WriteInt32(i));
         }
         parcel.SkipBytes(64);
         ASSERT_TRUE(parcel.RewindWrite(8));
         ASSERT_TRUE(parcel.SetDataCapacity(16));
       },
       64, false},
      {"read position at the end of the data",
       [](Parcel& parcel) {
         ASSERT_TRUE(parcel.WriteInt32(1));
         ASSERT_EQ(parcel.ReadInt32(), 1);
       },
       4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parcel parcel;
    c.setUp(parcel);
    ASSERT_EQ(parcel.GetReadPosition(), c.position);
    const auto* end = reinterpret_cast<const uint8_t*>(parcel.GetData() + c.position);
    EXPECT_EQ(parcel.ReadBuffer(0), c.found ? end : nullptr);
    EXPECT_EQ(parcel.ReadUnpadBuffer(0), c.found ? end : nullptr);
    EXPECT_EQ(parcel.GetReadPosition(), c.position);
    EXPECT_EQ(parcel.ReadBuffer(1), nullptr);
  }
}

TEST(ParcelPositionTest, ParseFromWrapsReadOnlyMemory) {
  LogCapture log;
  Parcel parcel;
  Bytes bytes;
  test::PutWord(bytes, 0x01020304);
  test::PutWord(bytes, 7);
  ASSERT_TRUE(test::WrapBytes(parcel, bytes));
  EXPECT_EQ(parcel.GetDataSize(), 8u);
  EXPECT_EQ(parcel.GetDataCapacity(), 8u);
  EXPECT_EQ(parcel.ReadInt32(), 0x01020304);
  EXPECT_FALSE(parcel.WriteInt32(1));
  EXPECT_FALSE(parcel.WriteString("x"));
  EXPECT_EQ(log.Count(kDriverWarning), 2u);
  // The raw steps are refused too: the memory is not ours to write.
  const uint8_t byte = 9;
  EXPECT_FALSE(parcel.WriteDataBytes(&byte, 1));
  parcel.WritePadBytes(2);
  EXPECT_EQ(parcel.GetWritePosition(), 0u);
  EXPECT_EQ(parcel.ReadInt32(), 7);
  EXPECT_EQ(parcel.ReadInt32(), 0);

  uint8_t other[4] = {};
  EXPECT_FALSE(parcel.ParseFrom(reinterpret_cast<uintptr_t>(other), sizeof(other)));
  // After a flush the parcel has no buffer but stays read-only.
  parcel.FlushBuffer();
  EXPECT_FALSE(parcel.WriteInt32(1));

  Parcel nullParcel;
  EXPECT_FALSE(nullParcel.ParseFrom(0, 16));
  EXPECT_TRUE(nullParcel.WriteInt32(1));  // refused call changed nothing

  Parcel used;
  ASSERT_TRUE(used.WriteInt32(1));
  EXPECT_FALSE(used.ParseFrom(reinterpret_cast<uintptr_t>(other), sizeof(other)));
}

TEST(ParcelOffsetsTest, OffsetsAreUniqueAndWithinTheData) {
  Parcel parcel;
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(parcel.WriteInt32(i));
  }
  EXPECT_EQ(parcel.GetObjectOffsets(), 0u);
  // Without room nothing is recorded (and nothing is written past the array).
  EXPECT_FALSE(parcel.WriteObjectOffset(0));
  ASSERT_TRUE(parcel.EnsureObjectsCapacity());  // 3 entries
  EXPECT_TRUE(parcel.WriteObjectOffset(0));
  EXPECT_FALSE(parcel.WriteObjectOffset(0));
  EXPECT_FALSE(parcel.WriteObjectOffset(33));
  EXPECT_TRUE(parcel.WriteObjectOffset(32));
  EXPECT_TRUE(parcel.WriteObjectOffset(8));
  EXPECT_FALSE(parcel.WriteObjectOffset(4));    // array full
  ASSERT_TRUE(parcel.EnsureObjectsCapacity());  // 7 entries
  EXPECT_TRUE(parcel.WriteObjectOffset(4));
  EXPECT_EQ(parcel.GetOffsetsSize(), 4u);

  const uint64_t injected[] = {4, 12, 12, 1000, 16, 20, 24, 28, UINT64_MAX, 1};
  parcel.InjectOffsets(reinterpret_cast<uintptr_t>(injected), 10);
  const auto* recorded = reinterpret_cast<const uint64_t*>(parcel.GetObjectOffsets());
  ASSERT_NE(recorded, nullptr);
  EXPECT_EQ(std::vector<uint64_t>(recorded, recorded + parcel.GetOffsetsSize()),
            (std::vector<uint64_t>{0, 32, 8, 4, 12, 16, 20, 24, 28, 1}));
  parcel.InjectOffsets(0, 5);  // no array: nothing happens

  parcel.FlushBuffer();
  EXPECT_EQ(parcel.GetOffsetsSize(), 0u);
  EXPECT_EQ(parcel.GetObjectOffsets(), 0u);
  EXPECT_EQ(parcel.GetDataSize(), 0u);
}

TEST(ParcelOffsetsTest, CheckOffsetsNeedsAWholeRecordThatIsRecorded) {
  LogCapture log;
  Parcel parcel;
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(parcel.WriteInt32(i));
  }
  ASSERT_TRUE(parcel.EnsureObjectsCapacity());
  ASSERT_TRUE(parcel.WriteObjectOffset(0));
  ASSERT_TRUE(parcel.WriteObjectOffset(28));
  EXPECT_TRUE(parcel.CheckOffsets());
  ASSERT_TRUE(parcel.RewindRead(4));
  EXPECT_FALSE(parcel.CheckOffsets());
  ASSERT_TRUE(parcel.RewindRead(28));  // recorded, but only 20 bytes left
  EXPECT_FALSE(parcel.CheckOffsets());
  EXPECT_EQ(log.Texts(),
            (std::vector<std::string>{
                "CheckOffsets Invalid obj: obj not found.",
                "CheckOffsets Invalid obj, obj size overflow. objSize:52, dataSize:48"}));
  // A read position parked beyond the data must not wrap the check.
  parcel.SkipBytes(SIZE_MAX);
  EXPECT_FALSE(parcel.CheckOffsets());
}

}  // namespace
}  // namespace ZELT
