/*
 * Carries what a test injects to an open input's sink through two single-producer rings. records_
 * holds one record per short message, loss or system exclusive piece, and bytes_ holds each
 * piece's bytes, pushed before its record. Wake bumps a counter that the delivery thread started
 * by Attach waits on. Run drains the records and hands them on once Start was called and the
 * device is not removed; otherwise it drops them. Every record handled bumps handled_, which
 * WaitIdle compares with injected_.
 */
#include "platform/midiservice/virtual/VirtualInputDevice.h"

#include <algorithm>

namespace platform {

VirtualInputDevice::VirtualInputDevice(std::string name, std::string client, bool ownClient)
    : name_(std::move(name)), client_(std::move(client)), ownClient_(ownClient) {}

VirtualInputDevice::~VirtualInputDevice() {
  Detach();
}

bool VirtualInputDevice::InjectShort(DWORD packed) {
  if (!IsOpen()) return false;
  if (!Push({0, packed})) return false;
  Wake();
  return true;
}

bool VirtualInputDevice::InjectLoss(std::uint32_t count) {
  if (!IsOpen()) return false;
  if (!Push({0, 0, count})) return false;
  Wake();
  return true;
}

// Pieces go through the byte ring no larger than half of it, so that a piece always fits once
// the delivery thread has taken the pieces before it.
bool VirtualInputDevice::InjectSysex(const BYTE* data, std::size_t count) {
  if (!IsOpen()) return false;
  while (count > 0) {
    // For example, 100000 bytes go as pieces of 32768, 32768, 32768 and 1696, each one's bytes
    // first, then its record.
    const std::size_t piece = std::min(count, kMaxSysexPiece);
    if (!PushBytes(data, piece)) return false;
    if (!Push({static_cast<std::uint32_t>(piece), 0})) return false;
    Wake();
    data += piece;
    count -= piece;
  }
  return true;
}

bool VirtualInputDevice::Push(const Record& record) {
  // Spins while the ring is full, waking the delivery thread so it drains; gives up only if the
  // device was closed meanwhile.
  while (!records_.TryPush(record)) {
    if (!IsOpen()) return false;
    Wake();
    std::this_thread::yield();
  }
  injected_.fetch_add(1, std::memory_order_release);
  return true;
}

bool VirtualInputDevice::PushBytes(const BYTE* data, std::size_t count) {
  for (;;) {
    // PushSome may take only part of the data; the rest is retried until all of it is in.
    const std::size_t pushed = bytes_.PushSome(data, count);
    data += pushed;
    count -= pushed;
    if (count == 0) return true;
    if (!IsOpen()) return false;
    Wake();
    std::this_thread::yield();
  }
}

void VirtualInputDevice::Wake() {
  wakeups_.fetch_add(1, std::memory_order_release);
  wakeups_.notify_one();
}

bool VirtualInputDevice::WaitIdle(std::chrono::milliseconds timeout) const {
  // A snapshot: records injected after this point are not waited for.
  const std::uint64_t target = injected_.load(std::memory_order_acquire);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (handled_.load(std::memory_order_acquire) < target) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

void VirtualInputDevice::SetTap(VirtualInputTap tap, void* context) {
  tap_ = tap;
  tapContext_ = context;
}

bool VirtualInputDevice::Attach(InputSink& sink) {
  if (IsOpen()) return false;
  // What an earlier open left unread belongs to nobody now.
  DiscardWaiting();
  sink_ = &sink;
  // Stays false until Start, so what arrives between Attach and Start is popped and dropped, not
  // delivered.
  started_.store(false, std::memory_order_relaxed);
  stopping_.store(false, std::memory_order_relaxed);
  thread_ = std::thread([this] { Run(); });
  // Set only once the thread exists, so injection, which checks IsOpen, starts only when something
  // drains the rings.
  open_.store(true, std::memory_order_release);
  return true;
}

void VirtualInputDevice::Detach() {
  if (!thread_.joinable()) return;
  open_.store(false, std::memory_order_release);
  stopping_.store(true, std::memory_order_release);
  Wake();
  // After the wake, Run drains once more and then sees stopping_. sink_ is cleared only after the
  // join, so the sink is not called afterwards.
  thread_.join();
  sink_ = nullptr;
}

// Main thread, while no delivery thread runs; the injecting thread may still be pushing.
void VirtualInputDevice::DiscardWaiting() {
  Record record;
  while (records_.TryPop(record)) Deliver(record, false);
}

void VirtualInputDevice::Run() {
  Record record;
  for (;;) {
    // Read before the drain, so a Wake that comes after the last pop changes the count and the
    // wait returns at once.
    const std::uint32_t seen = wakeups_.load(std::memory_order_acquire);
    while (records_.TryPop(record)) {
      Deliver(record, started_.load(std::memory_order_acquire) && !Removed());
    }
    // After each batch the sink may hand on what it holds; with a tap set the sink is bypassed.
    if (started_.load(std::memory_order_acquire) && tap_ == nullptr) sink_->DeliverPending();
    if (stopping_.load(std::memory_order_acquire)) return;
    wakeups_.wait(seen, std::memory_order_acquire);
  }
}

void VirtualInputDevice::Deliver(const Record& record, bool toSink) {
  if (record.lost > 0) {
    // While a tap is set, a loss goes nowhere.
    if (toSink && tap_ == nullptr) sink_->Lost(record.lost);
  } else if (record.sysexLength == 0) {
    if (toSink) {
      if (tap_ != nullptr) {
        tap_(tapContext_, record.packed);
      } else {
        sink_->ShortMessage(record.packed);
      }
    }
  } else {
    // The piece's bytes were pushed before its record, so they are all there.
    BYTE chunk[256];
    // Bytes are popped even when toSink is false, so the byte ring stays in step with the records.
    // A 1000-byte piece goes out as 256, 256, 256 and 232.
    std::size_t remaining = record.sysexLength;
    while (remaining > 0) {
      const std::size_t n = bytes_.PopSome(chunk, std::min(remaining, sizeof chunk));
      // System exclusive bytes reach the sink even while a tap is set; the tap sees only short
      // messages.
      if (toSink) sink_->SysexBytes(chunk, n);
      remaining -= n;
    }
  }
  handled_.fetch_add(1, std::memory_order_release);
}

}  // namespace platform
