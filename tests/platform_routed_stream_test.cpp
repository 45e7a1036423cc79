// The direct route's stream into the output's period buffers (RoutedStream.h), against period
// buffers of a chosen size: a message longer than a period holds goes out in pieces over the
// periods that follow, each as large as the period allows, and nothing overtakes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "midi/MidiOut.h"
#include "midi/RouteFilter.h"
#include "platform/midiservice/driver/MidiMessage.h"
#include "platform/midiservice/jack/RoutedStream.h"

namespace {

using Bytes = std::vector<BYTE>;

// Period buffers that take `capacity` bytes each, an event costing its bytes and a header of
// 8, as JACK's do. Records every event with its period and frame.
class Periods final : public platform::PeriodWriter {
 public:
  struct Event {
    int period;
    std::uint32_t time;
    Bytes bytes;
  };

  explicit Periods(std::size_t capacity) : capacity_(capacity) {}

  std::size_t Room() noexcept override {
    return used_ + kHeader < capacity_ ? capacity_ - used_ - kHeader : 0;
  }
  BYTE* Reserve(std::uint32_t time, std::size_t count) noexcept override {
    if (count > Room()) return nullptr;
    used_ += kHeader + count;
    events.push_back({period_, std::max(time, last_), Bytes(count)});
    last_ = events.back().time;
    return events.back().bytes.data();
  }
  void Next() {
    ++period_;
    used_ = 0;
    last_ = 0;
  }

  std::vector<Event> events;

 private:
  static constexpr std::size_t kHeader = 8;
  const std::size_t capacity_;
  std::size_t used_ = 0;
  int period_ = 0;
  std::uint32_t last_ = 0;
};

Bytes Sysex(std::size_t length, unsigned seed) {
  Bytes bytes(length, 0);
  bytes.front() = platform::kSysexStart;
  for (std::size_t i = 1; i + 1 < length; ++i) bytes[i] = (seed + i) & 0x7F;
  bytes.back() = platform::kSysexEnd;
  return bytes;
}

// The events joined as a receiver's byte stream.
Bytes Stream(const std::vector<Periods::Event>& events) {
  Bytes all;
  for (const auto& event : events) all.insert(all.end(), event.bytes.begin(), event.bytes.end());
  return all;
}

class RoutedStreamTest : public ::testing::Test {
 protected:
  RoutedStreamTest() {
    filter_.SetHeldNotes(&held_);
    stream_.Begin(&filter_);
  }

  // Hands `message` to the stream in events of `piece` bytes at frame `time`, as the byte
  // parser hands on a system exclusive message that arrives so.
  void ArriveSysex(const Bytes& message, std::size_t piece, std::uint32_t time, Periods& out) {
    for (std::size_t at = 0; at < message.size(); at += piece) {
      stream_.Sysex(message.data() + at, std::min(piece, message.size() - at), time, out);
    }
  }
  // Ends periods until nothing waits; how many it took.
  int RunOut(Periods& out) {
    int periods = 0;
    while (!stream_.Idle() && periods < 1000) {
      out.Next();
      stream_.EndPeriod(out);
      ++periods;
    }
    return periods;
  }

