// The MIDI service with devices running on the virtual driver's threads: input delivery,
// system exclusive buffers, reset and close, output of short and long messages, devices that
// go away, and injected failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "faulty_midi_driver.h"
#include "platform/midiservice/HeaderFlags.h"
#include "platform/midiservice/MidiService.h"
#include "platform/midiservice/virtual/VirtualMidi.h"
#include "platform_midi_log.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<BYTE>;
using Names = std::vector<std::string>;
using faults::MidiOp;

// A long-message buffer and the MIDIHDR pointing into it. lpData is set to this object's own
// vector, so a Buffer must stay where it was built while the service holds its header.
struct Buffer {
  explicit Buffer(std::size_t size) : data(size) {
    header.lpData = data.data();
    header.dwBufferLength = static_cast<DWORD>(size);
  }
  // The bytes the service wrote, as far as dwBytesRecorded reaches.
  Bytes Recorded() const { return Bytes(data.begin(), data.begin() + header.dwBytesRecorded); }
  std::vector<char> data;
  MIDIHDR header{};
};

// F0, data bytes, F7: `size` bytes in all (at least 2).
Bytes SysexOf(std::size_t size) {
  Bytes message{0xF0};
  // Data bytes are i % 0x7F, so they stay below 0x80 and none is a status byte or F7. SysexOf(5)
  // is F0 01 02 03 F7.
  for (std::size_t i = 1; i + 1 < size; ++i) message.push_back(static_cast<BYTE>(i % 0x7F));
  message.push_back(0xF7);
  return message;
}

// Counts the long-message buffers that a device hands back through its callback, in the
// messages `done` and `alsoDone`: `kBuffers` buffers, told apart by their dwUser. Notes a buffer
// that came back still marked as queued. The driver's thread counts; the test reads.
template <std::size_t kBuffers>
struct BufferReturns {
  // With one message, `done` and `alsoDone` are the same. Output passes MOM_DONE alone, and input
  // names both MIM_LONGDATA and MIM_LONGERROR.
  explicit BufferReturns(UINT done) : BufferReturns(done, done) {}
  BufferReturns(UINT done, UINT alsoDone) : done(done), alsoDone(alsoDone) {}
  // Callback passes the static Count as the callback function and Instance passes this object as
  // its instance, so each return is counted back in this object.
  DWORD_PTR Callback() const { return reinterpret_cast<DWORD_PTR>(&Count); }
  DWORD_PTR Instance() { return reinterpret_cast<DWORD_PTR>(this); }

  const UINT done, alsoDone;
  std::array<std::atomic<int>, kBuffers> perBuffer{};
  std::atomic<int> total{0};
  std::atomic<bool> stillQueued{false};

 private:
  static void Count(HDRVR, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
    auto& returns = *reinterpret_cast<BufferReturns*>(instance);
    if (message != returns.done && message != returns.alsoDone) return;
    auto& header = *reinterpret_cast<MIDIHDR*>(param1);
    // The tests expect this to stay false: a buffer handed back must no longer be marked as
    // queued.
    if (platform::HeaderFlags(header) & MHDR_INQUEUE) returns.stillQueued = true;
    // dwUser is the buffer's index, so every buffer passed must carry a dwUser below kBuffers.
    returns.perBuffer[header.dwUser].fetch_add(1);
    returns.total.fetch_add(1);
  }
};

class MidiIoTest : public ::testing::Test {
 protected:
  // Two inputs and two outputs on the virtual driver. The service is given the faulty driver
  // wrapped around it, so faults_ can arm failures while driver_ injects input and reads what was
  // sent.
  MidiIoTest()
      : driver_(std::make_shared<platform::VirtualMidiDriver>(Names{"In A", "In B"},
                                                              Names{"Out A", "Out B"})),
        faults_(std::make_shared<faults::FaultyMidiDriver>(driver_)) {
    platform::SetMidiDriver(faults_);
  }
  ~MidiIoTest() override { platform::SetMidiDriver(nullptr); }

