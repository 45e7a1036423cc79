#include "platform/NotificationQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace platform {

// Main thread (first use).
NotificationQueue::NotificationQueue(std::size_t capacity)
    : mask_(capacity - 1), slots_(new Slot[capacity]), fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (fd_ < 0) throw std::runtime_error("eventfd failed");
  for (std::size_t i = 0; i < capacity; ++i) slots_[i].sequence.store(i, std::memory_order_relaxed);
}

NotificationQueue::~NotificationQueue() {
  close(fd_);
}

// A slot whose sequence equals the position is free for that position's producer; one whose
// sequence is position + 1 holds a message for that position's consumer.
bool NotificationQueue::TryPush(const PostedMessage& message) noexcept {
  std::size_t pos = pushPos_.load(std::memory_order_relaxed);
  for (;;) {
    Slot& slot = slots_[pos & mask_];
    const std::size_t sequence = slot.sequence.load(std::memory_order_acquire);
    const auto diff = static_cast<std::intptr_t>(sequence) - static_cast<std::intptr_t>(pos);
    if (diff == 0) {
      if (pushPos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        slot.message = message;
        slot.sequence.store(pos + 1, std::memory_order_release);
        return true;
      }
    } else if (diff < 0) {
      return false;  // the slot still holds the message from one lap ago: full
    } else {
      pos = pushPos_.load(std::memory_order_relaxed);
    }
  }
}

bool NotificationQueue::TryPop(PostedMessage& message) noexcept {
  const std::size_t pos = popPos_.load(std::memory_order_relaxed);
  Slot& slot = slots_[pos & mask_];
  if (slot.sequence.load(std::memory_order_acquire) != pos + 1) return false;
  message = slot.message;
  popPos_.store(pos + 1, std::memory_order_relaxed);
  slot.sequence.store(pos + mask_ + 1, std::memory_order_release);
  return true;
}

// Both sides exchange the same flag, so their exchanges are totally ordered: either the pump's
// ClearWake comes later and, by acquiring the producer's release, sees its message, or the
// producer's comes later, reads false, and writes the fd.
void NotificationQueue::Wake() noexcept {
  if (!wakePending_.exchange(true, std::memory_order_acq_rel)) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
  }
}

void NotificationQueue::ClearWake() noexcept {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t read_bytes = read(fd_, &count, sizeof count);
  wakePending_.exchange(false, std::memory_order_acq_rel);
}

}  // namespace platform
