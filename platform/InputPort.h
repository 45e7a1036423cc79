#pragma once
// One open MIDI input as the service sees it: the sink that a MIDI system delivers into, the
// queue of long-message buffers, the timestamps and the callback contract.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/MidiDriver.h"
#include "platform/PortBinding.h"
#include "platform/SpscQueue.h"

namespace platform {

class InputPort final : public InputSink, public PortBinding {
 public:
  // Most buffers that can be queued at once.
  static constexpr std::size_t kBufferQueueCapacity = 4096;

  // Main thread.
  InputPort(std::shared_ptr<MidiDriver> driver, unsigned deviceIndex, HMIDIIN handle,
            MidiCallbackFn callback, DWORD_PTR instance);
  ~InputPort();

  // Main thread. Opens the device with the driver; the port is usable only after success.
  MMRESULT Open();
  // Any thread.
  bool Connected() const { return input_->Connected(); }

  // Main thread. Starts (or restarts after a reset) input and its timestamps.
  MMRESULT Start();
  // Main thread. Queues a prepared header that is not queued yet. MMSYSERR_NOMEM when full.
  MMRESULT AddBuffer(MIDIHDR& header);
  // Main thread. Stops input and returns every queued buffer through the callback on this
  // thread before returning.
  void Reset();
  // Main thread. Buffers queued and not yet given back.
  bool HasQueuedBuffers() const { return queued_.load(std::memory_order_acquire) > 0; }
  // Main thread. After this returns the driver never calls the sink again.
  void CloseDriverInput();
  // Any thread. System exclusive messages that lost bytes for want of a queued buffer.
  std::uint64_t DroppedSysexMessages() const {
    return droppedSysex_.load(std::memory_order_relaxed);
  }

  // The driver thread.
  void ShortMessage(DWORD packed) noexcept override;
  void SysexBytes(const BYTE* data, std::size_t count) noexcept override;

 private:
  class Delivery;

  DWORD Elapsed() const noexcept;
  // The rest of these run on the driver thread, or on the main thread in Reset while the
  // driver thread is kept out.
  void SysexByte(BYTE byte) noexcept;
  void BeginSysex() noexcept;
  void AppendSysex(BYTE byte) noexcept;
  void EndSysex(UINT message) noexcept;
  MIDIHDR* NextBuffer() noexcept;
  void GiveBack(MIDIHDR* header, UINT message) noexcept;

  std::unique_ptr<DriverInput> input_;
  bool driverStarted_ = false;

  // Main thread pushes, the driver thread pops.
  SpscQueue<MIDIHDR*> buffers_{kBufferQueueCapacity};
  std::atomic<std::size_t> queued_{0};
  std::atomic<std::int64_t> startNs_{0};
  std::atomic<std::uint64_t> droppedSysex_{0};

  // The main thread keeps the driver thread out of the sink without a lock: it clears
  // `accepting_` and waits until `inDelivery_` is clear; the driver thread sets `inDelivery_`
  // before it looks at `accepting_`. Both sequentially consistent, so one of the two sees the
  // other.
  std::atomic<bool> accepting_{false};
  std::atomic<bool> inDelivery_{false};

  // The system exclusive message in progress; owned by whichever thread is delivering.
  bool inSysex_ = false;
  bool droppingSysex_ = false;
  MIDIHDR* filling_ = nullptr;
};

}  // namespace platform
