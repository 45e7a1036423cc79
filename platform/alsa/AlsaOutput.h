#pragma once
// One open ALSA output: messages go from the main thread through a queue to a thread of its
// own, which writes each one whole to the sequencer, encoded by alsa-lib, and reports a long
// message done once the sequencer has taken it.
#include <memory>
#include <thread>

#include "platform/MidiDriver.h"
#include "platform/OutgoingQueue.h"
#include "platform/alsa/AlsaSequencer.h"

namespace platform {

class AlsaOutput final : public DriverOutput {
 public:
  // Main thread. Opens the output; 0 or a code in `result`, and on failure nothing stays open.
  static std::unique_ptr<AlsaOutput> Open(const AlsaDevice& device, OutputSink& sink,
                                          MMRESULT& result);
  ~AlsaOutput() override;

  MMRESULT SendShort(const BYTE* bytes, std::size_t count) override;
  MMRESULT SendLong(MIDIHDR* header) override;
  MMRESULT Reset() override;
  std::size_t Pending() const override { return pending_.load(std::memory_order_acquire); }
  bool Connected() const override { return sequencer_.Connected(); }

 private:
  AlsaOutput(const AlsaDevice& device, OutputSink& sink);
  MMRESULT Push(const BYTE* bytes, std::uint32_t count, MIDIHDR* header);
  // The output's own thread.
  void Run() noexcept;
  void Write(const OutgoingQueue::Record& record) noexcept;

  AlsaSequencer sequencer_;
  OutputSink& sink_;
  OutgoingQueue queue_;
  snd_midi_event_t* encoder_ = nullptr;
  std::atomic<std::size_t> pending_{0};
  std::atomic<bool> stopping_{false};
  // Reset keeps the thread out of the queue without a lock: it sets `paused_` and waits for
  // `inQueue_` to clear; the thread sets `inQueue_` before it looks at `paused_`.
  std::atomic<bool> paused_{false};
  std::atomic<bool> inQueue_{false};
  std::thread thread_;
};

}  // namespace platform
