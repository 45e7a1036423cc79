#pragma once
// One open ALSA input: a thread of its own takes the sequencer's events for our port and hands
// them to the sink, decoded to MIDI bytes by alsa-lib.
#include <memory>
#include <thread>

#include "platform/midiservice/alsa/AlsaSequencer.h"
#include "platform/midiservice/driver/MidiDriver.h"

namespace platform {

class AlsaInput final : public DriverInput {
 public:
  // Main thread. Opens the input; 0 or a code in `result`, and on failure nothing stays open.
  static std::unique_ptr<AlsaInput> Open(const AlsaDevice& device, InputSink& sink,
                                         MMRESULT& result);
  ~AlsaInput() override;

  MMRESULT Start() override;
  bool Connected() const override { return sequencer_.Connected(); }
  // Any thread.
  void Wake() override { sequencer_.Wake(); }

 private:
  AlsaInput(const AlsaDevice& device, InputSink& sink);
  // The input's own thread.
  void Run() noexcept;
  void Deliver(const snd_seq_event_t& event) noexcept;
  void ReportOverruns(bool started) noexcept;
  bool Started() const noexcept { return started_.load(std::memory_order_acquire); }

  AlsaSequencer sequencer_;
  InputSink& sink_;
  snd_midi_event_t* decoder_ = nullptr;
  std::atomic<bool> started_{false};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace platform
