#pragma once
// One virtual input device: what a test or benchmark injects goes through preallocated rings
// to a delivery thread of the device's own, which hands it to the open input's sink.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/midiservice/driver/MidiDriver.h"
#include "platform/midiservice/driver/SpscQueue.h"

namespace platform {

// Called on the delivery thread for each short message in place of the sink: a way to forward
// without the service in between (a benchmark's baseline).
using VirtualInputTap = void (*)(void* context, DWORD packed);

class VirtualInputDevice {
 public:
  // `ownClient`: the device is a client of its own, whatever other devices' clients are named.
  VirtualInputDevice(std::string name, std::string client, bool ownClient = false);
  ~VirtualInputDevice();
  VirtualInputDevice(const VirtualInputDevice&) = delete;
  VirtualInputDevice& operator=(const VirtualInputDevice&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& Client() const { return client_; }
  bool OwnClient() const { return ownClient_; }

  // The injecting thread (one at a time). False when the device is not open; otherwise waits
  // while the rings are full, so nothing is ever dropped on the way in.
  bool InjectShort(DWORD packed);
  bool InjectSysex(const BYTE* data, std::size_t count);
  // As a MIDI system whose queue ran over: the sink hears that `count` messages were lost.
  bool InjectLoss(std::uint32_t count);
  // Any thread. Waits until everything injected so far was handed to the sink (or dropped
  // because input was not started or the device was removed).
  bool WaitIdle(std::chrono::milliseconds timeout) const;

  // Main thread, while the device is not open.
  void SetTap(VirtualInputTap tap, void* context);
  // Main thread. Opens: starts the delivery thread; nothing injected before reaches `sink`.
  bool Attach(InputSink& sink);
  // Main thread. Lets delivery to the sink begin.
  void Start() { started_.store(true, std::memory_order_release); }
  // Main thread. Closes: after this returns the sink is never called again.
  void Detach();
  // Any thread. Makes the delivery thread look for work, and let the sink hand on what it holds.
  void Wake();
  // Any thread.
  void MarkRemoved() { removed_.store(true, std::memory_order_release); }
  bool Removed() const { return removed_.load(std::memory_order_acquire); }
  bool IsOpen() const { return open_.load(std::memory_order_acquire); }

 private:
  // A short message, the length of a piece of system exclusive data in the byte ring, or a
  // loss.
  struct Record {
    std::uint32_t sysexLength;  // 0 for a short message or a loss
    DWORD packed;
    std::uint32_t lost = 0;  // messages lost here
  };
  static constexpr std::size_t kRecordCapacity = 1u << 16;
  static constexpr std::size_t kByteCapacity = 1u << 16;
  static constexpr std::size_t kMaxSysexPiece = kByteCapacity / 2;

  bool Push(const Record& record);
  bool PushBytes(const BYTE* data, std::size_t count);
  void Run();  // the delivery thread
  void Deliver(const Record& record, bool toSink);
  void DiscardWaiting();

  const std::string name_;
  const std::string client_;
  const bool ownClient_;
  SpscQueue<Record> records_{kRecordCapacity};
  SpscQueue<BYTE> bytes_{kByteCapacity};
  std::atomic<std::uint64_t> injected_{0};
  std::atomic<std::uint64_t> handled_{0};
  std::atomic<std::uint32_t> wakeups_{0};
  std::atomic<bool> open_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> removed_{false};
  InputSink* sink_ = nullptr;
  VirtualInputTap tap_ = nullptr;
  void* tapContext_ = nullptr;
  std::thread thread_;
};

}  // namespace platform
