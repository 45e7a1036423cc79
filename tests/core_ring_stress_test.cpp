// Ten million entries through one ring between a writer thread and the reader: none lost,
// duplicated, reordered or seen half written.
#include <gtest/gtest.h>

#include <thread>

#include "midi/Circbuf.h"

namespace {

constexpr std::uint32_t kEntries = 10'000'000;

// Every field derives from the sequence number, so a torn or stale slot shows as a mismatch.
TRingEntry EntryFor(std::uint32_t n) {
  return {n, ~n, reinterpret_cast<MIDIHDR*>(std::uintptr_t{n} * 0x9E3779B97F4A7C15ull)};
}

TEST(RingStress, TenMillionEntriesArriveCompleteAndInOrder) {
  RingPtr ring(RingCreate(500));
  ASSERT_NE(ring, nullptr);
  std::thread writer([&] {
    for (std::uint32_t n = 0; n < kEntries; ++n) {
      while (!RingPut(ring.get(), EntryFor(n))) std::this_thread::yield();
    }
  });
  std::uint32_t mismatches = 0;
  std::uint32_t next = 0;
  TRingEntry entry{};
  while (next < kEntries) {
    if (!RingPeek(ring.get(), entry)) {
      std::this_thread::yield();
      continue;
    }
    const TRingEntry want = EntryFor(next);
    if (entry.Timestamp != want.Timestamp || entry.ShortMessage != want.ShortMessage ||
        entry.LongHeader != want.LongHeader) {
      if (++mismatches < 5) ADD_FAILURE() << "entry " << next << " came as " << entry.Timestamp;
    }
    ASSERT_TRUE(RingRemove(ring.get()));
    ++next;
  }
  writer.join();
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(ring->Count, 0);
  EXPECT_FALSE(RingPeek(ring.get(), entry));
}

}  // namespace
