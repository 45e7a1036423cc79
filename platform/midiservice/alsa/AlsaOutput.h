#pragma once
// One open ALSA output: messages go from the main thread through a queue to a thread of its
// own, which writes each one to the sequencer, encoded by alsa-lib (a long message in pieces),
// and reports a long message done once the sequencer has taken all of it.
#include <memory>
#include <thread>

#include "platform/midiservice/alsa/AlsaSequencer.h"
#include "platform/midiservice/driver/QueuedOutput.h"

namespace platform {

class AlsaOutput final : public QueuedOutput {
 public:
  // Main thread. Opens the output; 0 or a code in `result`, and on failure nothing stays open.
  static std::unique_ptr<AlsaOutput> Open(const AlsaDevice& device, OutputSink& sink,
                                          MMRESULT& result);
  ~AlsaOutput() override;

  bool Connected() const override { return sequencer_.Connected(); }
  // Any thread. The device that the output writes to.
  const AlsaDevice& Device() const { return sequencer_.Device(); }

 private:
  AlsaOutput(const AlsaDevice& device, OutputSink& sink);
  MMRESULT CheckLongMessage(std::size_t count) const override;
  void Pushed() override { sequencer_.Wake(); }
  // The output's own thread.
  void Run() noexcept;
  void Write(const OutgoingQueue::Record& record) noexcept;
  // Sends one event to our port's subscribers; false when the sequencer refused it for good.
  bool Deliver(snd_seq_event_t& event) noexcept;

  AlsaSequencer sequencer_;
  snd_midi_event_t* encoder_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace platform
