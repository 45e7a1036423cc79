#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/midiservice/driver/OutgoingQueue.h"

namespace {

// The bytes of message `n`: its length varies so that records wrap at every possible place,
// and its contents say which message it is.
std::uint32_t LengthOf(std::uint32_t n) {
  return n % 7 == 0 ? 200 + n % 300 : 1 + n % 3;
}
BYTE ByteOf(std::uint32_t n, std::uint32_t i) {
  return static_cast<BYTE>((n * 31 + i) & 0x7F);
}

TEST(OutgoingQueue, RefusesWhatNoEmptyQueueCouldHoldAndFillsUpWithoutLosingRecords) {
  platform::OutgoingQueue queue(1024);
  std::vector<BYTE> bytes(queue.MaxMessage() + 1, 0x42);
  EXPECT_FALSE(queue.Push(bytes.data(), static_cast<std::uint32_t>(bytes.size()), nullptr));
  MIDIHDR header{};
  // The largest message goes in wherever the queue's free space starts.
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(queue.Push(bytes.data(), 3, nullptr));
    ASSERT_TRUE(queue.Push(bytes.data(), static_cast<std::uint32_t>(queue.MaxMessage()), &header));
    platform::OutgoingQueue::Record record;
    ASSERT_TRUE(queue.Front(record));
    EXPECT_EQ(record.count, 3u);
    EXPECT_EQ(record.header, nullptr);
    queue.Pop();
    ASSERT_TRUE(queue.Front(record));
    EXPECT_EQ(record.count, queue.MaxMessage());
    EXPECT_EQ(record.header, &header);
    queue.Pop();
    EXPECT_FALSE(queue.Front(record));
  }
  // Full: a push fails and leaves the queue as it was.
  std::uint32_t pushed = 0;
  while (queue.Push(bytes.data(), 3, nullptr)) ++pushed;
  EXPECT_GT(pushed, 0u);
  platform::OutgoingQueue::Record record;
  std::uint32_t popped = 0;
  while (queue.Front(record)) {
    queue.Pop();
    ++popped;
  }
  EXPECT_EQ(popped, pushed);
}

// One thread pushes, another pops: every message arrives once, whole and in order.
TEST(OutgoingQueueThreads, MessagesCrossBetweenTwoThreadsWholeAndInOrder) {
  constexpr std::uint32_t kMessages = 200000;
  platform::OutgoingQueue queue(8 * 1024);
  std::atomic<bool> intact{true};
  std::thread consumer([&] {
    std::uint32_t next = 0;
    platform::OutgoingQueue::Record record;
    while (next < kMessages) {
      if (!queue.Front(record)) {
        std::this_thread::yield();
        continue;
      }
      bool whole = record.count == LengthOf(next) &&
                   record.header == reinterpret_cast<MIDIHDR*>(std::uintptr_t{next} + 1);
      for (std::uint32_t i = 0; whole && i < record.count; ++i) {
        whole = record.data[i] == ByteOf(next, i);
      }
      if (!whole) intact = false;
      queue.Pop();
      ++next;
    }
  });
  std::vector<BYTE> bytes(600);
  for (std::uint32_t n = 0; n < kMessages; ++n) {
    const std::uint32_t length = LengthOf(n);
    for (std::uint32_t i = 0; i < length; ++i) bytes[i] = ByteOf(n, i);
    while (!queue.Push(bytes.data(), length, reinterpret_cast<MIDIHDR*>(std::uintptr_t{n} + 1))) {
      std::this_thread::yield();
    }
  }
  consumer.join();
  EXPECT_TRUE(intact);
}

}  // namespace
