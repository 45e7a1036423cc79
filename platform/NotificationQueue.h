#pragma once
// The queue behind PostMessageA: a bounded multi-producer queue whose slots carry sequence
// numbers, so that posting takes no lock and allocates nothing, plus an eventfd that wakes the
// thread that pumps it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/Types.h"

namespace platform {

struct PostedMessage {
  std::uint64_t window;  // the window's id; it is looked up only when the message is delivered
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

class NotificationQueue {
 public:
  // `capacity` must be a power of two.
  explicit NotificationQueue(std::size_t capacity);
  ~NotificationQueue();
  NotificationQueue(const NotificationQueue&) = delete;
  NotificationQueue& operator=(const NotificationQueue&) = delete;

  // Any thread. False when the queue is full.
  bool TryPush(const PostedMessage& message) noexcept;
  // The pumping thread only. False when nothing is waiting.
  bool TryPop(PostedMessage& message) noexcept;

  // Any thread. Makes the eventfd readable unless a wake-up is already pending.
  void Wake() noexcept;
  // The pumping thread, before it drains the queue: consumes the pending wake-up, so that a
  // message pushed from here on wakes the fd again.
  void ClearWake() noexcept;
  int Fd() const noexcept { return fd_; }

 private:
  struct Slot {
    std::atomic<std::size_t> sequence;
    PostedMessage message;
  };

  const std::size_t mask_;
  std::unique_ptr<Slot[]> slots_;
  alignas(64) std::atomic<std::size_t> pushPos_{0};
  alignas(64) std::atomic<std::size_t> popPos_{0};
  alignas(64) std::atomic<bool> wakePending_{false};
  int fd_;
};

}  // namespace platform
