/*
 * Keeps the log a virtual output device receives. Record appends each message under the mutex,
 * bumps the atomic count and notifies, or hands the bytes to a tap instead. WaitSent polls that
 * count, so deliveries through a tap, which never notify, still end a wait.
 */
#include "platform/midiservice/virtual/VirtualOutputDevice.h"

namespace platform {

void VirtualOutputDevice::Record(const BYTE* bytes, std::size_t count, bool isLong) {
  // With a tap set, nothing is stored, so Sent stays empty while SentCount still grows.
  if (tap_ != nullptr) {
    tap_(tapContext_, bytes, count);
    count_.fetch_add(1, std::memory_order_release);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    sent_.push_back({std::vector<BYTE>(bytes, bytes + count), isLong});
    count_.fetch_add(1, std::memory_order_release);
  }
  changed_.notify_all();
}

std::vector<VirtualSentMessage> VirtualOutputDevice::Sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

bool VirtualOutputDevice::WaitSent(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  // In slices: a tap counts without notifying.
  while (SentCount() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    changed_.wait_for(lock, std::chrono::milliseconds(1));
  }
  return true;
}

void VirtualOutputDevice::ClearSent() {
  std::lock_guard lock(mutex_);
  sent_.clear();
  count_.store(0, std::memory_order_release);
}

void VirtualOutputDevice::SetTap(VirtualOutputTap tap, void* context) {
  tap_ = tap;
  tapContext_ = context;
}

}  // namespace platform
