/*
 * Holds input in two power-of-two rings, one of bytes for sysex runs and one of records in arrival
 * order. Each ring uses free-running head and tail counters that are masked on every access, so
 * its fill is tail minus head. Every push except a cut refuses the last free record, which keeps
 * room for a cut.
 */
#include "platform/midiservice/InputBacklog.h"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

// For example, 1000 gives 1024, and 0 gives 1.
std::size_t PowerOfTwoAtLeast(std::size_t n) {
  std::size_t capacity = 1;
  while (capacity < n) capacity <<= 1;
  return capacity;
}

// One record stays free for a cut, which must never fail.
constexpr std::size_t kCutReserve = 1;

}  // namespace

// At least two records, so one can be pushed besides the one reserved for a cut.
InputBacklog::InputBacklog(std::size_t byteCapacity, std::size_t recordCapacity)
    : byteMask_(PowerOfTwoAtLeast(byteCapacity) - 1),
      recordMask_(PowerOfTwoAtLeast(std::max<std::size_t>(recordCapacity, 2)) - 1),
      bytes_(std::make_unique_for_overwrite<BYTE[]>(byteMask_ + 1)),
      records_(std::make_unique_for_overwrite<Record[]>(recordMask_ + 1)) {}

bool InputBacklog::PushShort(DWORD packed, DWORD time) noexcept {
  if (FreeRecords() <= kCutReserve) return false;
  Push({time, packed, Kind::Short});
  return true;
}

std::size_t InputBacklog::PushSysex(const BYTE* data, std::size_t count, DWORD time) noexcept {
  const std::size_t n = std::min(count, FreeBytes());
  if (n == 0) return 0;
  // Joining an existing run adds no record, so it may go ahead even when only the reserve is free.
  const bool joins = !Empty() && Back().kind == Kind::Sysex && Back().time == time;
  if (!joins && FreeRecords() <= kCutReserve) return 0;
  // The ring may wrap inside the run: copy in up to two parts.
  const std::size_t at = byteTail_ & byteMask_;
  // With 8 bytes, at 6 and n 5, two bytes go to slots 6 and 7 and three go to slots 0 to 2.
  const std::size_t first = std::min(n, byteMask_ + 1 - at);
  std::memcpy(bytes_.get() + at, data, first);
  std::memcpy(bytes_.get(), data + first, n - first);
  byteTail_ += n;
  if (joins) {
    Back().value += static_cast<DWORD>(n);
  } else {
    Push({time, static_cast<DWORD>(n), Kind::Sysex});
  }
  return n;
}

void InputBacklog::PushCut(DWORD time) noexcept {
  if (FreeRecords() == 0) return;  // cannot happen while the reserve rule holds
  Push({time, 0, Kind::Cut});
}

void InputBacklog::ConsumeByte() noexcept {
  ++byteHead_;
  Record& front = records_[recordHead_ & recordMask_];
  // Only valid when the front record is a Sysex run; its record is dropped when its count reaches
  // zero.
  if (--front.value == 0) ++recordHead_;
}

void InputBacklog::Clear() noexcept {
  byteHead_ = byteTail_;
  recordHead_ = recordTail_;
}

}  // namespace platform
