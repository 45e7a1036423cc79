#pragma once
// One open MIDI input as the service sees it: the sink that a MIDI system delivers into, the
// queue of long-message buffers, what is held back while no buffer is free, the timestamps and
// the callback contract.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/midiservice/InputBacklog.h"
#include "platform/midiservice/PortBinding.h"
#include "platform/midiservice/driver/Gate.h"
#include "platform/midiservice/driver/MidiDriver.h"
#include "platform/midiservice/driver/SpscQueue.h"

namespace platform {

class InputPort final : public InputSink, public PortBinding {
 public:
  // Most buffers that can be queued at once.
  static constexpr std::size_t kBufferQueueCapacity = 4096;
  // System exclusive bytes held back while every buffer is out with the program: a message up
  // to this size arrives whole even when the program takes none of it meanwhile.
  static constexpr std::size_t kBacklogBytes = 64 * 1024;
  // Records held back: runs of those bytes, short messages behind them and cuts.
  static constexpr std::size_t kBacklogRecords = 8192;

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
  // Main thread. Queues a prepared header that is not queued yet, and wakes the driver thread
  // when it holds input back for want of a buffer. MMSYSERR_NOMEM when full.
  MMRESULT AddBuffer(MIDIHDR& header);
  // Main thread. Stops input, discards what is held back and returns every queued buffer
  // through the callback on this thread before returning.
  void Reset();
  // Main thread. Buffers queued and not yet given back.
  bool HasQueuedBuffers() const { return queued_.load(std::memory_order_acquire) > 0; }
  // Main thread. After this returns the driver never calls the sink again.
  void CloseDriverInput();
  // Main thread. Routes what arrives straight to `output` through `filter` on the driver's
  // thread, or ends the route with a null `output` (DriverInput::RouteTo).
  MMRESULT RouteTo(DriverOutput* output, RouteFilter* filter) {
    return input_->RouteTo(output, filter);
  }
  // Any thread. System exclusive messages that lost bytes: for want of room to hold them, or
  // because no buffer was ever queued.
  std::uint64_t DroppedSysexMessages() const {
    return droppedSysex_.load(std::memory_order_relaxed);
  }

  // The driver thread.
  void ShortMessage(DWORD packed) noexcept override;
  void SysexBytes(const BYTE* data, std::size_t count) noexcept override;
  void Lost(std::size_t count) noexcept override;
  void DeliverPending() noexcept override;

 private:
  class Delivery;

  DWORD Elapsed() const noexcept;
  // The rest of these run on the driver thread, or on the main thread in Reset while the
  // driver thread is kept out.

  // Arrival: what comes in is delivered at once while nothing is held, else held behind.
  void HoldShort(DWORD packed, DWORD time) noexcept;
  void HoldSysex(const BYTE* data, std::size_t count, DWORD time) noexcept;
  void NoteHeldSysex(const BYTE* data, std::size_t count) noexcept;
  std::size_t SkipDiscarded(const BYTE* data, std::size_t count, std::size_t at) noexcept;
  std::size_t LoseFrom(const BYTE* data, std::size_t at, DWORD time) noexcept;
  void LoseSysexWithoutBuffers(const BYTE* data, std::size_t count, DWORD time) noexcept;
  void CountLostSysex() noexcept;
  void ReportLoss(DWORD time) noexcept;

  // Delivery: from the backlog into buffers and the callback, as far as buffers allow.
  void DeliverHeld() noexcept;
  bool DeliverHeldOnce() noexcept;
  void DeliverShort(DWORD packed, DWORD time) noexcept;
  bool SysexByte(BYTE byte, DWORD time) noexcept;
  bool AppendSysex(BYTE byte, DWORD time) noexcept;
  void EndSysex(UINT message, DWORD time) noexcept;
  MIDIHDR* NextBuffer() noexcept;
  void GiveBack(MIDIHDR* header, UINT message, DWORD time) noexcept;

  std::unique_ptr<DriverInput> input_;
  bool driverStarted_ = false;

  // Main thread pushes, the driver thread pops.
  SpscQueue<MIDIHDR*> buffers_{kBufferQueueCapacity};
  std::atomic<std::size_t> queued_{0};
  std::atomic<std::int64_t> startNs_{0};
  std::atomic<std::uint64_t> droppedSysex_{0};
  // Set by AddBuffer, cleared by Reset: without any buffer, holding bytes back would only
  // block the short messages behind them.
  std::atomic<bool> buffersGiven_{false};
  // The driver thread holds input back and waits for a buffer. With a sequentially consistent
  // fence on each side (here after setting it, in AddBuffer after queueing), either the driver
  // thread sees the new buffer or AddBuffer sees this flag and wakes it.
  std::atomic<bool> waitingForBuffer_{false};

  // The main thread keeps the driver thread out of the sink without a lock (Gate.h): open
  // from Start to Reset or close; every delivery passes it.
  Gate deliveries_{false};

  // Owned by whichever thread is delivering.
  InputBacklog backlog_{kBacklogBytes, kBacklogRecords};
  // Arrival side: the bytes held so far leave a system exclusive message open; the rest of the
  // message now arriving is being thrown away.
  bool heldInSysex_ = false;
  bool discarding_ = false;
  // Messages lost since the last loss notice.
  DWORD unreportedLoss_ = 0;
  // Delivery side: the system exclusive message being put into buffers.
  bool inSysex_ = false;
  MIDIHDR* filling_ = nullptr;
};

}  // namespace platform
