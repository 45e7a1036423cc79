#pragma once
// The ALSA sequencer MIDI system: every readable or writable MIDI port of the other sequencer
// clients is a device, named by the naming rule in PortNaming.h. The device lists are
// enumerated once per change of the device set, which a watch on the sequencer's announcements
// hears of; a device ID is an index into the lists last enumerated, and opening takes the port
// that this enumeration found at that index, so a device opened by index is the one listed
// there.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/midiservice/alsa/AlsaDeviceWatch.h"
#include "platform/midiservice/alsa/AlsaSequencer.h"
#include "platform/midiservice/driver/DeviceListCache.h"
#include "platform/midiservice/driver/MidiDriver.h"

namespace platform {

class AlsaMidiDriver final : public MidiDriver {
 public:
  // Main thread, as every call below but DeviceSetGeneration. Opens nothing until the first
  // enumeration.
  const char* Name() const override { return "alsa"; }
  // Any thread. Changes with each announcement of another program's client or port that
  // starts, exits or changes, from the first enumeration on.
  std::uint64_t DeviceSetGeneration() const override {
    return generation_.load(std::memory_order_acquire);
  }
  std::vector<MidiDeviceEntry> InputDevices() override;
  std::vector<MidiDeviceEntry> OutputDevices() override;
  MMRESULT OpenInput(unsigned index, InputSink& sink, std::unique_ptr<DriverInput>& out) override;
  MMRESULT OpenOutput(unsigned index, OutputSink& sink,
                      std::unique_ptr<DriverOutput>& out) override;

 private:
  struct SequencerCloser {
    void operator()(snd_seq_t* seq) const { snd_seq_close(seq); }
  };

  // Opens the handle that enumerates and starts the watch, once they can be.
  void StartWatching();
  // The lists of the current device set: those kept while the watch hears of no change,
  // else enumerated anew (each time, when the sequencer cannot be watched).
  const DeviceLists<AlsaDevice>& Lists();
  // The device at `index` of the lists last enumerated (enumerating first when there are none
  // yet): the caller saw those.
  const AlsaDevice* Listed(bool input, unsigned index);

  std::atomic<std::uint64_t> generation_{0};
  std::unique_ptr<snd_seq_t, SequencerCloser> query_;
  std::unique_ptr<AlsaDeviceWatch> watch_;  // bumps generation_, so goes before it
  DeviceListCache<AlsaDevice> cache_;
};

}  // namespace platform
