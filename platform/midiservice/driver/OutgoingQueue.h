#pragma once
// The queue between the main thread, which sends, and the MIDI system's thread, which writes
// the messages out: one producer, one consumer, no lock, no allocation after construction.
// Each record is one whole message (a short message or a long message with its header), kept
// in one piece so that the consumer can hand it on whole.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/midiservice/driver/MidiTypes.h"

namespace platform {

class OutgoingQueue {
 public:
  struct Record {
    const BYTE* data = nullptr;
    std::uint32_t count = 0;
    MIDIHDR* header = nullptr;  // set for a long message
  };

  // Main thread. `capacityBytes` is rounded down to a multiple of the record alignment.
  explicit OutgoingQueue(std::size_t capacityBytes)
      : capacity_(capacityBytes / kAlign * kAlign), bytes_(new BYTE[capacity_]) {}

  // The largest message that an empty queue always takes: half the capacity leaves room for
  // the record in one piece wherever the free space starts.
  std::size_t MaxMessage() const { return capacity_ / 2 - sizeof(Slot); }

  // Producer thread. Appends one message; false when there is no room for it now.
  bool Push(const BYTE* data, std::uint32_t count, MIDIHDR* header) noexcept {
    if (count > MaxMessage()) return false;
    const std::uint64_t write = write_.load(std::memory_order_relaxed);
    const std::uint64_t read = read_.load(std::memory_order_acquire);
    const std::size_t offset = static_cast<std::size_t>(write % capacity_);
    const std::size_t size = RecordSize(count);
    const std::size_t tail = capacity_ - offset;
    const std::size_t needed = size <= tail ? size : tail + size;
    if (capacity_ - (write - read) < needed) return false;
    std::uint64_t at = write;
    if (size > tail) {  // skip the end: the record starts again at the front
      StoreSlot(offset, {kWrap, nullptr});
      at += tail;
    }
    const std::size_t start = static_cast<std::size_t>(at % capacity_);
    StoreSlot(start, {count, header});
    if (count > 0) std::memcpy(&bytes_[start + sizeof(Slot)], data, count);
    write_.store(at + size, std::memory_order_release);
    return true;
  }

  // Consumer thread. The oldest message, left in the queue; false when the queue is empty.
  bool Front(Record& out) noexcept {
    std::uint64_t read = read_.load(std::memory_order_relaxed);
    const std::uint64_t write = write_.load(std::memory_order_acquire);
    if (read == write) return false;
    Slot slot = LoadSlot(static_cast<std::size_t>(read % capacity_));
    if (slot.count == kWrap) {
      read += capacity_ - read % capacity_;
      read_.store(read, std::memory_order_release);
      slot = LoadSlot(0);
    }
    const std::size_t offset = static_cast<std::size_t>(read % capacity_);
    out = {&bytes_[offset + sizeof(Slot)], slot.count, slot.header};
    return true;
  }

  // Producer thread. True once the consumer has taken everything pushed so far.
  bool Drained() const noexcept {
    return read_.load(std::memory_order_acquire) == write_.load(std::memory_order_relaxed);
  }

  // Consumer thread. Drops the message that Front returned.
  void Pop() noexcept {
    const std::uint64_t read = read_.load(std::memory_order_relaxed);
    const Slot slot = LoadSlot(static_cast<std::size_t>(read % capacity_));
    read_.store(read + RecordSize(slot.count), std::memory_order_release);
  }

 private:
  struct Slot {
    std::uint32_t count;
    MIDIHDR* header;
  };
  static constexpr std::size_t kAlign = alignof(std::max_align_t) > 16 ? alignof(std::max_align_t)
                                                                       : 16;
  static_assert(sizeof(Slot) <= kAlign, "a wrap marker must fit where any record could start");
  static constexpr std::uint32_t kWrap = 0xFFFFFFFFu;

  static std::size_t RecordSize(std::size_t count) {
    return (sizeof(Slot) + count + kAlign - 1) / kAlign * kAlign;
  }
  void StoreSlot(std::size_t offset, const Slot& slot) noexcept {
    std::memcpy(&bytes_[offset], &slot, sizeof slot);
  }
  Slot LoadSlot(std::size_t offset) const noexcept {
    Slot slot;
    std::memcpy(&slot, &bytes_[offset], sizeof slot);
    return slot;
  }

  const std::size_t capacity_;
  const std::unique_ptr<BYTE[]> bytes_;
  // Positions grow without wrapping; each is written by one side only.
  alignas(64) std::atomic<std::uint64_t> write_{0};
  alignas(64) std::atomic<std::uint64_t> read_{0};
};

}  // namespace platform
