#pragma once
// A fixed-capacity queue between one producer thread and one consumer thread: no lock, no
// allocation after construction. Each side may hand its role to another thread only through
// a synchronising hand-off (the other thread must see everything the side did before).
#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>

namespace platform {

template <typename T>
class SpscQueue {
  static_assert(std::is_trivially_copyable_v<T>, "only plain records cross threads");

 public:
  // Any thread, before the queue is shared. The capacity is rounded up to a power of two.
  explicit SpscQueue(std::size_t capacity)
      : capacity_(RoundUp(capacity)), mask_(capacity_ - 1), items_(new T[capacity_]) {}
  SpscQueue(const SpscQueue&) = delete;
  SpscQueue& operator=(const SpscQueue&) = delete;

  std::size_t Capacity() const noexcept { return capacity_; }

  // Producer. False when full.
  bool TryPush(const T& item) noexcept { return PushSome(&item, 1) == 1; }

  // Producer. Pushes as many of `count` items as fit and returns how many.
  std::size_t PushSome(const T* items, std::size_t count) noexcept {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (capacity_ - (tail - headSeenByProducer_) < count) {
      headSeenByProducer_ = head_.load(std::memory_order_acquire);
    }
    const std::size_t room = capacity_ - (tail - headSeenByProducer_);
    const std::size_t n = count < room ? count : room;
    for (std::size_t i = 0; i < n; ++i) items_[(tail + i) & mask_] = items[i];
    if (n > 0) tail_.store(tail + n, std::memory_order_release);
    return n;
  }

  // Consumer. False when empty.
  bool TryPop(T& item) noexcept { return PopSome(&item, 1) == 1; }

  // Consumer. Pops up to `max` items into `out` and returns how many.
  std::size_t PopSome(T* out, std::size_t max) noexcept {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (tailSeenByConsumer_ - head < max)
      tailSeenByConsumer_ = tail_.load(std::memory_order_acquire);
    const std::size_t available = tailSeenByConsumer_ - head;
    const std::size_t n = max < available ? max : available;
    for (std::size_t i = 0; i < n; ++i) out[i] = items_[(head + i) & mask_];
    if (n > 0) head_.store(head + n, std::memory_order_release);
    return n;
  }

  // Any thread; exact only on the consumer's side while the producer is idle, and vice versa.
  std::size_t Size() const noexcept {
    const std::size_t head = head_.load(std::memory_order_acquire);
    return tail_.load(std::memory_order_acquire) - head;
  }

 private:
  static std::size_t RoundUp(std::size_t n) {
    std::size_t capacity = 1;
    while (capacity < n) capacity <<= 1;
    return capacity;
  }

  const std::size_t capacity_;
  const std::size_t mask_;
  const std::unique_ptr<T[]> items_;
  alignas(64) std::atomic<std::size_t> head_{0};  // next to pop; written by the consumer
  std::size_t tailSeenByConsumer_ = 0;
  alignas(64) std::atomic<std::size_t> tail_{0};  // next to push; written by the producer
  std::size_t headSeenByProducer_ = 0;
};

}  // namespace platform
