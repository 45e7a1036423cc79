/*
 * Checks the GlobalAlloc family from platform/GlobalMemory.h. GlobalAlloc hands out a handle and
 * GlobalLock turns it into an address, while GlobalUnlock and GlobalFree undo those steps.
 * GlobalFree returns 0 on success and the handle itself on refusal. The tests hold the blocks to
 * zero filling, counted locks at a fixed address, and refusal of freed or unknown handles, with no
 * reuse of their values. They also cover the testing hooks that count live blocks and make one
 * allocation or lock fail.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/GlobalMemory.h"

namespace {

constexpr UINT kSharedFlags = GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_SHARE;

TEST(GlobalMemory, BlocksStartZeroFilledEvenWhenTheMemoryWasUsedBefore) {
  constexpr std::size_t kSize = 4096;
  for (int round = 0; round < 3; ++round) {
    const HGLOBAL block = GlobalAlloc(kSharedFlags, kSize);
    ASSERT_NE(block, 0u);
    auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
    ASSERT_NE(bytes, nullptr);
    for (std::size_t i = 0; i < kSize; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
    // Filling the block with 0xA5 before freeing it makes any later block that reuses these bytes
    // without zeroing them fail the check above.
    std::memset(bytes, 0xA5, kSize);  // leave dirt for the next round's block
    GlobalUnlock(block);
    EXPECT_EQ(GlobalFree(block), 0u);
  }
}

TEST(GlobalMemory, LocksAreCountedAndTheAddressStaysPut) {
  const HGLOBAL block = GlobalAlloc(kSharedFlags, 64);
  void* first = GlobalLock(block);
  void* second = GlobalLock(block);
  EXPECT_EQ(first, second);
  // Unlock answers whether locks remain after the one it drops. Two locks give TRUE and then
  // FALSE, and a third unlock finds nothing to drop.
  EXPECT_EQ(GlobalUnlock(block), TRUE);   // one lock left
  EXPECT_EQ(GlobalUnlock(block), FALSE);  // now unlocked
  EXPECT_EQ(GlobalUnlock(block), FALSE);  // nothing to drop
  EXPECT_EQ(GlobalLock(block), first);
  GlobalFree(block);
}

TEST(GlobalMemory, FreedAndUnknownHandlesAreRefusedAndNeverReused) {
  const std::size_t liveBefore = platform::testing::LiveGlobalBlocks();
  const HGLOBAL block = GlobalAlloc(kSharedFlags, 16);
  ASSERT_NE(GlobalLock(block), nullptr);
  EXPECT_EQ(platform::testing::LiveGlobalBlocks(), liveBefore + 1);
  EXPECT_EQ(GlobalFree(block), 0u);  // a locked block can be freed
  EXPECT_EQ(platform::testing::LiveGlobalBlocks(), liveBefore);

  // Freeing the freed handle fails, and the failure shows as the handle coming back instead of 0.
  EXPECT_EQ(GlobalFree(block), block);
  EXPECT_EQ(GlobalLock(block), nullptr);
  EXPECT_EQ(GlobalUnlock(block), FALSE);
  EXPECT_EQ(GlobalFree(0xDEADBEEF), 0xDEADBEEFu);

  const HGLOBAL next = GlobalAlloc(kSharedFlags, 16);
  EXPECT_NE(next, 0u);
  EXPECT_NE(next, block);
  GlobalFree(next);
}

TEST(GlobalMemory, InjectedFailuresHitExactlyTheNamedCallOnce) {
  const std::size_t liveBefore = platform::testing::LiveGlobalBlocks();
  // With 2, the first two allocations succeed, the third fails and the fourth succeeds again, so
  // the failure strikes once.
  platform::testing::FailGlobalAllocAfter(2);
  const HGLOBAL first = GlobalAlloc(kSharedFlags, 8);
  const HGLOBAL second = GlobalAlloc(kSharedFlags, 8);
  const HGLOBAL third = GlobalAlloc(kSharedFlags, 8);
  const HGLOBAL fourth = GlobalAlloc(kSharedFlags, 8);
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);
  EXPECT_EQ(third, 0u);
  EXPECT_NE(fourth, 0u);
  // The three blocks that were allocated, the first, second and fourth, are live.
  EXPECT_EQ(platform::testing::LiveGlobalBlocks(), liveBefore + 3);

  platform::testing::FailGlobalAllocAfter(0);
  platform::testing::FailGlobalAllocAfter(-1);  // switched off again before it struck
  const HGLOBAL fifth = GlobalAlloc(kSharedFlags, 8);
  EXPECT_NE(fifth, 0u);

  // Only the next lock fails, and the one after it returns the address. That leaves `first` locked
  // when it is freed below, which the previous test shows is allowed.
  platform::testing::FailNextGlobalLock();
  EXPECT_EQ(GlobalLock(first), nullptr);
  EXPECT_NE(GlobalLock(first), nullptr);

  for (HGLOBAL block : {first, second, fourth, fifth}) EXPECT_EQ(GlobalFree(block), 0u);
  EXPECT_EQ(platform::testing::LiveGlobalBlocks(), liveBefore);
}

}  // namespace