  // Every callback of this input is logged in in_. A failed open is reported as a test failure,
  // but the call still returns the handle.
  HMIDIIN OpenIn(unsigned id = 0) {
    HMIDIIN handle = nullptr;
    EXPECT_EQ(midiInOpen(&handle, id, CallbackLog::Function(), in_.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    return handle;
  }
  HMIDIOUT OpenOut(UINT id = 0) {
    HMIDIOUT handle = nullptr;
    EXPECT_EQ(midiOutOpen(&handle, id, CallbackLog::Function(), out_.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    return handle;
  }
  Buffer& NewBuffer(std::size_t size) {
    // Buffers are held through unique_ptr, so growing buffers_ never moves a Buffer whose header
    // the service holds.
    buffers_.push_back(std::make_unique<Buffer>(size));
    return *buffers_.back();
  }
  Buffer& QueueBuffer(HMIDIIN in, std::size_t size) {
    // The buffer is prepared and queued on `in`. Buffers are filled in the order of these calls,
    // as the sysex test checks.
    Buffer& buffer = NewBuffer(size);
    EXPECT_EQ(midiInPrepareHeader(in, &buffer.header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(midiInAddBuffer(in, &buffer.header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    return buffer;
  }
  // Reset, unprepare everything, close: the order a component closes in.
  void CloseIn(HMIDIIN in) {
    // Reset comes first because, while buffers are queued, unprepare and close both fail with
    // MIDIERR_STILLPLAYING, and reset hands them all back. Every buffer in buffers_ must have been
    // prepared on `in`.
    EXPECT_EQ(midiInReset(in), MMSYSERR_NOERROR);
    for (auto& buffer : buffers_) {
      EXPECT_EQ(midiInUnprepareHeader(in, &buffer->header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(midiInClose(in), MMSYSERR_NOERROR);
  }
  // Nothing went out of "Out A" before a message sent now: the output keeps the order, so an
  // earlier message would arrive first. Clears the record afterwards.
  void ExpectNothingSentBefore(HMIDIOUT out) {
    // 0xF8 is a one-byte message. Anything sent earlier and still on its way would come ahead of
    // it in Sent and fail the comparison. This works only for an output opened on device 0, which
    // is Out A.
    ASSERT_EQ(midiOutShortMsg(out, 0xF8), MMSYSERR_NOERROR);
    ASSERT_TRUE(driver_->WaitSent("Out A", 1));
    EXPECT_EQ(driver_->Sent("Out A"), (std::vector<platform::VirtualSentMessage>{{{0xF8}, false}}));
    driver_->ClearSent("Out A");
  }
  std::vector<LoggedCall> Long() const {
    // The long-message returns, MIM_LONGDATA and MIM_LONGERROR alike, in the order they were
    // logged.
    std::vector<LoggedCall> calls;
    for (const LoggedCall& call : in_.Calls()) {
      if (call.message == MIM_LONGDATA || call.message == MIM_LONGERROR) calls.push_back(call);
    }
    return calls;
  }
  static const MIDIHDR& HeaderOf(const LoggedCall& call) {
    // param1 of a long-message callback is the address of the returned MIDIHDR. It is read now, so
    // the buffer must still exist.
    return *reinterpret_cast<const MIDIHDR*>(call.param1);
  }
  static Bytes BytesOf(const LoggedCall& call) {
    const MIDIHDR& header = HeaderOf(call);
    // Reads dwBytesRecorded as it is at this call, not as it was at the callback.
    return Bytes(header.lpData, header.lpData + header.dwBytesRecorded);
  }

  std::shared_ptr<platform::VirtualMidiDriver> driver_;
  std::shared_ptr<faults::FaultyMidiDriver> faults_;
  CallbackLog in_;
  CallbackLog out_;
  std::vector<std::unique_ptr<Buffer>> buffers_;
};

TEST_F(MidiIoTest, ShortMessagesComeOnTheDriverThreadAfterStartStampedFromStart) {
  const HMIDIIN in = OpenIn();
  // MIM_OPEN comes first, and it stays the only call until midiInStart.
  ASSERT_TRUE(in_.WaitFor(1));
  EXPECT_EQ(in_.Calls()[0].message, MIM_OPEN);
  ASSERT_TRUE(driver_->InjectShort("In A", 0x403C90));
  ASSERT_TRUE(driver_->WaitIdle("In A"));
  EXPECT_EQ(in_.Count(), 1u) << "nothing before midiInStart";

  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(midiInStart(in), MMSYSERR_NOERROR);
  // Timestamps count milliseconds from midiInStart, and waiting 30 ms before injecting puts a
  // floor under each one. Each must lie between 30 and the time measured after the last delivery.
  std::this_thread::sleep_for(30ms);
  const std::vector<DWORD> sent{0x643C90, 0xF8, 0x05C0, 0x7F3FE3};
  for (const DWORD message : sent) ASSERT_TRUE(driver_->InjectShort("In A", message));
  ASSERT_TRUE(driver_->WaitIdle("In A"));
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();

  const std::vector<LoggedCall> data = in_.Calls(MIM_DATA);
  ASSERT_EQ(data.size(), sent.size());
  DWORD_PTR previous = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    EXPECT_EQ(data[i].param1, sent[i]);
    // Delivery runs on the driver's thread, not on the thread that injected.
    EXPECT_NE(data[i].thread, std::this_thread::get_id());
    EXPECT_GE(data[i].param2, 30u);
    EXPECT_LE(data[i].param2, static_cast<DWORD_PTR>(elapsed));
    // Stamps never go back: each is at least the one before it.
    EXPECT_GE(data[i].param2, previous);
    previous = data[i].param2;
  }
  CloseIn(in);
  EXPECT_EQ(in_.Calls().back().message, MIM_CLOSE);
  EXPECT_FALSE(driver_->InjectShort("In A", 0x90)) << "nobody listens after close";
}

// A real-time byte in the middle is passed on as a short message and does not end the message.
TEST_F(MidiIoTest, SysexFillsQueuedBuffersInOrderSplitAcrossThemWhenLonger) {
  for (const std::size_t size : {std::size_t{5}, std::size_t{5000}}) {
    SCOPED_TRACE(size);
    const HMIDIIN in = OpenIn();
    // Thirty 200-byte buffers hold 6000 bytes, enough for the 5000-byte message.
    for (int i = 0; i < 30; ++i) QueueBuffer(in, 200);
    ASSERT_EQ(midiInStart(in), MMSYSERR_NOERROR);
    const Bytes message = SysexOf(size);
    Bytes stream = message;
    stream.insert(stream.begin() + static_cast<long>(size / 2), 0xF8);
    // The 0xF8 sits in the middle and is injected along with the sysex. The 777-byte pieces make
    // the message arrive in several deliveries: 5001 bytes give seven pieces, the last of 339.
    for (std::size_t at = 0; at < stream.size(); at += 777) {  // in pieces
      const std::size_t piece = std::min<std::size_t>(777, stream.size() - at);
      ASSERT_TRUE(driver_->InjectSysex("In A", stream.data() + at, piece));
    }
    ASSERT_TRUE(driver_->WaitIdle("In A"));

    const std::vector<LoggedCall> filled = Long();
    // One buffer for each 200 bytes begun: 5 bytes need one and 5000 need 25. The real-time byte
    // takes no room in them.
    ASSERT_EQ(filled.size(), (size + 199) / 200);
    Bytes joined;
    for (std::size_t i = 0; i < filled.size(); ++i) {
      EXPECT_EQ(filled[i].message, MIM_LONGDATA);
      // The buffers are filled in the order they were queued.
      EXPECT_EQ(filled[i].param1, reinterpret_cast<DWORD_PTR>(&buffers_[i]->header));
      // Every buffer is full except possibly the last. For 5 bytes, 5 are recorded; for 5000,
      // every buffer holds 200.
      EXPECT_EQ(HeaderOf(filled[i]).dwBytesRecorded, std::min<std::size_t>(200, size - i * 200));
      // Each buffer comes back done and no longer queued.
      EXPECT_EQ(HeaderOf(filled[i]).dwFlags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
      const Bytes part = BytesOf(filled[i]);
      joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(joined, message);
    const std::vector<LoggedCall> realTime = in_.Calls(MIM_DATA);
    ASSERT_EQ(realTime.size(), 1u);
    EXPECT_EQ(realTime[0].param1, 0xF8u);
    EXPECT_EQ(platform::testing::DroppedSysexMessages(in), 0u);

    CloseIn(in);
    // CloseIn unprepares every buffer in buffers_ on the handle it is given, so they are dropped
    // once this handle is closed. Clearing in_ starts the next size with an empty log.
    buffers_.clear();
    in_.Clear();
  }
}

// Messages lost by the port, as its MIM_DROPPED reports add them up.
std::uint64_t ReportedDrops(const CallbackLog& log) {
  std::uint64_t lost = 0;
  // Each MIM_DROPPED carries in param1 how many messages it reports. The loss is the sum of those
  // counts, not the number of calls.
  for (const LoggedCall& call : log.Calls(MIM_DROPPED)) lost += call.param1;
  return lost;
}

TEST_F(MidiIoTest, SysexWithoutAnyBufferIsDroppedCountedAndReported) {
  const HMIDIIN in = OpenIn();
  ASSERT_EQ(midiInStart(in), MMSYSERR_NOERROR);
  // No buffer was queued, so the sysex has nowhere to go.
  ASSERT_TRUE(driver_->InjectSysex("In A", SysexOf(5)));
  ASSERT_TRUE(driver_->InjectShort("In A", 0x403C80));
  ASSERT_TRUE(driver_->WaitIdle("In A"));
  EXPECT_TRUE(Long().empty());
  EXPECT_EQ(platform::testing::DroppedSysexMessages(in), 1u);
  // The loss is counted and reported once, as one message.
  EXPECT_EQ(ReportedDrops(in_), 1u);
  EXPECT_EQ(in_.Calls(MIM_DATA).size(), 1u) << "short messages do not wait for sysex buffers";
  CloseIn(in);
}

// What the MIDI system itself lost (its queue ran over) is reported like the port's own loss,
// in order with the messages around it, once input has started.
TEST_F(MidiIoTest, WhatTheMidiSystemLostIsReportedInOrderOnceStarted) {
  const HMIDIIN in = OpenIn();
  // These five losses happen before midiInStart and are never reported, then or later: the
  // sequence checked below holds only the 3 and the 1.
  ASSERT_TRUE(driver_->InjectLoss("In A", 5));
  ASSERT_TRUE(driver_->WaitIdle("In A"));
  EXPECT_EQ(ReportedDrops(in_), 0u) << "nothing before midiInStart";
  ASSERT_EQ(midiInStart(in), MMSYSERR_NOERROR);
  ASSERT_TRUE(driver_->InjectShort("In A", 0x403C90));
  ASSERT_TRUE(driver_->InjectLoss("In A", 3));
  ASSERT_TRUE(driver_->InjectShort("In A", 0x403C80));
  ASSERT_TRUE(driver_->InjectLoss("In A", 1));
  ASSERT_TRUE(driver_->WaitIdle("In A"));
  std::vector<std::pair<UINT, DWORD_PTR>> seen;
  for (const LoggedCall& call : in_.Calls()) {
    if (call.message == MIM_DATA || call.message == MIM_DROPPED) {
      seen.emplace_back(call.message, call.param1);
      EXPECT_NE(call.thread, std::this_thread::get_id());
    }
  }
  // Each loss shows up between the two messages it came between, with its own count.
  EXPECT_EQ(seen,
            (std::vector<std::pair<UINT, DWORD_PTR>>{
                {MIM_DATA, 0x403C90}, {MIM_DROPPED, 3}, {MIM_DATA, 0x403C80}, {MIM_DROPPED, 1}}));
  EXPECT_EQ(platform::testing::DroppedSysexMessages(in), 0u) << "no system exclusive data was lost";
  CloseIn(in);
}

// With every buffer out, the bytes wait in the port, and so does what comes after them; a
// buffer queued later lets them go on at once, with no further MIDI to wake the driver.
TEST_F(MidiIoTest, SysexWaitsForBuffersAndWhatFollowsWaitsBehindIt) {
  const HMIDIIN in = OpenIn();
  // One 200-byte buffer for a 500-byte message: 200 bytes come back at once, 300 wait in the port,
  // and the Note Off waits behind them.
  QueueBuffer(in, 200);
  ASSERT_EQ(midiInStart(in), MMSYSERR_NOERROR);
  const auto started = std::chrono::steady_clock::now();
  const Bytes message = SysexOf(500);
  ASSERT_TRUE(driver_->InjectSysex("In A", message));
  ASSERT_TRUE(driver_->InjectShort("In A", 0x403C80));
  ASSERT_TRUE(driver_->WaitIdle("In A"));
  const auto arrived = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
  ASSERT_EQ(Long().size(), 1u);
  EXPECT_TRUE(in_.Calls(MIM_DATA).empty()) << "the Note Off overtook the sysex";

  // Nothing more is injected after this point, so only the buffers queued now can move the held
  // bytes on.
  std::this_thread::sleep_for(100ms);
  QueueBuffer(in, 200);
  QueueBuffer(in, 200);
  ASSERT_TRUE(in_.WaitFor(1 + 3 + 1));  // open, three buffers, the Note Off
  const std::vector<LoggedCall> calls = in_.Calls();
  Bytes joined;
  for (const LoggedCall& call : Long()) {
    EXPECT_EQ(call.message, MIM_LONGDATA);
    const Bytes part = BytesOf(call);
    joined.insert(joined.end(), part.begin(), part.end());
  }
  // 200 + 200 + 100 bytes across the three buffers make up the whole message again.
  EXPECT_EQ(joined, message);
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls.back().message, MIM_DATA);
  EXPECT_EQ(calls.back().param1, 0x403C80u);
  EXPECT_LE(calls.back().param2, static_cast<DWORD_PTR>(arrived)) << "keeps its arrival time";
  EXPECT_EQ(platform::testing::DroppedSysexMessages(in), 0u);
  EXPECT_EQ(ReportedDrops(in_), 0u);
  CloseIn(in);
}

// What the port holds for want of buffers is bounded: a message up to that size arrives whole
// once buffers come; the message that finds no room loses its rest and ends in MIM_LONGERROR,
// with no gap; a message of which nothing fits is lost whole; each loss is counted and reported.
TEST_F(MidiIoTest, SysexBeyondWhatThePortHoldsIsCutOrLostWholeAndReported) {
  // kHeld is what the port holds once its buffers are gone. The one queued buffer takes kInBuffer
  // before that, so 200 + 65536 = 65736 bytes is the longest message that arrives whole.
  constexpr std::size_t kHeld = 64 * 1024;
  constexpr std::size_t kInBuffer = 200;
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;     // messages sent back to back, then a Note On
    std::vector<std::size_t> received;  // bytes of each message that come out
    std::vector<UINT> endings;          // how each message that comes out ends
    std::uint64_t lost;
  };
  // "one byte more" loses only its last byte, the F7, so 65736 bytes come out ending in
  // MIM_LONGERROR. In "then no room", the 300-byte message finds the hold full and none of it
  // comes out.
  const std::vector<Case> cases{
      {"fits exactly", {kInBuffer + kHeld}, {kInBuffer + kHeld}, {MIM_LONGDATA}, 0},
      {"one byte more", {kInBuffer + kHeld + 1}, {kInBuffer + kHeld}, {MIM_LONGERROR}, 1},
      {"then no room for the next",
       {kInBuffer + kHeld, 300},
       {kInBuffer + kHeld},
       {MIM_LONGDATA},
       1},
      {"small ones still fit",
       {100, 150, 5},
       {100, 150, 5},
       {MIM_LONGDATA, MIM_LONGDATA, MIM_LONGDATA},
       0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    CallbackLog log;
    HMIDIIN in = nullptr;
    // Device 1 is In B, with its own log for each case.
    ASSERT_EQ(midiInOpen(&in, 1, CallbackLog::Function(), log.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    std::vector<std::unique_ptr<Buffer>> buffers;
    auto queue = [&](std::size_t count) {
      for (std::size_t i = 0; i < count; ++i) {
        buffers.push_back(std::make_unique<Buffer>(kInBuffer));
        midiInPrepareHeader(in, &buffers.back()->header, sizeof(MIDIHDR));
        ASSERT_EQ(midiInAddBuffer(in, &buffers.back()->header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
      }
    };
    queue(1);
    ASSERT_EQ(midiInStart(in), MMSYSERR_NOERROR);
    std::vector<Bytes> sent;
    for (const std::size_t size : test.sizes) {
      sent.push_back(SysexOf(size));
      ASSERT_TRUE(driver_->InjectSysex("In B", sent.back()));
    }
    ASSERT_TRUE(driver_->InjectShort("In B", 0x7F3C90));
    ASSERT_TRUE(driver_->WaitIdle("In B"));
    // 65536 / 200 gives 327 buffers, plus three makes 330 buffers, or 66000 bytes, more than all
    // that can be held.
    queue(kHeld / kInBuffer + 3);  // room for all that was held
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The Note On was injected last and waits behind every sysex byte, so its arrival means
    // everything held has come out. The wait gives up after ten seconds.
    while (log.Calls(MIM_DATA).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }

    // The buffers, in order, split into messages at each MIM_LONGDATA end or MIM_LONGERROR.
    std::vector<Bytes> messages(1);
    std::vector<UINT> endings;
    for (const LoggedCall& call : log.Calls()) {
      if (call.message == MIM_DATA) {
        EXPECT_EQ(call.param1, 0x7F3C90u);
        continue;
      }
      if (call.message != MIM_LONGDATA && call.message != MIM_LONGERROR) continue;
      const Bytes part = BytesOf(call);
      messages.back().insert(messages.back().end(), part.begin(), part.end());
      if (call.message == MIM_LONGERROR || (!part.empty() && part.back() == 0xF7)) {
        endings.push_back(call.message);
        messages.emplace_back();
      }
    }
    messages.pop_back();
    EXPECT_EQ(log.Calls().back().message, MIM_DATA) << "the Note On came out last";
    ASSERT_EQ(messages.size(), test.received.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
      // Each message must be the first `received` bytes of what was sent, in the same order.
      EXPECT_EQ(messages[i], Bytes(sent[i].begin(), sent[i].begin() + test.received[i])) << i;
    }
    EXPECT_EQ(endings, test.endings);
    EXPECT_EQ(platform::testing::DroppedSysexMessages(in), test.lost);
    EXPECT_EQ(ReportedDrops(log), test.lost);
    // The buffers are local to the case, so reset hands them back before they are unprepared and
    // the port is closed.
    ASSERT_EQ(midiInReset(in), MMSYSERR_NOERROR);
    for (auto& buffer : buffers) midiInUnprepareHeader(in, &buffer->header, sizeof(MIDIHDR));
    ASSERT_EQ(midiInClose(in), MMSYSERR_NOERROR);
  }
}

// Reset discards what is held: nothing of it comes out later, not even after a new start.
TEST_F(MidiIoTest, ResetDiscardsWhatIsHeldForBuffers) {
  const HMIDIIN in = OpenIn();
  QueueBuffer(in, 200);
  ASSERT_EQ(midiInStart(in), MMSYSERR_NOERROR);
  // 1000 bytes into one 200-byte buffer: when the reset comes, 800 bytes and the Note On are being
  // held.
  ASSERT_TRUE(driver_->InjectSysex("In A", SysexOf(1000)));
  ASSERT_TRUE(driver_->InjectShort("In A", 0x403C90));
  ASSERT_TRUE(driver_->WaitIdle("In A"));
  ASSERT_EQ(Long().size(), 1u);
  ASSERT_EQ(midiInReset(in), MMSYSERR_NOERROR);
  // Clearing the log drops the returns that reset made, so only what comes after it is counted.
  in_.Clear();
  // Eight buffers, 1600 bytes, would have had room for the 800 held bytes if reset had kept them.
  for (int i = 0; i < 8; ++i) QueueBuffer(in, 200);
  ASSERT_EQ(midiInStart(in), MMSYSERR_NOERROR);
  ASSERT_TRUE(driver_->InjectShort("In A", 0x403D90));
  ASSERT_TRUE(driver_->WaitIdle("In A"));
  ASSERT_TRUE(in_.WaitFor(1));
  // Extra time for anything still held to show up after the new Note On.
  std::this_thread::sleep_for(20ms);
  const std::vector<LoggedCall> calls = in_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].message, MIM_DATA);
  // 0x403D90 was injected after the reset; the earlier 0x403C90 must not appear.
  EXPECT_EQ(calls[0].param1, 0x403D90u);
  CloseIn(in);
}

TEST_F(MidiIoTest, AMessageCutOffByAnotherStatusComesBackAsLongError) {
  struct Step {
    bool isShort;
    Bytes bytes;  // a short message's packed bytes are bytes[0..2]
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::pair<UINT, Bytes>> expected;  // the long-message callbacks
  };
  // In "note on", a short message ends the sysex as an error with the bytes so far. In "new
  // message", a second F0 does the same and starts its own message. In "status inside", 0x80 ends
  // it, and the 3 and F7 after it belong to no sysex. In "real time", 0xFE leaves the message
  // whole.
  const std::vector<Case> cases{
      {"note on",
       {{false, {0xF0, 1, 2}}, {true, {0x90, 60, 100}}},
       {{MIM_LONGERROR, {0xF0, 1, 2}}}},
      {"new message",
       {{false, {0xF0, 1}}, {false, {0xF0, 2, 0xF7}}},
       {{MIM_LONGERROR, {0xF0, 1}}, {MIM_LONGDATA, {0xF0, 2, 0xF7}}}},
      {"status inside", {{false, {0xF0, 1, 2, 0x80, 3, 0xF7}}}, {{MIM_LONGERROR, {0xF0, 1, 2}}}},
      {"real time",
       {{false, {0xF0, 1}}, {true, {0xFE}}, {false, {2, 0xF7}}},
       {{MIM_LONGDATA, {0xF0, 1, 2, 0xF7}}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    CallbackLog log;
    HMIDIIN in = nullptr;
    ASSERT_EQ(midiInOpen(&in, 1, CallbackLog::Function(), log.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    std::vector<std::unique_ptr<Buffer>> buffers;
    for (int i = 0; i < 4; ++i) {
      buffers.push_back(std::make_unique<Buffer>(64));
      midiInPrepareHeader(in, &buffers.back()->header, sizeof(MIDIHDR));
      ASSERT_EQ(midiInAddBuffer(in, &buffers.back()->header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(midiInStart(in), MMSYSERR_NOERROR);
    for (const Step& step : test.steps) {
      if (step.isShort) {
        // Packed with the first byte lowest: {0x90, 60, 100} becomes 0x643C90.
        DWORD packed = 0;
        for (std::size_t i = 0; i < step.bytes.size(); ++i)
          packed |= DWORD{step.bytes[i]} << (8 * i);
        ASSERT_TRUE(driver_->InjectShort("In B", packed));
      } else {
        ASSERT_TRUE(driver_->InjectSysex("In B", step.bytes));
      }
    }
    ASSERT_TRUE(driver_->WaitIdle("In B"));
    std::vector<std::pair<UINT, Bytes>> got;
    for (const LoggedCall& call : log.Calls()) {
      if (call.message == MIM_LONGDATA || call.message == MIM_LONGERROR) {
        got.emplace_back(call.message, BytesOf(call));
      }
    }
    EXPECT_EQ(got, test.expected);
    ASSERT_EQ(midiInReset(in), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInClose(in), MMSYSERR_NOERROR);
  }
}

TEST_F(MidiIoTest, ResetReturnsEveryBufferBeforeReturningAndCloseWaitsForIt) {
  const HMIDIIN in = OpenIn();
  Buffer& first = QueueBuffer(in, 200);
  QueueBuffer(in, 200);
  QueueBuffer(in, 200);
  ASSERT_EQ(midiInStart(in), MMSYSERR_NOERROR);
  // Three bytes and no F7: they sit in the first buffer, and nothing is returned yet.
  ASSERT_TRUE(driver_->InjectSysex("In A", Bytes{0xF0, 0x43, 0x10}));  // not ended yet
  ASSERT_TRUE(driver_->WaitIdle("In A"));
  EXPECT_TRUE(Long().empty());
  // A queued buffer cannot be unprepared or queued again, and the port cannot close while it is
  // queued.
  EXPECT_EQ(midiInUnprepareHeader(in, &first.header, sizeof(MIDIHDR)), MIDIERR_STILLPLAYING);
  EXPECT_EQ(midiInAddBuffer(in, &first.header, sizeof(MIDIHDR)), MIDIERR_STILLPLAYING);
  EXPECT_EQ(midiInClose(in), MIDIERR_STILLPLAYING);

  ASSERT_EQ(midiInReset(in), MMSYSERR_NOERROR);
  const std::vector<LoggedCall> returned = Long();  // no waiting: all came back already
  ASSERT_EQ(returned.size(), 3u);
  // The first buffer comes back with the three bytes it had; the two never written come back
  // empty.
  const std::vector<std::size_t> sizes{3, 0, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(returned[i].message, MIM_LONGDATA);
    EXPECT_EQ(returned[i].param1, reinterpret_cast<DWORD_PTR>(&buffers_[i]->header));
    // Reset hands the buffers back itself, on the calling thread.
    EXPECT_EQ(returned[i].thread, std::this_thread::get_id());
    EXPECT_EQ(buffers_[i]->header.dwBytesRecorded, sizes[i]);
    EXPECT_EQ(buffers_[i]->header.dwFlags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
  }
  EXPECT_EQ(first.Recorded(), (Bytes{0xF0, 0x43, 0x10}));

  // Input stays stopped until started again.
  ASSERT_TRUE(driver_->InjectShort("In A", 0x90));
  ASSERT_TRUE(driver_->WaitIdle("In A"));
  EXPECT_TRUE(in_.Calls(MIM_DATA).empty());
  ASSERT_EQ(midiInStart(in), MMSYSERR_NOERROR);
  ASSERT_TRUE(driver_->InjectShort("In A", 0x91));
  ASSERT_TRUE(driver_->WaitIdle("In A"));
  ASSERT_EQ(in_.Calls(MIM_DATA).size(), 1u);
  EXPECT_EQ(in_.Calls(MIM_DATA)[0].param1, 0x91u);

  CloseIn(in);
  const std::size_t calls = in_.Count();
  EXPECT_EQ(in_.Calls().back().message, MIM_CLOSE);
  EXPECT_EQ(midiInStart(in), MMSYSERR_INVALHANDLE) << "a closed handle is stale";
  EXPECT_EQ(midiInAddBuffer(in, &first.header, sizeof(MIDIHDR)), MMSYSERR_INVALHANDLE);
  // The calls on the stale handle produce no callback.
  EXPECT_EQ(in_.Count(), calls);
}

TEST_F(MidiIoTest, HeadersMustBeWholeAndPrepared) {
  const HMIDIIN in = OpenIn();
  const HMIDIOUT out = OpenOut();
  Buffer& buffer = NewBuffer(16);
  MIDIHDR& header = buffer.header;
  // A header size of zero, or one byte short of MIDIHDR, is refused by every call that takes a
  // header.
  for (const UINT size : {0u, UINT{sizeof(MIDIHDR) - 1}}) {
    EXPECT_EQ(midiInPrepareHeader(in, &header, size), MMSYSERR_INVALPARAM);
    EXPECT_EQ(midiInAddBuffer(in, &header, size), MMSYSERR_INVALPARAM);
    EXPECT_EQ(midiInUnprepareHeader(in, &header, size), MMSYSERR_INVALPARAM);
    EXPECT_EQ(midiOutPrepareHeader(out, &header, size), MMSYSERR_INVALPARAM);
    EXPECT_EQ(midiOutLongMsg(out, &header, size), MMSYSERR_INVALPARAM);
  }
  EXPECT_EQ(midiInPrepareHeader(in, nullptr, sizeof(MIDIHDR)), MMSYSERR_INVALPARAM);
  // Queuing or sending an unprepared header fails, and its flags stay at zero.
  EXPECT_EQ(midiInAddBuffer(in, &header, sizeof(MIDIHDR)), MIDIERR_UNPREPARED);
  EXPECT_EQ(midiOutLongMsg(out, &header, sizeof(MIDIHDR)), MIDIERR_UNPREPARED);
  EXPECT_EQ(header.dwFlags, 0u);
  ASSERT_EQ(midiInPrepareHeader(in, &header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
  // Preparing sets only MHDR_PREPARED, and unpreparing clears it again.
  EXPECT_EQ(header.dwFlags, MHDR_PREPARED);
  ASSERT_EQ(midiInUnprepareHeader(in, &header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(header.dwFlags, 0u);
  EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
  EXPECT_EQ(midiInClose(in), MMSYSERR_NOERROR);
}

TEST_F(MidiIoTest, ShortMessagesGoOutWithAsManyBytesAsTheirStatusCallsFor) {
  const HMIDIOUT out = OpenOut(1);
  // Each pair is a packed message and the number of bytes that go out, by the MIDI rule for its
  // status byte. Most channel messages take 3, C0 and D0 take 2, F1, F2 and F3 take 2, 3 and 2,
  // and F6 and the real-time bytes take 1. The 0x7F in the top byte shows that bytes past that
  // length are cut off.
  const std::vector<std::pair<DWORD, std::size_t>> cases{
      {0x7F3C90, 3}, {0x7F3C80, 3}, {0x7F01B0, 3}, {0x7F05C0, 2}, {0x7F40D3, 2},
      {0x7F7FE0, 3}, {0x7F05F1, 2}, {0x7F10F2, 3}, {0x7F03F3, 2}, {0x7F7FF6, 1},
      {0x7F7FF8, 1}, {0x7F7FFE, 1}, {0x7F7FFF, 1}};
  for (const auto& [packed, length] : cases) {
    ASSERT_EQ(midiOutShortMsg(out, packed), MMSYSERR_NOERROR) << std::hex << packed;
  }
  // Refused: F0 and F7, which belong to system exclusive, and 0x40 and 0, whose low byte is a data
  // byte rather than a status.
  for (const DWORD refused : {0x7F7FF0u, 0x7F7FF7u, 0x7F3C40u, 0u}) {
    EXPECT_EQ(midiOutShortMsg(out, refused), MMSYSERR_INVALPARAM) << std::hex << refused;
  }
  // Refused messages send nothing, so exactly the 13 accepted ones arrive, in order.
  ASSERT_TRUE(driver_->WaitSent("Out B", cases.size()));
  const std::vector<platform::VirtualSentMessage> sent = driver_->Sent("Out B");
  ASSERT_EQ(sent.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto [packed, length] = cases[i];
    const Bytes all{static_cast<BYTE>(packed), static_cast<BYTE>(packed >> 8),
                    static_cast<BYTE>(packed >> 16)};
    EXPECT_EQ(sent[i].bytes, Bytes(all.begin(), all.begin() + static_cast<long>(length)));
    EXPECT_FALSE(sent[i].isLong);
  }
  EXPECT_TRUE(driver_->Sent("Out A").empty());
  EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
}

TEST_F(MidiIoTest, TheMapperOpensTheFirstOutput) {
  const HMIDIOUT out = OpenOut(MIDI_MAPPER);
  // B0 is a three-byte status, so the message goes out with its unset top byte as 0.
  ASSERT_EQ(midiOutShortMsg(out, 0x40B0), MMSYSERR_NOERROR);
  ASSERT_TRUE(driver_->WaitSent("Out A", 1));
  EXPECT_EQ(driver_->Sent("Out A"),
            (std::vector<platform::VirtualSentMessage>{{{0xB0, 0x40, 0}, false}}));
  EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
}

TEST_F(MidiIoTest, LongMessagesAreReportedDoneFromAnotherThreadAndHoldTheClose) {
  const HMIDIOUT out = OpenOut();
  ASSERT_TRUE(out_.WaitFor(1));
  EXPECT_EQ(out_.Calls()[0].message, MOM_OPEN);
  Buffer& first = NewBuffer(300);
  Buffer& second = NewBuffer(4);
  const Bytes message = SysexOf(300);
  std::copy(message.begin(), message.end(), first.data.begin());
  for (Buffer* buffer : {&first, &second}) {
    ASSERT_EQ(midiOutPrepareHeader(out, &buffer->header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
  }
  // With nothing holding it, the device takes the message, and MOM_DONE comes from another thread,
  // not this one.
  ASSERT_EQ(midiOutLongMsg(out, &first.header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
  ASSERT_TRUE(out_.WaitFor(2));
  const LoggedCall done = out_.Calls()[1];
  EXPECT_EQ(done.message, MOM_DONE);
  EXPECT_EQ(done.param1, reinterpret_cast<DWORD_PTR>(&first.header));
  EXPECT_NE(done.thread, std::this_thread::get_id());
  EXPECT_EQ(first.header.dwFlags, MHDR_PREPARED | MHDR_DONE);
  EXPECT_EQ(driver_->Sent("Out A"), (std::vector<platform::VirtualSentMessage>{{message, true}}));

  // A device that is slow to take it: the message stays pending until reset withdraws it.
  driver_->HoldLongMessages("Out A", true);
  ASSERT_EQ(midiOutLongMsg(out, &second.header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
  // Held, the header stays queued, so sending it again, unpreparing it and closing the output all
  // fail.
  EXPECT_EQ(second.header.dwFlags, MHDR_PREPARED | MHDR_INQUEUE);
  EXPECT_EQ(midiOutLongMsg(out, &second.header, sizeof(MIDIHDR)), MIDIERR_STILLPLAYING);
  EXPECT_EQ(midiOutUnprepareHeader(out, &second.header, sizeof(MIDIHDR)), MIDIERR_STILLPLAYING);
  EXPECT_EQ(midiOutClose(out), MIDIERR_STILLPLAYING);
  // Reset withdraws the held message and reports it done on this thread before it returns, so the
  // log already holds three calls.
  ASSERT_EQ(midiOutReset(out), MMSYSERR_NOERROR);
  const std::vector<LoggedCall> calls = out_.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].message, MOM_DONE);
  EXPECT_EQ(calls[2].param1, reinterpret_cast<DWORD_PTR>(&second.header));
  EXPECT_EQ(calls[2].thread, std::this_thread::get_id());
  EXPECT_EQ(second.header.dwFlags, MHDR_PREPARED | MHDR_DONE);
  EXPECT_EQ(driver_->SentCount("Out A"), 1u) << "withdrawn, never taken";

  ASSERT_EQ(midiOutUnprepareHeader(out, &second.header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
  EXPECT_EQ(out_.Calls().back().message, MOM_CLOSE);
}

// A reset while long messages wait on a slow device: each is reported done exactly once, in
// order, on the resetting thread; what was sent behind them is withdrawn with them, and the
// worker takes none of it afterwards.
TEST_F(MidiIoTest, ResetWithLongMessagesQueuedWithdrawsThemAndWhatFollowsThemOnce) {
  const HMIDIOUT out = OpenOut();
  ASSERT_TRUE(out_.WaitFor(1));  // MOM_OPEN
  Buffer& first = NewBuffer(4);
  Buffer& second = NewBuffer(6);
  for (Buffer* buffer : {&first, &second}) {
    ASSERT_EQ(midiOutPrepareHeader(out, &buffer->header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
  }
  // This Note On is taken before the hold. Apart from the later F8, it is the only message
  // expected to go out.
  ASSERT_EQ(midiOutShortMsg(out, 0x403C90), MMSYSERR_NOERROR);
  ASSERT_TRUE(driver_->WaitSent("Out A", 1));
  driver_->HoldLongMessages("Out A", true);
  // Behind the held long message come a short, a second long and another short.
  ASSERT_EQ(midiOutLongMsg(out, &first.header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(midiOutShortMsg(out, 0x403E90), MMSYSERR_NOERROR);
  ASSERT_EQ(midiOutLongMsg(out, &second.header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(midiOutShortMsg(out, 0x404090), MMSYSERR_NOERROR);

  // Both longs are reported done in the order they were sent, and the two shorts queued behind the
  // first long are withdrawn with them.
  ASSERT_EQ(midiOutReset(out), MMSYSERR_NOERROR);
  const std::vector<LoggedCall> done = out_.Calls(MOM_DONE);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].param1, reinterpret_cast<DWORD_PTR>(&first.header));
  EXPECT_EQ(done[1].param1, reinterpret_cast<DWORD_PTR>(&second.header));
  for (const LoggedCall& call : done) EXPECT_EQ(call.thread, std::this_thread::get_id());
  for (Buffer* buffer : {&first, &second}) {
    EXPECT_EQ(buffer->header.dwFlags, MHDR_PREPARED | MHDR_DONE);
    ASSERT_EQ(midiOutUnprepareHeader(out, &buffer->header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
  }

  // Released, the device would take anything still queued; nothing is.
  driver_->HoldLongMessages("Out A", false);
  // After the release, the F8 sent now must be the second message to arrive. An earlier message
  // still queued would have come first.
  ASSERT_EQ(midiOutShortMsg(out, 0xF8), MMSYSERR_NOERROR);
  ASSERT_TRUE(driver_->WaitSent("Out A", 2));
  ASSERT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
  EXPECT_EQ(driver_->Sent("Out A"), (std::vector<platform::VirtualSentMessage>{
                                        {{0x90, 0x3C, 0x40}, false}, {{0xF8}, false}}));
  EXPECT_EQ(out_.Calls(MOM_DONE).size(), 2u);
}

// Short messages still on their way when the program resets or closes (the releases of held
// notes) go out first: once either call returns, the device has them all.
TEST_F(MidiIoTest, ResetAndCloseLetTheShortMessagesJustSentGoOutFirst) {
  constexpr std::size_t kMessages = 500;
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "reset");
    // Clears what the previous round sent to Out A.
    driver_->ClearSent("Out A");
    const HMIDIOUT out = OpenOut();
    for (std::size_t i = 0; i < kMessages; ++i) {
      // Note Offs with key i % 128 and velocity 0: message 200 packs as 0x4880 and goes out as 80
      // 48 00.
      ASSERT_EQ(midiOutShortMsg(out, static_cast<DWORD>(0x0080 | (i & 0x7F) << 8)),
                MMSYSERR_NOERROR);
    }
    if (!close) {
      ASSERT_EQ(midiOutReset(out), MMSYSERR_NOERROR);
      // Read at once, with no wait: all 500 are out by the time reset returns.
      EXPECT_EQ(driver_->SentCount("Out A"), kMessages);
    }
    // In the close round no reset comes first, and the count is read once the close has returned.
    ASSERT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
    const std::vector<platform::VirtualSentMessage> sent = driver_->Sent("Out A");
    ASSERT_EQ(sent.size(), kMessages);
    for (std::size_t i = 0; i < kMessages; ++i) {
      ASSERT_EQ(sent[i].bytes, (Bytes{0x80, static_cast<BYTE>(i & 0x7F), 0})) << i;
    }
  }
}

// Reset keeps the output's worker out while it withdraws what is queued: however the two meet,
// every long message sent is reported done exactly once, before the reset returns, and what
// the device took went out whole.
TEST_F(MidiIoTest, ResetWhileTheWorkerTakesReportsEachLongMessageDoneExactlyOnce) {
  constexpr std::size_t kBuffers = 8;
  constexpr int kCycles = 300;
  // Output returns come only as MOM_DONE.
  BufferReturns<kBuffers> returns(MOM_DONE);
  HMIDIOUT out = nullptr;
  ASSERT_EQ(midiOutOpen(&out, 0, returns.Callback(), returns.Instance(), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  for (std::size_t i = 0; i < kBuffers; ++i) {
    // Sizes run from 64 to 71, so a long message's length tells which buffer it came from. dwUser
    // holds the same index for the callback.
    Buffer& buffer = NewBuffer(64 + i);
    const Bytes message = SysexOf(64 + i);
    std::copy(message.begin(), message.end(), buffer.data.begin());
    buffer.header.dwUser = i;
    ASSERT_EQ(midiOutPrepareHeader(out, &buffer.header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
  }
  int sent = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    for (auto& buffer : buffers_) {
      // Each cycle sends all eight longs, each followed by a short, and then resets. `sent` counts
      // only the longs.
      ASSERT_EQ(midiOutLongMsg(out, &buffer->header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
      ASSERT_EQ(midiOutShortMsg(out, 0x403C90), MMSYSERR_NOERROR);
      ++sent;
    }
    if (cycle % 2 == 1) std::this_thread::yield();  // now and then the worker gets ahead
    ASSERT_EQ(midiOutReset(out), MMSYSERR_NOERROR);
    // By the time reset returns, every long sent so far has been reported done, whether the worker
    // took it or reset withdrew it.
    ASSERT_EQ(returns.total.load(), sent) << "cycle " << cycle;
    for (auto& buffer : buffers_) {
      // All eight are done and none is queued, so the next cycle can send them again.
      ASSERT_EQ(platform::HeaderFlags(buffer->header), MHDR_PREPARED | MHDR_DONE);
    }
  }
  // Each buffer came back once per cycle, 300 times in all.
  for (std::size_t i = 0; i < kBuffers; ++i) EXPECT_EQ(returns.perBuffer[i].load(), kCycles) << i;
  EXPECT_FALSE(returns.stillQueued.load());
  for (auto& buffer : buffers_) {
    EXPECT_EQ(midiOutUnprepareHeader(out, &buffer->header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
  for (const platform::VirtualSentMessage& message : driver_->Sent("Out A")) {
    if (!message.isLong) {
      EXPECT_EQ(message.bytes, (Bytes{0x90, 0x3C, 0x40}));
      continue;
    }
    // A long's length minus 64 names its buffer, and the message must be that buffer's whole
    // message. One cut short or mixed with another fails here.
    const std::size_t index = message.bytes.size() - 64;
    ASSERT_LT(index, kBuffers);
    EXPECT_EQ(message.bytes, SysexOf(64 + index));
  }
}

TEST_F(MidiIoTest, ARemovedDeviceFailsEveryCallButThoseThatLetItClose) {
  const HMIDIIN in = OpenIn();
  const HMIDIOUT out = OpenOut();
  Buffer& queued = QueueBuffer(in, 64);
  Buffer& unprepared = NewBuffer(64);
  Buffer& outgoing = NewBuffer(8);
  ASSERT_EQ(midiOutPrepareHeader(out, &outgoing.header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);

  // Both devices go away while open: the input has a queued buffer and the output a prepared
  // header.
  ASSERT_TRUE(driver_->RemoveInput("In A"));
  ASSERT_TRUE(driver_->RemoveOutput("Out A"));
  EXPECT_FALSE(driver_->RemoveInput("In A"));
  // Only In B and Out B are left to count.
  EXPECT_EQ(midiInGetNumDevs(), 1u);
  EXPECT_EQ(midiOutGetNumDevs(), 1u);
  EXPECT_FALSE(driver_->InjectShort("In A", 0x90));

  // Calls that would use the device fail with MMSYSERR_NODRIVER and send nothing.
  EXPECT_EQ(midiInStart(in), MMSYSERR_NODRIVER);
  EXPECT_EQ(midiInPrepareHeader(in, &unprepared.header, sizeof(MIDIHDR)), MMSYSERR_NODRIVER);
  EXPECT_EQ(midiOutShortMsg(out, 0x403C90), MMSYSERR_NODRIVER);
  EXPECT_EQ(midiOutLongMsg(out, &outgoing.header, sizeof(MIDIHDR)), MMSYSERR_NODRIVER);
  EXPECT_TRUE(driver_->Sent("Out A").empty());

  // Reset, unprepare and close still succeed, so a component can close the usual way. Reset
  // returns the queued buffer, which cannot be queued again but can be unprepared.
  EXPECT_EQ(midiInReset(in), MMSYSERR_NOERROR);
  EXPECT_EQ(midiInAddBuffer(in, &queued.header, sizeof(MIDIHDR)), MMSYSERR_NODRIVER);
  EXPECT_EQ(midiInUnprepareHeader(in, &queued.header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(midiInClose(in), MMSYSERR_NOERROR);
  EXPECT_EQ(midiOutReset(out), MMSYSERR_NOERROR);
  EXPECT_EQ(midiOutUnprepareHeader(out, &outgoing.header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
  const std::size_t calls = in_.Count();

  // Back again under the same name, it opens anew; the old handle's callback hears nothing.
  driver_->AddInput("In A");
  // Added back after In B, In A is now device 1, the index opened below.
  ASSERT_EQ(midiInGetNumDevs(), 2u);
  CallbackLog fresh;
  HMIDIIN again = nullptr;
  ASSERT_EQ(midiInOpen(&again, 1, CallbackLog::Function(), fresh.Instance(), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  ASSERT_EQ(midiInStart(again), MMSYSERR_NOERROR);
  ASSERT_TRUE(driver_->InjectShort("In A", 0x90));
  ASSERT_TRUE(driver_->WaitIdle("In A"));
  EXPECT_EQ(fresh.Calls(MIM_DATA).size(), 1u);
  // The old handle's log stays as it was at close.
  EXPECT_EQ(in_.Count(), calls);
  EXPECT_EQ(midiInClose(again), MMSYSERR_NOERROR);
}

// The injecting side waits while the rings are full, so a burst far larger than the rings
// arrives whole and in order.
TEST_F(MidiIoTest, ABurstLargerThanTheInjectionRingArrivesWholeAndInOrder) {
  struct Order {
    std::size_t received = 0;  // written by the driver thread only
    bool inOrder = true;
    static void Callback(HDRVR, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
      auto& order = *reinterpret_cast<Order*>(instance);
      if (message != MIM_DATA) return;
      // The sequence wraps every 16384 messages. Its low seven bits go in the first data byte and
      // the next seven in the second, so message 200 is 0x014890.
      const std::size_t expected = order.received++ & 0x3FFF;
      order.inOrder =
          order.inOrder && param1 == (0x90 | (expected & 0x7F) << 8 | (expected >> 7) << 16);
    }
  } order;
  HMIDIIN in = nullptr;
  ASSERT_EQ(midiInOpen(&in, 0, reinterpret_cast<DWORD_PTR>(&Order::Callback),
                       reinterpret_cast<DWORD_PTR>(&order), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  ASSERT_EQ(midiInStart(in), MMSYSERR_NOERROR);
  // 150000 messages is far more than the rings hold, so each InjectShort must wait for room rather
  // than fail.
  constexpr std::size_t kBurst = 150000;
  for (std::size_t i = 0; i < kBurst; ++i) {
    const std::size_t sequence = i & 0x3FFF;
    ASSERT_TRUE(driver_->InjectShort(
        "In A", static_cast<DWORD>(0x90 | (sequence & 0x7F) << 8 | (sequence >> 7) << 16)));
  }
  // `received` and `inOrder` are read on this thread only after WaitIdle, which gets up to 60 s,
  // has returned.
  ASSERT_TRUE(driver_->WaitIdle("In A", 60s));
  EXPECT_EQ(order.received, kBurst);
  EXPECT_TRUE(order.inOrder);
  EXPECT_EQ(midiInClose(in), MMSYSERR_NOERROR);
}

// Reset keeps the driver thread out while it hands buffers back itself: however the two meet,
// every buffer added comes back exactly once, before the reset returns.
TEST_F(MidiIoTest, ResetWhileInputFlowsReturnsEachBufferExactlyOnce) {
  constexpr std::size_t kBuffers = 8;
  // Input buffers come back as MIM_LONGDATA or, for a cut-off message, MIM_LONGERROR, and both are
  // counted.
  BufferReturns<kBuffers> returns(MIM_LONGDATA, MIM_LONGERROR);
  HMIDIIN in = nullptr;
  ASSERT_EQ(midiInOpen(&in, 0, returns.Callback(), returns.Instance(), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  for (std::size_t i = 0; i < kBuffers; ++i) {
    Buffer& buffer = NewBuffer(32);
    buffer.header.dwUser = i;
    ASSERT_EQ(midiInPrepareHeader(in, &buffer.header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
  }

  std::atomic<bool> stop{false};
  std::thread injector([&] {
    const Bytes message = SysexOf(40);  // two buffers' worth
    while (!stop.load()) {
      // Each round sends a 40-byte message that needs two 32-byte buffers, a Note On, and ten
      // bytes that the next round's F0 cuts off as an error.
      driver_->InjectSysex("In A", message);
      driver_->InjectShort("In A", 0x403C90);
      driver_->InjectSysex("In A", Bytes(message.begin(), message.begin() + 10));  // cut off
    }
  });
  int added = 0;
  for (int cycle = 0; cycle < 300; ++cycle) {
    for (auto& buffer : buffers_) {
      // All eight are added again each cycle, which succeeds only if the previous reset returned
      // each of them.
      ASSERT_EQ(midiInAddBuffer(in, &buffer->header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
      ++added;
    }
    ASSERT_EQ(midiInStart(in), MMSYSERR_NOERROR);
    const int before = returns.total.load();
    // Waits up to 2 ms for a first return, so the reset can land before, during or after the
    // driver thread fills buffers.
    const auto until = std::chrono::steady_clock::now() + 2ms;
    while (returns.total.load() == before && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    ASSERT_EQ(midiInReset(in), MMSYSERR_NOERROR);
    // Every buffer added so far has come back by the time reset returns.
    ASSERT_EQ(returns.total.load(), added) << "cycle " << cycle;
  }
  stop = true;
  injector.join();
  for (std::size_t i = 0; i < kBuffers; ++i) EXPECT_EQ(returns.perBuffer[i].load(), 300) << i;
  EXPECT_FALSE(returns.stillQueued.load());
  // All eight buffers are back, so CloseIn can unprepare them.
  CloseIn(in);
}

// Each operation, told to fail, returns the code it was given and leaves everything as it was.
TEST_F(MidiIoTest, EveryInjectedFailureReturnsItsCodeAndChangesNothing) {
  struct Rig {
    HMIDIIN in = nullptr;
    HMIDIOUT out = nullptr;
    // Rig owns its buffers outside buffers_, so CloseIn does not unprepare them.
    Buffer inBuffer{64};
    Buffer outBuffer{8};
  };
  struct Case {
    MidiOp op;
    std::function<MMRESULT(Rig&)> call;
    std::function<void(Rig&)> unchanged;
  };
  const auto size = UINT{sizeof(MIDIHDR)};
  const std::vector<Case> cases{
      {MidiOp::Caps,
       [](Rig&) {
         MIDIINCAPSA caps{};
         return midiInGetDevCapsA(0, &caps, sizeof caps);
       },
       [](Rig&) {}},
      {MidiOp::Open,
       [this](Rig&) {
         // The handle starts non-null, so the check below shows that a failed open leaves it
         // untouched.
         HMIDIIN handle = reinterpret_cast<HMIDIIN>(0x1);
         const MMRESULT result =
             midiInOpen(&handle, 0, CallbackLog::Function(), in_.Instance(), CALLBACK_FUNCTION);
         EXPECT_EQ(handle, reinterpret_cast<HMIDIIN>(0x1));
         return result;
       },
       [](Rig&) {}},
      {MidiOp::Prepare,
       [&](Rig& rig) { return midiInPrepareHeader(rig.in, &rig.inBuffer.header, size); },
       [](Rig& rig) { EXPECT_EQ(rig.inBuffer.header.dwFlags, 0u); }},
      {MidiOp::AddBuffer,
       [&](Rig& rig) {
         midiInPrepareHeader(rig.in, &rig.inBuffer.header, size);
         return midiInAddBuffer(rig.in, &rig.inBuffer.header, size);
       },
       [&](Rig& rig) {
         // Prepared but never queued, so the close succeeds. rig.in is cleared so that the cleanup
         // does not close it a second time.
         EXPECT_EQ(rig.inBuffer.header.dwFlags, MHDR_PREPARED);
         EXPECT_EQ(midiInClose(rig.in), MMSYSERR_NOERROR) << "nothing was queued";
         rig.in = nullptr;
       }},
      {MidiOp::Start, [](Rig& rig) { return midiInStart(rig.in); },
       [this](Rig&) {
         // Input never started, so a message injected now reaches no callback.
         ASSERT_TRUE(driver_->InjectShort("In A", 0x90));
         ASSERT_TRUE(driver_->WaitIdle("In A"));
         EXPECT_TRUE(in_.Calls(MIM_DATA).empty());
       }},
      {MidiOp::Reset,
       [&](Rig& rig) {
         midiInPrepareHeader(rig.in, &rig.inBuffer.header, size);
         midiInAddBuffer(rig.in, &rig.inBuffer.header, size);
         return midiInReset(rig.in);
       },
       [&](Rig& rig) {
         // The failed reset returned nothing: the buffer is still queued, and no long callback
         // came.
         EXPECT_EQ(rig.inBuffer.header.dwFlags, MHDR_PREPARED | MHDR_INQUEUE);
         EXPECT_TRUE(Long().empty());
       }},
      {MidiOp::Unprepare,
       [&](Rig& rig) {
         midiInPrepareHeader(rig.in, &rig.inBuffer.header, size);
         return midiInUnprepareHeader(rig.in, &rig.inBuffer.header, size);
       },
       [](Rig& rig) { EXPECT_EQ(rig.inBuffer.header.dwFlags, MHDR_PREPARED); }},
      {MidiOp::Close, [](Rig& rig) { return midiInClose(rig.in); },
       [](Rig& rig) { EXPECT_EQ(midiInStart(rig.in), MMSYSERR_NOERROR) << "still open"; }},
  };
  // The output's side of the same operations.
  const std::vector<Case> outputCases{
      {MidiOp::Caps,
       [](Rig&) {
         MIDIOUTCAPSA caps{};
         return midiOutGetDevCapsA(0, &caps, sizeof caps);
       },
       [](Rig&) {}},
      {MidiOp::Open,
       [this](Rig&) {
         HMIDIOUT handle = nullptr;
         const MMRESULT result =
             midiOutOpen(&handle, 0, CallbackLog::Function(), out_.Instance(), CALLBACK_FUNCTION);
         // This handle starts null, and a failed open must leave it null.
         EXPECT_EQ(handle, nullptr);
         return result;
       },
       [](Rig&) {}},
      {MidiOp::Prepare,
       [&](Rig& rig) { return midiOutPrepareHeader(rig.out, &rig.outBuffer.header, size); },
       [](Rig& rig) { EXPECT_EQ(rig.outBuffer.header.dwFlags, 0u); }},
      {MidiOp::ShortMsg, [](Rig& rig) { return midiOutShortMsg(rig.out, 0x403C90); },
       [this](Rig& rig) { ExpectNothingSentBefore(rig.out); }},
      {MidiOp::LongMsg,
       [&](Rig& rig) {
         midiOutPrepareHeader(rig.out, &rig.outBuffer.header, size);
         return midiOutLongMsg(rig.out, &rig.outBuffer.header, size);
       },
       [this](Rig& rig) {
         EXPECT_EQ(rig.outBuffer.header.dwFlags, MHDR_PREPARED);
         ExpectNothingSentBefore(rig.out);
       }},
      {MidiOp::Reset,
       [&](Rig& rig) {
         // The held long message stays queued, so only the reset could return it.
         driver_->HoldLongMessages("Out A", true);
         midiOutPrepareHeader(rig.out, &rig.outBuffer.header, size);
         midiOutLongMsg(rig.out, &rig.outBuffer.header, size);
         return midiOutReset(rig.out);
       },
       [this](Rig& rig) {
         // The failed reset left the message queued, so the output cannot close yet. Releasing the
         // hold lets the device take it and report it done.
         EXPECT_EQ(rig.outBuffer.header.dwFlags, MHDR_PREPARED | MHDR_INQUEUE);
         EXPECT_EQ(midiOutClose(rig.out), MIDIERR_STILLPLAYING);
         driver_->HoldLongMessages("Out A", false);
         EXPECT_TRUE(out_.WaitFor(2));  // MOM_OPEN, then the message's MOM_DONE
       }},
      {MidiOp::Unprepare,
       [&](Rig& rig) {
         midiOutPrepareHeader(rig.out, &rig.outBuffer.header, size);
         return midiOutUnprepareHeader(rig.out, &rig.outBuffer.header, size);
       },
       [](Rig& rig) { EXPECT_EQ(rig.outBuffer.header.dwFlags, MHDR_PREPARED); }},
      {MidiOp::Close, [](Rig& rig) { return midiOutClose(rig.out); },
       [](Rig& rig) {
         EXPECT_EQ(midiOutShortMsg(rig.out, 0xF8), MMSYSERR_NOERROR) << "still open";
       }},
  };

  MMRESULT code = 100;  // a different code each time, so that none is taken for another
  for (const bool input : {true, false}) {
    for (const Case& test : input ? cases : outputCases) {
      SCOPED_TRACE(testing::Message()
                   << (input ? "input " : "output ") << static_cast<int>(test.op));
      Rig rig;
      // Caps and Open take a device index, not a handle, so nothing is opened for them.
      if (test.op != MidiOp::Open && test.op != MidiOp::Caps) {
        rig.in = OpenIn();
        rig.out = OpenOut();
      }
      ++code;
      faults_->FailNext(test.op, code, input ? "In B" : "Out B");  // another device: no effect
      // Armed for device 0, which every call in the cases uses.
      faults_->FailNext(test.op, code, input ? "In A" : "Out A");
      // The call must return exactly the code armed for it.
      EXPECT_EQ(test.call(rig), code);
      test.unchanged(rig);
      // One-shot: the named device's failure is used up, the other device's is still armed.
      faults_->ClearFailures();
      // Cleanup closes whatever the case left open; for the output, it resets and unprepares the
      // header before closing.
      if (rig.in) CloseIn(rig.in);
      if (rig.out) {
        midiOutReset(rig.out);
        midiOutUnprepareHeader(rig.out, &rig.outBuffer.header, size);
        EXPECT_EQ(midiOutClose(rig.out), MMSYSERR_NOERROR);
      }
      // The logs are cleared so the next case sees only its own calls.
      in_.Clear();
      out_.Clear();
    }
  }

  // FailAlways keeps failing until cleared; FailNext once.
  faults_->FailAlways(MidiOp::Caps, MMSYSERR_NOTENABLED);
  MIDIINCAPSA caps{};
  // Armed with no device name, the failure also hits In B's caps, and keeps hitting.
  EXPECT_EQ(midiInGetDevCapsA(1, &caps, sizeof caps), MMSYSERR_NOTENABLED);
  EXPECT_EQ(midiInGetDevCapsA(1, &caps, sizeof caps), MMSYSERR_NOTENABLED);
  faults_->ClearFailures();
  faults_->FailNext(MidiOp::Caps, MMSYSERR_NOTENABLED);
  EXPECT_EQ(midiInGetDevCapsA(1, &caps, sizeof caps), MMSYSERR_NOTENABLED);
  // FailNext hits only the next call.
  EXPECT_EQ(midiInGetDevCapsA(1, &caps, sizeof caps), MMSYSERR_NOERROR);
}

// The service's steps ask the faulty driver made last; one that goes away takes its faults out
// only if they are still the ones in, and the service never asks a driver that is gone.
TEST_F(MidiIoTest, TheServiceAsksOnlyTheLiveFaultyDriverMadeLast) {
  auto newer = std::make_shared<faults::FaultyMidiDriver>(driver_);
  newer->FailAlways(MidiOp::Caps, MMSYSERR_NOTENABLED);
  platform::SetMidiDriver(newer);
  faults_.reset();  // the older one goes away while the newer one is in
  MIDIINCAPSA caps{};
  // Caps goes through the newer driver and fails with its armed code, even though the older one
  // has been destroyed.
  EXPECT_EQ(midiInGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOTENABLED);
  // Back on the plain virtual driver, the newer faulty driver is destroyed while it is not in use.
  // Caps then succeeds and reports In A's name.
  platform::SetMidiDriver(driver_);
  newer.reset();
  EXPECT_EQ(midiInGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_STREQ(caps.szPname, "In A");
}

}  // namespace
