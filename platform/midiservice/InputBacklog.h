#pragma once
// What an open input holds back while it waits for long-message buffers: short messages and
// runs of system exclusive bytes, in arrival order, each with its arrival time. A message that
// arrives behind held bytes is held too, so that nothing overtakes what came before it.
//
// Used by one thread at a time: the driver thread that delivers the input, or the main thread
// in a reset while that thread is kept out. All memory is allocated at construction; nothing
// here takes a lock or allocates afterwards.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/midiservice/driver/MidiTypes.h"

namespace platform {

class InputBacklog {
 public:
  enum class Kind : std::uint8_t {
    Short,  // `value` is a packed short message
    Sysex,  // `value` is the number of bytes of this run still held in the byte ring
    Cut,    // the system exclusive message in progress lost its rest here
  };
  struct Record {
    DWORD time;  // arrival, milliseconds since input started
    DWORD value;
    Kind kind;
  };

  // Main thread, before the input opens. Both capacities are rounded up to powers of two.
  InputBacklog(std::size_t byteCapacity, std::size_t recordCapacity);

  bool Empty() const noexcept { return recordTail_ == recordHead_; }

  // False, holding nothing, when no record is free but the one kept for a cut.
  bool PushShort(DWORD packed, DWORD time) noexcept;
  // Holds as many of the `count` bytes as there is room for and returns how many. Bytes that
  // arrive in the same millisecond as the run held last join that run.
  std::size_t PushSysex(const BYTE* data, std::size_t count, DWORD time) noexcept;
  // Marks the message in progress as cut off. Always fits unless the last record held is a
  // cut itself: every other push leaves one record free for it.
  void PushCut(DWORD time) noexcept;

  // The oldest record; only when not empty.
  const Record& Front() const noexcept { return records_[recordHead_ & recordMask_]; }
  // The next byte of the oldest record, a Sysex run.
  BYTE FrontByte() const noexcept { return bytes_[byteHead_ & byteMask_]; }
  // Drops the oldest record's next byte, and the record with its last byte.
  void ConsumeByte() noexcept;
  // Drops the oldest record, a Short or a Cut.
  void Pop() noexcept { ++recordHead_; }
  void Clear() noexcept;

  std::size_t ByteCapacity() const noexcept { return byteMask_ + 1; }

 private:
  std::size_t FreeRecords() const noexcept { return recordMask_ + 1 - (recordTail_ - recordHead_); }
  std::size_t FreeBytes() const noexcept { return byteMask_ + 1 - (byteTail_ - byteHead_); }
  Record& Back() noexcept { return records_[(recordTail_ - 1) & recordMask_]; }
  void Push(const Record& record) noexcept { records_[recordTail_++ & recordMask_] = record; }

  const std::size_t byteMask_;
  const std::size_t recordMask_;
  const std::unique_ptr<BYTE[]> bytes_;
  const std::unique_ptr<Record[]> records_;
  std::size_t byteHead_ = 0;
  std::size_t byteTail_ = 0;
  std::size_t recordHead_ = 0;
  std::size_t recordTail_ = 0;
};

}  // namespace platform
