#pragma once
// The messages of one direct route on their way into the output's port buffers. A period's
// buffer holds only so much (on jackd2 about 32 KiB in all), and a system exclusive message
// may be longer, so the route does not write a message whole: a message goes out at once,
// at the frame it arrived at, while nothing waits before it and the buffer has room; else it
// waits here and goes out in the next periods, in order. System exclusive data goes out in
// pieces, each one event as large as the period's buffer allows, and whatever arrives behind
// it waits until it is out, so nothing overtakes it. Only when the receiver's buffers cannot
// keep up for long does this run full: what does not fit is dropped and reported once per
// message, with its size.
//
// JACK's process thread alone, inside the callback, but for the marked calls. No allocation
// after construction, no lock.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/midiservice/driver/DirectRoute.h"
#include "platform/midiservice/driver/MidiTypes.h"

namespace platform {

// One period's port buffer of the output that a route writes into.
class PeriodWriter {
 public:
  // The largest event that the buffer still takes; 0 when it is full.
  virtual std::size_t Room() noexcept = 0;
  // Room for one event of `count` bytes (at most Room()) at frame `time`, or later when
  // something was written later in the period already; null when the buffer refuses.
  virtual BYTE* Reserve(std::uint32_t time, std::size_t count) noexcept = 0;

 protected:
  ~PeriodWriter() = default;
};

class RoutedStream {
 public:
  // What waits at most: two of the longest messages that the service holds for an input,
  // one going out and one behind it, and the short messages that arrive meanwhile.
  static constexpr std::size_t kBytes = 128 * 1024;
  static constexpr std::size_t kMessages = 4096;

  // Main thread.
  RoutedStream();

  // Main thread, while the process thread is out of the route: a route begins with `filter`,
  // and nothing of the one before waits any longer.
  void Begin(RouteFilter* filter) noexcept;
  // Any thread. True while nothing waits for a later period.
  bool Idle() const noexcept { return idle_.load(std::memory_order_acquire); }

  // One message as the byte parser hands it on, arrived at frame `time` of this period. Returns
  // what the filter made of it to go out (now or after what waits), 0 when it dropped it.
  DWORD Short(DWORD packed, std::uint32_t time, PeriodWriter& out) noexcept;
  void Sysex(const BYTE* data, std::size_t count, std::uint32_t time, PeriodWriter& out) noexcept;
  // The period's last call: what waits goes out as far as the buffer takes it, the system
  // exclusive message still arriving included.
  void EndPeriod(PeriodWriter& out) noexcept;

 private:
  // A message, or the part of a system exclusive message, that waits. A system exclusive
  // entry's bytes are the next `length` bytes of `bytes_`; it is `open` while more of the
  // message may join it. An entry goes once all of it is out, an open one too.
  struct Waiting {
    std::uint64_t period;
    std::uint32_t time;
    std::uint32_t length;
    DWORD packed;  // a short message; 0 for system exclusive data
    bool open;
  };

  // Writes what waits, oldest first, while the buffer takes it; an open system exclusive
  // message goes out only when `withOpen` (at the period's end: it waits for more till then).
  void Flush(PeriodWriter& out, bool withOpen) noexcept;
  // Writes `count` bytes of system exclusive data from the front of `bytes_` as one event.
  bool WriteBytes(PeriodWriter& out, std::uint32_t time, std::size_t count) noexcept;
  bool WriteShort(PeriodWriter& out, std::uint32_t time, DWORD packed) noexcept;
  // Appends a short message behind what waits; false when there is no room.
  bool QueueShort(DWORD packed, std::uint32_t time) noexcept;
  // Appends system exclusive bytes to the open message behind what waits.
  bool QueueSysex(const BYTE* data, std::size_t count, std::uint32_t time) noexcept;
  // The message in progress ends here (its F7, or a status that cuts it off); what of it
  // did not fit is reported.
  void EndSysex() noexcept;
  // The open entry takes no more bytes: what arrives next goes behind it.
  void CloseOpen() noexcept;
  Waiting& Front() noexcept { return waiting_[waitingRead_ % kMessages]; }
  bool Empty() const noexcept { return waitingRead_ == waitingWrite_; }
  void Pop() noexcept;
  void NoteIdle() noexcept { idle_.store(Empty(), std::memory_order_release); }

  RouteFilter* filter_ = nullptr;
  std::unique_ptr<BYTE[]> bytes_;
  std::unique_ptr<Waiting[]> waiting_;
  // Free-running positions; the process thread's alone (the main thread's Begin excepted).
  std::uint64_t bytesRead_ = 0, bytesWrite_ = 0;
  std::uint64_t waitingRead_ = 0, waitingWrite_ = 0;
  std::uint64_t period_ = 0;
  // The system exclusive message in progress: one began since the route did; the entry that
  // its next bytes join, when there is one; and how much of it did not fit. Once a byte of a
  // message is dropped, so is the rest of it, so that no message goes out with a gap inside.
  bool inSysex_ = false;
  bool hasOpen_ = false;
  std::uint64_t openAt_ = 0;
  std::size_t dropped_ = 0;
  // Set by the process thread after each call, read by the main thread to let a route end
  // once what waits has gone out.
  std::atomic<bool> idle_{true};
};

}  // namespace platform
