// The JACK direct route's state under any sequence of events: the byte parser, the route's
// stream into the output's period buffers (with buffers of any room, full ones included), the
// route filter and the output's held-note record, through tweaks, the device going and coming
// back, and the close. A receiver at the far end checks that:
// - every event that comes out is well formed: a whole short message, a real-time byte, or a
//   piece of a system exclusive message (F0 only first, F7 only last, data bytes between);
// - what comes out of a route is exactly what the route took in, in order, system exclusive
//   pieces included, once the route has let it all go (unless it reported a loss);
// - at each close, the releases are Note Offs for notes the receiver holds and pedal releases
//   for channels it holds down, nothing else, and afterwards nothing sounds.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FuzzInput.h"
#include "midi/MidiOut.h"
#include "midi/RouteFilter.h"
#include "platform/midiservice/jack/MidiByteParser.h"
#include "platform/midiservice/jack/RoutedStream.h"

namespace {

using Bytes = std::vector<BYTE>;

// Written out here on purpose rather than shared: the oracle must not inherit the code's own
// tables.
unsigned DataBytesOf(BYTE status) {
  if (status == 0xF1 || status == 0xF3) return 1;
  if (status == 0xF2) return 2;
  if (status >= 0xF0) return 0;
  const unsigned kind = status & 0xF0u;
  return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

void Check(bool holds) {
  if (!holds) std::abort();
}

// The software at the far end: reads each event as it arrives and keeps what sounds.
class Receiver {
 public:
  void Take(const Bytes& event) {
    Check(!event.empty());
    stream.insert(stream.end(), event.begin(), event.end());
    const BYTE first = event.front();
    if (first < 0x80 || first == 0xF0 || (first == 0xF7 && inSysex_)) {
      TakeSysexPiece(event);
      return;
    }
    Check(first != 0xF7);
    Check(event.size() == 1 + DataBytesOf(first));
    for (std::size_t i = 1; i < event.size(); ++i) Check(event[i] < 0x80);
    if (first < 0xF8) inSysex_ = false;  // any other status cuts a message off
    Sound(event);
  }

  // Whether any note or pedal sounds.
  bool Silent() const {
    for (const auto& channel : on_) {
      for (const bool note : channel) {
        if (note) return false;
      }
    }
    for (const bool pedal : pedal_) {
      if (pedal) return false;
    }
    return true;
  }
  bool Holds(BYTE channel, BYTE note) const { return on_[channel][note]; }
  bool PedalDown(BYTE channel) const { return pedal_[channel]; }

  Bytes stream;  // every byte that came, for the route's own check

 private:
  void TakeSysexPiece(const Bytes& piece) {
    // A piece after the first goes on with data bytes, or is the end alone; the first begins
    // with F0.
    Check(piece.front() == 0xF0 || inSysex_);
    Check(piece.front() != 0xF7 || piece.size() == 1);
    for (std::size_t i = 1; i < piece.size(); ++i) {
      Check(piece[i] < 0x80 || (piece[i] == 0xF7 && i + 1 == piece.size()));
    }
    inSysex_ = piece.back() != 0xF7;
  }

  void Sound(const Bytes& message) {
    const BYTE kind = message[0] & 0xF0;
    const BYTE channel = message[0] & 0x0F;
    if (kind == 0x90 && message[2] > 0) on_[channel][message[1]] = true;
    if (kind == 0x80 || (kind == 0x90 && message[2] == 0)) on_[channel][message[1]] = false;
    if (kind == 0xB0 && message[1] == 64) pedal_[channel] = message[2] >= 64;
  }

  bool inSysex_ = false;
  bool on_[16][128] = {};
  bool pedal_[16] = {};
};

// One period's buffer of the output: `room` bytes, each event costing its bytes and a header
// of 8, as JACK's do. What is written reaches the receiver.
class OutputPeriod final : public platform::PeriodWriter {
 public:
  explicit OutputPeriod(Receiver& receiver) : receiver_(receiver) {}
  std::size_t Room() noexcept override { return left_ > kHeader ? left_ - kHeader : 0; }
  // Later in the period than what was written already, as JACK's buffers keep time order.
  BYTE* Reserve(std::uint32_t time, std::size_t count) noexcept override {
    Check(count > 0 && count <= Room());
    last_ = std::max(time, last_);
    left_ -= kHeader + count;
    written_.emplace_back(count);
    return written_.back().data();
  }
  // The period ends: its events reach the receiver, and the next one has `room` bytes.
  void Next(std::size_t room) {
    for (const Bytes& event : written_) receiver_.Take(event);
    written_.clear();
    left_ = room;
    last_ = 0;
  }

 private:
  static constexpr std::size_t kHeader = 8;
  Receiver& receiver_;
  std::vector<Bytes> written_;
  std::size_t left_ = 32768;
  std::uint32_t last_ = 0;
};

// What the route takes in, as the JACK input hands it on: each message the parser finds goes
// into the stream, and what the stream is to send is noted for the check.
class Route final : public platform::InputSink, public platform::RouteFilter {
 public:
  Route(TRouteFilter& filter, OutputPeriod& out) : filter_(filter), out_(out) { Begin(); }

  void Begin() {
    stream_.Begin(this);
    parser_ = std::make_unique<platform::MidiByteParser>(*this);
    expected.clear();
    inSysex_ = false;
    dropped = false;
  }
  void Feed(const Bytes& event, std::uint32_t time) {
    time_ = time;
    parser_->Feed(event.data(), event.size());
  }
  void EndPeriod() { stream_.EndPeriod(out_); }
  bool Idle() const { return stream_.Idle(); }

  // InputSink: what the parser finds.
  void ShortMessage(DWORD packed) noexcept override {
    if (static_cast<BYTE>(packed) < 0xF8) inSysex_ = false;
    stream_.Short(packed, time_, out_);
  }
  void SysexBytes(const BYTE* data, std::size_t count) noexcept override {
    if (data[0] == 0xF0) inSysex_ = true;
    // The rest of a message begun before the route is no part of it.
    if (inSysex_) expected.insert(expected.end(), data, data + count);
    if (data[count - 1] == 0xF7) inSysex_ = false;
    stream_.Sysex(data, count, time_, out_);
  }
  void Lost(std::size_t) noexcept override {}
  void DeliverPending() noexcept override {}

  // RouteFilter: the program's own, watched.
  DWORD Filter(DWORD packed) noexcept override {
    const DWORD routed = filter_.Filter(packed);
    if (routed != 0) {
      const BYTE status = static_cast<BYTE>(routed);
      expected.push_back(status);
      for (unsigned i = 1; i <= DataBytesOf(status); ++i) expected.push_back(routed >> (8 * i));
    }
    return routed;
  }
  void Sent(DWORD packed) noexcept override { filter_.Sent(packed); }
  void Failed(MMRESULT error) noexcept override { filter_.Failed(error); }
  void Dropped(std::size_t bytes) noexcept override {
    dropped = true;
    filter_.Dropped(bytes);
  }

  Bytes expected;  // what the route is to send, in order
  bool dropped = false;

 private:
  TRouteFilter& filter_;
  OutputPeriod& out_;
  platform::RoutedStream stream_;
  std::unique_ptr<platform::MidiByteParser> parser_;
  std::uint32_t time_ = 0;
  bool inSysex_ = false;
};

class Session {
 public:
  Session() : out_(receiver_), route_(filter_, out_) { filter_.SetHeldNotes(&held_); }

  void Feed(const Bytes& event, std::uint32_t time) { route_.Feed(event, time); }
  void EndPeriod(std::size_t nextRoom) {
    route_.EndPeriod();
    out_.Next(nextRoom);
  }
  void SetTweak(int tweak) { filter_.SetTweak(tweak); }

  // The pair closes (the device went, or the program ends): the route lets what it holds go
  // out, as ending it waits for, then the output releases what is held, as it does at its
  // close, and the receiver is left silent. `comesBack`: the pair opens again.
  void Close(bool comesBack) {
    for (int period = 0; period < 64 && !route_.Idle(); ++period) EndPeriod(32768);
    Check(route_.Idle());
    EndPeriod(32768);
    if (!route_.dropped) Check(Sent() == route_.expected);
    Release();
    Check(receiver_.Silent());
    received_ = receiver_.stream.size();
    if (comesBack) {
      filter_.SetHeldNotes(&held_);
      route_.Begin();
    }
  }

 private:
  // What the receiver got since the route began.
  Bytes Sent() const {
    return Bytes(receiver_.stream.begin() + static_cast<long>(received_), receiver_.stream.end());
  }

  // The releases, as the output sends them at its close: a Note Off of velocity 64 for each
  // note it holds, a pedal release for each channel whose pedal it holds down.
  void Release() {
    for (BYTE channel = 0; channel < THeldNotes::kChannels; ++channel) {
      for (BYTE note = 0; note < THeldNotes::kNotes; ++note) {
        const bool held = held_.IsHeld(channel, note);
        Check(held == receiver_.Holds(channel, note));
        if (held) receiver_.Take({static_cast<BYTE>(0x80 | channel), note, 64});
      }
      const bool sustained = held_.IsSustained(channel);
      Check(sustained == receiver_.PedalDown(channel));
      if (sustained) receiver_.Take({static_cast<BYTE>(0xB0 | channel), 64, 0});
    }
    held_.Clear();
  }

  Receiver receiver_;
  OutputPeriod out_;
  THeldNotes held_;
  TRouteFilter filter_;
  Route route_;
  std::size_t received_ = 0;
};

// A system exclusive message of `length` bytes in all, its data from `seed`.
Bytes SysexMessage(std::size_t length, BYTE seed) {
  Bytes bytes(length < 2 ? 2 : length);
  bytes.front() = 0xF0;
  for (std::size_t i = 1; i + 1 < bytes.size(); ++i) bytes[i] = (seed + i) & 0x7F;
  bytes.back() = 0xF7;
  return bytes;
}

constexpr std::size_t kRooms[] = {0, 1, 4, 11, 64, 300, 4096, 32768};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  Session session;
  std::uint32_t time = 0;
  while (!input.Empty()) {
    const BYTE op = input.Byte();
    time = (time + (op >> 4)) % 256;
    switch (op % 8) {
      case 0:
      case 1: {  // raw bytes as one event: running status, cut messages, real time anywhere
        const std::string_view raw = input.Bytes(input.Byte() % 48 + 1);
        session.Feed(Bytes(raw.begin(), raw.end()), time);
        break;
      }
      case 2: {  // a note, its release as a Note On of velocity 0 or a Note Off, the pedal
        const BYTE channel = input.Byte() % 3;
        const BYTE kinds[] = {0x90, 0x90, 0x80, 0xB0};
        const BYTE kind = kinds[input.Byte() % 4];
        const BYTE first = kind == 0xB0 ? 64 : input.Byte() % 128;
        session.Feed(
            {static_cast<BYTE>(kind | channel), first, static_cast<BYTE>(input.Byte() % 128)},
            time);
        break;
      }
      case 3: {  // a long message split anywhere, periods and real time between its pieces
        const Bytes message = SysexMessage(std::size_t{input.Byte()} * 160 + input.Byte(), op);
        const std::size_t piece = std::size_t{input.Byte()} * 8 + 1;
        for (std::size_t at = 0; at < message.size(); at += piece) {
          const auto end =
              message.begin() + static_cast<long>(std::min(message.size(), at + piece));
          session.Feed(Bytes(message.begin() + static_cast<long>(at), end), time);
          const BYTE between = input.Byte();
          if (between % 5 == 0) session.EndPeriod(kRooms[between / 5 % 8]);
          if (between % 7 == 1) session.Feed({static_cast<BYTE>(0xF8 + between / 7 % 8)}, time);
        }
        break;
      }
      case 4:
        session.EndPeriod(kRooms[input.Byte() % 8]);
        break;
      case 5:
        session.SetTweak(input.Byte() % 40);
        break;
      case 6:  // the device goes and comes back
        session.Close(true);
        break;
      default:
        session.EndPeriod(32768);
        break;
    }
  }
  session.Close(false);
  return 0;
}
