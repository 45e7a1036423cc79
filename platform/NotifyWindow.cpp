#include "platform/NotifyWindow.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/NotificationQueue.h"

namespace {

using platform::NotificationQueue;
using platform::PostedMessage;

static_assert(sizeof(HWND) == sizeof(std::uint64_t), "a window id fills a pointer");

std::atomic<std::size_t> g_fullQueuePosts{0};

NotificationQueue& Queue() {
  static NotificationQueue queue(platform::kNotificationQueueCapacity);
  return queue;
}

// Windows by slot. A handle carries the slot and the slot's generation at allocation; releasing
// a window bumps the generation, so a message for a released window finds a different
// generation and is dropped, even after the slot was reused. Main thread only.
class WindowTable {
 public:
  static WindowTable& Instance() {
    static WindowTable table;
    return table;
  }

  HWND Allocate(NotifyProc proc) {
    std::uint32_t index;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else {
      index = static_cast<std::uint32_t>(slots_.size());
      slots_.push_back({});
    }
    Slot& slot = slots_[index];
    slot.proc = std::make_shared<NotifyProc>(std::move(proc));
    return ToHandle(index, slot.generation);
  }

  void Release(HWND window) {
    Slot* slot = Find(ToId(window));
    if (!slot) return;
    // A procedure that releases its own window keeps running on the copy that Deliver holds.
    slot->proc.reset();
    ++slot->generation;
    free_.push_back(static_cast<std::uint32_t>(slot - slots_.data()));
  }

  // Returns whether a live window took the message. A throwing procedure throws through here.
  bool Deliver(const PostedMessage& message) {
    Slot* slot = Find(message.window);
    if (!slot) return false;
    // The procedure may allocate windows (moving the slots) or release its own.
    const std::shared_ptr<NotifyProc> proc = slot->proc;
    (*proc)(message.message, message.wParam, message.lParam);
    return true;
  }

  static std::uint64_t ToId(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }

 private:
  struct Slot {
    std::uint32_t generation = 1;
    std::shared_ptr<NotifyProc> proc;
  };

  static HWND ToHandle(std::uint32_t index, std::uint32_t generation) {
    const std::uint64_t id = (std::uint64_t{generation} << 32) | (std::uint64_t{index} + 1);
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id));
  }

  Slot* Find(std::uint64_t id) {
    const std::uint64_t low = id & 0xFFFFFFFFu;
    if (low == 0 || low > slots_.size()) return nullptr;
    Slot& slot = slots_[low - 1];
    if (!slot.proc || slot.generation != static_cast<std::uint32_t>(id >> 32)) return nullptr;
    return &slot;
  }

  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_;
};

}  // namespace

// Main thread.
HWND AllocateHWnd(NotifyProc proc) {
  Queue();  // created here, on the main thread, before any driver thread can post
  return WindowTable::Instance().Allocate(std::move(proc));
}

// Main thread.
void DeallocateHWnd(HWND window) {
  WindowTable::Instance().Release(window);
}

// Any thread. Whether the window is still alive is settled on the main thread at delivery.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window == nullptr) return FALSE;
  NotificationQueue& queue = Queue();
  if (!queue.TryPush({WindowTable::ToId(window), message, wParam, lParam})) {
    g_fullQueuePosts.fetch_add(1, std::memory_order_relaxed);
    return FALSE;
  }
  queue.Wake();
  return TRUE;
}

namespace platform {

int NotificationFd() {
  return Queue().Fd();
}

// Main thread.
std::size_t PumpNotifications() {
  NotificationQueue& queue = Queue();
  queue.ClearWake();
  WindowTable& windows = WindowTable::Instance();
  std::size_t delivered = 0;
  PostedMessage message;
  // Bounded, so that a procedure that posts to itself cannot keep the pump here for ever; what
  // is left keeps the fd readable.
  for (std::size_t n = 0; n < kNotificationQueueCapacity; ++n) {
    if (!queue.TryPop(message)) return delivered;
    try {
      if (windows.Deliver(message)) ++delivered;
    } catch (...) {
      queue.Wake();
      throw;
    }
  }
  queue.Wake();
  return delivered;
}

// Main thread.
bool PumpNotificationsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    PumpNotifications();
    if (done()) return true;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    // Conditions that no notification announces are looked at again at least every millisecond.
    const auto wait = std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(1));
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    const timespec slice{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    pollfd fd{NotificationFd(), POLLIN, 0};
    ppoll(&fd, 1, &slice, nullptr);
  }
}

}  // namespace platform

namespace platform::testing {
std::size_t FullQueuePosts() {
  return g_fullQueuePosts.load(std::memory_order_relaxed);
}
}  // namespace platform::testing
