// Shared blocks and the event ring on one thread: full, empty, wrap and failure behaviour.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "midi/Circbuf.h"

namespace {
using platform::testing::LiveGlobalBlocks;

// Each test is checked for leaks: the live global block count is taken when the fixture is built
// and compared in TearDown, so anything a test allocates must be freed by its end, which RingPtr
// does on leaving scope.
class Ring : public ::testing::Test {
 protected:
  void TearDown() override {
    // Runs before the leak check so that failure injection armed by a test is undone even when an
    // ASSERT ended that test early.
    platform::testing::FailGlobalAllocAfter(-1);
    EXPECT_EQ(LiveGlobalBlocks(), blocksBefore_) << "a block was leaked";
  }
  // For n the entry is timestamp n, message 3n+1, and a header only for odd n, so Entry(5) is {5,
  // 16, 0x50} while Entry(6) carries a null header; both kinds of pointer must come back intact.
  static TRingEntry Entry(std::uint32_t n) {
    return {n, n * 3 + 1, n % 2 ? reinterpret_cast<MIDIHDR*>(std::uintptr_t{n} << 4) : nullptr};
  }
  static void ExpectEntry(const TRingEntry& got, std::uint32_t n) {
    const TRingEntry want = Entry(n);
    EXPECT_EQ(got.Timestamp, want.Timestamp);
    EXPECT_EQ(got.ShortMessage, want.ShortMessage);
    EXPECT_EQ(got.LongHeader, want.LongHeader);
  }
  // Initialised when the fixture is constructed, before the test body runs, so it is the baseline
  // for TearDown.
  std::size_t blocksBefore_ = LiveGlobalBlocks();
};

TEST_F(Ring, AllocSharedBlockGivesALockedZeroFilledBlockAndFreesIt) {
  HGLOBAL handle = 0;
  auto* bytes = static_cast<std::uint8_t*>(AllocSharedBlock(1000, handle));
  ASSERT_NE(bytes, nullptr);
  EXPECT_NE(handle, 0u);
  // All 1000 bytes are compared with zeros, so a block that was allocated but not cleared fails
  // here.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 1000), std::vector<std::uint8_t>(1000, 0));
  EXPECT_EQ(LiveGlobalBlocks(), blocksBefore_ + 1);
  FreeSharedBlock(handle);
  EXPECT_EQ(LiveGlobalBlocks(), blocksBefore_);
  FreeSharedBlock(0);  // nothing to do, nothing to break
}

TEST_F(Ring, AllocSharedBlockReportsBothFailuresWithNullAndLeavesNoBlock) {
  // Starting at 99 shows that the failure path writes 0 into the handle rather than leaving the
  // old value.
  HGLOBAL handle = 99;
  platform::testing::FailGlobalAllocAfter(0);
  EXPECT_EQ(AllocSharedBlock(16, handle), nullptr);
  EXPECT_EQ(handle, 0u);
  // In the second failure the allocation succeeds but the lock fails, and the count check shows
  // that the allocated block was released.
  platform::testing::FailNextGlobalLock();
  EXPECT_EQ(AllocSharedBlock(16, handle), nullptr);
  EXPECT_EQ(LiveGlobalBlocks(), blocksBefore_);
}

TEST_F(Ring, TakesExactlyItsCapacityThenRefusesWithoutChangingAnything) {
  const std::uint16_t capacities[] = {1, 2, 7};
  for (const std::uint16_t n : capacities) {
    RingPtr ring(RingCreate(n));
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->SlotCount, n);
    // The pointer difference counts slots, so the array holds exactly n entries with no spare
    // slot.
    EXPECT_EQ(ring->EntriesEnd - ring->FirstEntry, n);
    for (std::uint32_t i = 0; i < n; ++i) ASSERT_TRUE(RingPut(ring.get(), Entry(i)));
    // The saved positions show that the refused put below moved neither pointer nor the count.
    TRingEntry* const write = ring->WritePos;
    TRingEntry* const read = ring->ReadPos;
    EXPECT_FALSE(RingPut(ring.get(), Entry(99)));
    EXPECT_EQ(ring->Count, n);
    EXPECT_EQ(ring->WritePos, write);
    EXPECT_EQ(ring->ReadPos, read);
    TRingEntry first{};
    ASSERT_TRUE(RingPeek(ring.get(), first));
    ExpectEntry(first, 0);
  }
}

