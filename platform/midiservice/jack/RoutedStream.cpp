#include "platform/midiservice/jack/RoutedStream.h"

#include <algorithm>
#include <cstring>

#include "platform/midiservice/driver/MidiMessage.h"

namespace platform {

RoutedStream::RoutedStream()
    : bytes_(std::make_unique<BYTE[]>(kBytes)), waiting_(std::make_unique<Waiting[]>(kMessages)) {}

void RoutedStream::Begin(RouteFilter* filter) noexcept {
  filter_ = filter;
  bytesRead_ = bytesWrite_ = 0;
  waitingRead_ = waitingWrite_ = 0;
  inSysex_ = false;
  hasOpen_ = false;
  dropped_ = 0;
  idle_.store(true, std::memory_order_release);
}

DWORD RoutedStream::Short(DWORD packed, std::uint32_t time, PeriodWriter& out) noexcept {
  // A status that cuts off a system exclusive message: what came of it goes out as it is, as
  // it reaches the program.
  if (inSysex_ && EndsSysex(static_cast<BYTE>(packed))) EndSysex();
  const DWORD routed = filter_->Filter(packed);
  if (routed == 0) return 0;
  // A real-time message inside a system exclusive one goes between two of its pieces.
  CloseOpen();
  Flush(out, false);
  if (!(Empty() && WriteShort(out, time, routed)) && !QueueShort(routed, time)) {
    filter_->Dropped(UnpackShortMessage(routed).length);
  }
  NoteIdle();
  return routed;
}

void RoutedStream::Sysex(const BYTE* data, std::size_t count, std::uint32_t time,
                         PeriodWriter& out) noexcept {
  if (count == 0) return;
  if (data[0] == kSysexStart) {
    if (inSysex_) EndSysex();  // the new message cuts off the old
    inSysex_ = true;
  }
  if (!inSysex_) return;  // the rest of a message begun before the route
  if (dropped_ > 0 || !QueueSysex(data, count, time)) dropped_ += count;
  if (data[count - 1] == kSysexEnd) EndSysex();
  Flush(out, false);
  NoteIdle();
}

void RoutedStream::EndPeriod(PeriodWriter& out) noexcept {
  Flush(out, true);
  ++period_;
  NoteIdle();
}

void RoutedStream::Flush(PeriodWriter& out, bool withOpen) noexcept {
  while (!Empty()) {
    Waiting& next = Front();
    // What waited since an earlier period goes out as early in this one as JACK allows.
    const std::uint32_t time = next.period == period_ ? next.time : 0;
    if (next.packed != 0) {
      if (!WriteShort(out, time, next.packed)) return;
      Pop();
      continue;
    }
    if (next.open && !withOpen) return;  // more of it may come in this period
    if (next.length > 0) {
      const std::size_t piece = std::min<std::size_t>(out.Room(), next.length);
      if (piece == 0 || !WriteBytes(out, time, piece)) return;
      next.length -= static_cast<std::uint32_t>(piece);
      if (next.length > 0) return;  // the buffer is full: the rest goes in the next period
    }
    // All of it is out: what comes of the message next waits in an entry of its own.
    if (next.open) hasOpen_ = false;
    Pop();
  }
}

bool RoutedStream::WriteShort(PeriodWriter& out, std::uint32_t time, DWORD packed) noexcept {
  const ShortMessageBytes message = UnpackShortMessage(packed);
  if (out.Room() < message.length) return false;
  BYTE* event = out.Reserve(time, message.length);
  if (event == nullptr) return false;
  std::memcpy(event, message.bytes, message.length);
  filter_->Sent(packed);
  return true;
}

bool RoutedStream::WriteBytes(PeriodWriter& out, std::uint32_t time, std::size_t count) noexcept {
  BYTE* event = out.Reserve(time, count);
  if (event == nullptr) return false;
  const std::size_t at = static_cast<std::size_t>(bytesRead_ % kBytes);
  const std::size_t first = std::min(count, kBytes - at);
  std::memcpy(event, bytes_.get() + at, first);
  std::memcpy(event + first, bytes_.get(), count - first);
  bytesRead_ += count;
  return true;
}

bool RoutedStream::QueueShort(DWORD packed, std::uint32_t time) noexcept {
  if (waitingWrite_ - waitingRead_ == kMessages) return false;
  waiting_[waitingWrite_++ % kMessages] = {period_, time, 0, packed, false};
  return true;
}

bool RoutedStream::QueueSysex(const BYTE* data, std::size_t count, std::uint32_t time) noexcept {
  if (kBytes - (bytesWrite_ - bytesRead_) < count) return false;
  if (!hasOpen_) {
    if (waitingWrite_ - waitingRead_ == kMessages) return false;
    openAt_ = waitingWrite_++;
    waiting_[openAt_ % kMessages] = {period_, time, 0, 0, true};
    hasOpen_ = true;
  }
  const std::size_t at = static_cast<std::size_t>(bytesWrite_ % kBytes);
  const std::size_t first = std::min(count, kBytes - at);
  std::memcpy(bytes_.get() + at, data, first);
  std::memcpy(bytes_.get(), data + first, count - first);
  bytesWrite_ += count;
  waiting_[openAt_ % kMessages].length += static_cast<std::uint32_t>(count);
  return true;
}

void RoutedStream::CloseOpen() noexcept {
  if (hasOpen_) waiting_[openAt_ % kMessages].open = false;
  hasOpen_ = false;
}

void RoutedStream::EndSysex() noexcept {
  CloseOpen();
  inSysex_ = false;
  if (dropped_ > 0) filter_->Dropped(dropped_);
  dropped_ = 0;
}

void RoutedStream::Pop() noexcept {
  ++waitingRead_;
}

}  // namespace platform
