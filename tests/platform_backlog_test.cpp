// What an input holds back for want of buffers: order, the record kept for a cut, runs that
// join, and bytes that wrap around the end of the ring.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/midiservice/InputBacklog.h"

namespace {

using platform::InputBacklog;
using Kind = InputBacklog::Kind;

// Takes everything out: "S<packed hex>@time", "X<bytes>@time" per run, "C@time".
std::vector<std::string> Drain(InputBacklog& backlog) {
  std::vector<std::string> out;
  while (!backlog.Empty()) {
    const InputBacklog::Record record = backlog.Front();
    // The longest entry, "S", eight hex digits, "@", ten digits and the terminator, is 21
    // characters, so 32 always holds it.
    char text[32];
    switch (record.kind) {
      case Kind::Short:
        std::snprintf(text, sizeof text, "S%X@%u", record.value, record.time);
        out.emplace_back(text);
        backlog.Pop();
        break;
      case Kind::Cut:
        out.push_back("C@" + std::to_string(record.time));
        backlog.Pop();
        break;
      case Kind::Sysex: {
        std::string run = "X";
        // A run has no Pop: the loop ends only because taking its last byte with ConsumeByte also
        // takes the record off the front. `value` is the run's byte count.
        for (DWORD left = record.value; left > 0; --left) {
          std::snprintf(text, sizeof text, "%02X", backlog.FrontByte());
          run += text;
          backlog.ConsumeByte();
        }
        out.push_back(run + "@" + std::to_string(record.time));
        break;
      }
    }
  }
  return out;
}

TEST(InputBacklog, KeepsArrivalOrderAndJoinsRunsOfTheSameMillisecond) {
  // The two sizes read as bytes of room and then records, going by the next test: eight bytes fit
  // there, and the fourth record is kept for the cut.
  InputBacklog backlog(16, 8);
  const BYTE a[] = {0xF0, 0x01};
  const BYTE b[] = {0x02};
  const BYTE c[] = {0x03, 0xF7};
  EXPECT_EQ(backlog.PushSysex(a, 2, 5), 2u);
  EXPECT_EQ(backlog.PushSysex(b, 1, 5), 1u);  // joins
  EXPECT_EQ(backlog.PushSysex(c, 2, 6), 2u);  // a run of its own: another time
  EXPECT_TRUE(backlog.PushShort(0x403C90, 6));
  backlog.PushCut(7);
  // Runs join only when they have the same time. So a and b at 5 make one run of three bytes, and
  // c at 6 starts another, ahead of the short message of the same millisecond.
  EXPECT_EQ(Drain(backlog), (std::vector<std::string>{"XF00102@5", "X03F7@6", "S403C90@6", "C@7"}));
}

TEST(InputBacklog, KeepsOneRecordForACutAndTakesOnlyTheBytesThatFit) {
  InputBacklog backlog(8, 4);
  const BYTE bytes[] = {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_TRUE(backlog.PushShort(0x90, 1));
  EXPECT_TRUE(backlog.PushShort(0x91, 2));
  EXPECT_EQ(backlog.PushSysex(bytes, 10, 3), 8u) << "eight bytes of room";
  EXPECT_FALSE(backlog.PushShort(0x92, 4)) << "the last record is kept for a cut";
  // The eight bytes taken at time 3 filled the room, so even a single byte is refused and the call
  // reports 0.
  EXPECT_EQ(backlog.PushSysex(bytes, 1, 4), 0u);
  // The cut takes the record held back for it and drains after everything pushed before.
  backlog.PushCut(4);
  const std::vector<std::string> drained = Drain(backlog);
  EXPECT_EQ(drained, (std::vector<std::string>{"S90@1", "S91@2", "XF001020304050607@3", "C@4"}));
}

TEST(InputBacklog, BytesWrapAroundTheEndOfTheRingInOrder) {
  // Each round pushes five bytes into eight bytes of room. As the rounds go on, a run has to cross
  // the ring's end, and each run must still drain in the order it was pushed.
  InputBacklog backlog(8, 8);
  std::vector<std::string> drained;
  for (BYTE round = 0; round < 5; ++round) {
    const BYTE bytes[] = {round, BYTE(round + 1), BYTE(round + 2), BYTE(round + 3),
                          BYTE(round + 4)};
    ASSERT_EQ(backlog.PushSysex(bytes, 5, round), 5u);
    for (const std::string& run : Drain(backlog)) drained.push_back(run);
  }
  EXPECT_EQ(drained, (std::vector<std::string>{"X0001020304@0", "X0102030405@1", "X0203040506@2",
                                               "X0304050607@3", "X0405060708@4"}));
  backlog.PushShort(1, 1);
  // Clear empties a backlog that still holds a record.
  backlog.Clear();
  EXPECT_TRUE(backlog.Empty());
}

}  // namespace