TEST_F(Ring, EmptyRingRefusesPeekAndRemoveAndPeekDoesNotConsume) {
  RingPtr ring(RingCreate(4));
  ASSERT_NE(ring, nullptr);
  TRingEntry entry = Entry(42);
  EXPECT_FALSE(RingPeek(ring.get(), entry));
  ExpectEntry(entry, 42);  // the out parameter is left alone
  EXPECT_FALSE(RingRemove(ring.get()));
  EXPECT_EQ(ring->ReadPos, ring->FirstEntry);
  EXPECT_EQ(ring->Count, 0);

  ASSERT_TRUE(RingPut(ring.get(), Entry(5)));
  ASSERT_TRUE(RingPut(ring.get(), Entry(6)));
  TRingEntry a{}, b{};
  ASSERT_TRUE(RingPeek(ring.get(), a));
  ASSERT_TRUE(RingPeek(ring.get(), b));
  ExpectEntry(a, 5);
  ExpectEntry(b, 5);
  EXPECT_EQ(ring->Count, 2);
}

TEST_F(Ring, WrapsBackToTheFirstSlotAndKeepsTheOrderAcrossTheWrap) {
  constexpr std::uint16_t n = 3;
  RingPtr ring(RingCreate(n));
  ASSERT_NE(ring, nullptr);
  for (std::uint32_t i = 0; i < n; ++i) ASSERT_TRUE(RingPut(ring.get(), Entry(i)));
  for (std::uint32_t i = 0; i < n; ++i) ASSERT_TRUE(RingRemove(ring.get()));
  // After n puts and n removes both positions have wrapped back to the first slot, and 77 landing
  // there confirms that the writer wraps.
  EXPECT_EQ(ring->WritePos, ring->FirstEntry);
  EXPECT_EQ(ring->ReadPos, ring->FirstEntry);
  ASSERT_TRUE(RingPut(ring.get(), Entry(77)));
  ExpectEntry(*ring->FirstEntry, 77);
  ASSERT_TRUE(RingRemove(ring.get()));

  // Uneven bursts make every slot the wrap point in turn.
  std::uint32_t put = 100, taken = 100;
  for (int round = 0; round < 50; ++round) {
    // Puts stop at capacity, so no put here is refused; with n = 3, round 1 puts 2 but asks for 3
    // removes, and the empty peek ends that burst.
    for (int k = 0; k < 1 + round % n && ring->Count < n; ++k) {
      ASSERT_TRUE(RingPut(ring.get(), Entry(put++)));
    }
    for (int k = 0; k < 1 + (round * 2) % n; ++k) {
      TRingEntry entry{};
      if (!RingPeek(ring.get(), entry)) break;
      ExpectEntry(entry, taken++);
      ASSERT_TRUE(RingRemove(ring.get()));
    }
  }
  // Every accepted entry minus every consumed one is what is still held.
  EXPECT_EQ(put - taken, ring->Count);
}

TEST_F(Ring, LargestCapacityFitsASixteenBitBlockAndOneMoreIsRefused) {
  // With 4095 slots the span is 65520 bytes, 16 per entry, the most that stays within 65535.
  EXPECT_EQ(kMaxRingCapacity, 4095);
  RingPtr largest(RingCreate(kMaxRingCapacity));
  ASSERT_NE(largest, nullptr);
  EXPECT_EQ(
      reinterpret_cast<char*>(largest->EntriesEnd) - reinterpret_cast<char*>(largest->FirstEntry),
      65520);
  for (std::uint32_t i = 0; i < kMaxRingCapacity; ++i) {
    ASSERT_TRUE(RingPut(largest.get(), Entry(i)));
  }
  EXPECT_FALSE(RingPut(largest.get(), Entry(0)));
  largest.reset();

  const std::size_t before = LiveGlobalBlocks();
  // Each larger request, up to 65535, is refused before any block is allocated.
  EXPECT_EQ(RingCreate(kMaxRingCapacity + 1), nullptr);
  EXPECT_EQ(RingCreate(5461), nullptr);
  EXPECT_EQ(RingCreate(65535), nullptr);
  EXPECT_EQ(LiveGlobalBlocks(), before);
}

TEST_F(Ring, CreationThatCannotHaveItsBlocksLeavesNothingAllocated) {
  // Failing the first and then the second allocation shows that creation needs two blocks and
  // releases the first when the second cannot be had.
  for (int failing = 0; failing < 2; ++failing) {
    platform::testing::FailGlobalAllocAfter(failing);
    EXPECT_EQ(RingCreate(8), nullptr) << "allocation " << failing;
    EXPECT_EQ(LiveGlobalBlocks(), blocksBefore_);
  }
  platform::testing::FailNextGlobalLock();
  EXPECT_EQ(RingCreate(8), nullptr);
  // Freeing a null ring must do nothing and leave the count unchanged.
  RingFree(nullptr);
  EXPECT_EQ(LiveGlobalBlocks(), blocksBefore_);
}

}  // namespace
