#pragma once
// One virtual output device: it records every message sent to it, for tests to look at.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Types.h"

namespace platform {

struct VirtualSentMessage {
  std::vector<BYTE> bytes;  // a short message has exactly as many bytes as its status calls for
  bool isLong;
  bool operator==(const VirtualSentMessage&) const = default;
};

// Called on the open output's worker thread for each message in place of recording it.
using VirtualOutputTap = void (*)(void* context, const BYTE* bytes, std::size_t count);

class VirtualOutputDevice {
 public:
  // `ownClient`: the device is a client of its own, whatever other devices' clients are named.
  VirtualOutputDevice(std::string name, std::string client, bool ownClient = false)
      : name_(std::move(name)), client_(std::move(client)), ownClient_(ownClient) {}

  const std::string& Name() const { return name_; }
  const std::string& Client() const { return client_; }
  bool OwnClient() const { return ownClient_; }

  // The open output's worker thread.
  void Record(const BYTE* bytes, std::size_t count, bool isLong);
  // Any thread.
  std::vector<VirtualSentMessage> Sent() const;
  std::size_t SentCount() const { return count_.load(std::memory_order_acquire); }
  bool WaitSent(std::size_t count, std::chrono::milliseconds timeout) const;
  void ClearSent();
  // Main thread, while the device is not open.
  void SetTap(VirtualOutputTap tap, void* context);

  // Any thread. While held, a long message sent to the device stays queued, and what was sent
  // after it waits behind it (a slow device).
  void Hold(bool hold) { held_.store(hold, std::memory_order_release); }
  bool Held() const { return held_.load(std::memory_order_acquire); }
  void MarkRemoved() { removed_.store(true, std::memory_order_release); }
  bool Removed() const { return removed_.load(std::memory_order_acquire); }

 private:
  const std::string name_;
  const std::string client_;
  const bool ownClient_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<VirtualSentMessage> sent_;
  std::atomic<std::size_t> count_{0};
  std::atomic<bool> removed_{false};
  std::atomic<bool> held_{false};
  VirtualOutputTap tap_ = nullptr;
  void* tapContext_ = nullptr;
};

}  // namespace platform