  THeldNotes held_;
  TRouteFilter filter_;
  platform::RoutedStream stream_;
};

TEST_F(RoutedStreamTest, ALongMessageGoesOutInPiecesAsLargeAsEachPeriodAllowsBeforeWhatFollows) {
  struct Case {
    std::size_t length, piece, capacity;
  };
  for (const Case c : {Case{65536, 256, 32768}, Case{65536, 65536, 32768}, Case{2500, 7, 1000},
                       Case{3000, 1000, 200}, Case{40000, 3, 32768}}) {
    SCOPED_TRACE(testing::Message()
                 << c.length << " bytes in events of " << c.piece << ", periods of " << c.capacity);
    Periods out(c.capacity);
    stream_.Begin(&filter_);
    held_.Clear();
    const Bytes message = Sysex(c.length, static_cast<unsigned>(c.piece));
    ArriveSysex(message, c.piece, 10, out);
    stream_.Short(0x643D90, 20, out);  // a black key's Note On, softened on its way
    stream_.EndPeriod(out);
    // Until the Note On has gone out, it is not held: the releases follow what left.
    EXPECT_FALSE(stream_.Idle());
    EXPECT_FALSE(held_.IsHeld(0, 0x3D));
    RunOut(out);
    ASSERT_GE(out.events.size(), 2u);
    Bytes expected = message;
    expected.insert(expected.end(), {0x90, 0x3D, 0x54});
    EXPECT_EQ(Stream(out.events), expected);
    EXPECT_EQ(out.events.back().bytes, (Bytes{0x90, 0x3D, 0x54}));
    EXPECT_TRUE(held_.IsHeld(0, 0x3D));
    // One piece per period, each filling what the period has.
    const std::size_t largest = c.capacity - 8;
    for (std::size_t i = 0; i + 1 < out.events.size(); ++i) {
      EXPECT_EQ(out.events[i].period, static_cast<int>(i));
      if (i + 2 < out.events.size()) {
        EXPECT_EQ(out.events[i].bytes.size(), largest);
      }
    }
    EXPECT_EQ(filter_.TakeFailure(), MMSYSERR_NOERROR);
    out.events.clear();
  }
}

TEST_F(RoutedStreamTest, WhatArrivesWhileNothingWaitsGoesOutAtOnceAtItsFrame) {
  Periods out(1000);
  stream_.Short(0x403C90, 5, out);
  const Bytes message = Sysex(100, 1);
  ArriveSysex(message, 100, 9, out);
  stream_.Short(0x05C0, 30, out);
  ASSERT_EQ(out.events.size(), 3u);  // before the period ends
  EXPECT_EQ(out.events[0].time, 5u);
  EXPECT_EQ(out.events[1].bytes, message);
  EXPECT_EQ(out.events[1].time, 9u);
  EXPECT_EQ(out.events[2].time, 30u);
  EXPECT_TRUE(stream_.Idle());
}

TEST_F(RoutedStreamTest, ARealTimeMessageInsideALongOneGoesBetweenItsPiecesInOrder) {
  Periods out(300);
  const Bytes message = Sysex(1000, 3);
  ArriveSysex(Bytes(message.begin(), message.begin() + 400), 400, 0, out);  // F0 and 399 more
  stream_.Short(0xFA, 1, out);  // start, in the middle of the message
  stream_.Short(0xF8, 1, out);  // clock: dropped
  ArriveSysex(Bytes(message.begin() + 400, message.end()), 600, 2, out);
  stream_.EndPeriod(out);
  RunOut(out);
  Bytes expected(message.begin(), message.begin() + 400);
  expected.push_back(0xFA);
  expected.insert(expected.end(), message.begin() + 400, message.end());
  EXPECT_EQ(Stream(out.events), expected);
}

// The output's buffers take nothing for so long that the stream runs full: a message that
// does not fit is dropped whole from there on, reported once with its size, and what comes
// after it goes out once there is room again.
TEST_F(RoutedStreamTest, WhatDoesNotFitIsDroppedWithoutAGapAndReportedOnceWithItsSize) {
  Periods full(0);
  const Bytes first = Sysex(platform::RoutedStream::kBytes - 10, 4);
  ArriveSysex(first, 256, 0, full);
  const Bytes second = Sysex(5000, 5);
  ArriveSysex(second, 256, 0, full);
  EXPECT_EQ(filter_.TakeFailure(), MIDIERR_NOTREADY);
  EXPECT_EQ(filter_.TakeDroppedBytes(), second.size());
  stream_.Short(0x05C0, 0, full);
  EXPECT_FALSE(stream_.Idle());

  Periods out(32768);
  RunOut(out);
  Bytes expected = first;
  expected.insert(expected.end(), {0xC0, 0x05});
  EXPECT_EQ(Stream(out.events), expected);
  EXPECT_EQ(filter_.TakeFailure(), MMSYSERR_NOERROR);
}

TEST_F(RoutedStreamTest, ARouteBegunAnewHasNothingOfTheOldOneWaiting) {
  Periods full(0);
  ArriveSysex(Sysex(3000, 6), 256, 0, full);
  stream_.Short(0x403C90, 0, full);
  EXPECT_FALSE(stream_.Idle());
  stream_.Begin(&filter_);
  EXPECT_TRUE(stream_.Idle());
  // The rest of the old message is no part of the new route.
  const Bytes rest(100, 0x11);
  Periods out(1000);
  stream_.Sysex(rest.data(), rest.size(), 0, out);
  stream_.Short(0x05C0, 0, out);
  stream_.EndPeriod(out);
  EXPECT_EQ(Stream(out.events), (Bytes{0xC0, 0x05}));
  EXPECT_FALSE(held_.IsHeld(0, 0x3C));
}

}  // namespace
