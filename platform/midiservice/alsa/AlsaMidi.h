#pragma once
// The ALSA sequencer MIDI system: every readable or writable MIDI port of the other sequencer
// clients is a device, named by the naming rule in PortNaming.h. A device ID is an index into
// the list that the latest enumeration gave: opening takes the port that this enumeration found
// under the name shown at that index, so a device opened by index is the one listed there.
#include <vector>

#include "platform/midiservice/alsa/AlsaSequencer.h"
#include "platform/midiservice/driver/MidiDriver.h"

namespace platform {

class AlsaMidiDriver final : public MidiDriver {
 public:
  // Main thread, as every call below.
  const char* Name() const override { return "alsa"; }
  std::vector<MidiDeviceEntry> InputDevices() override;
  std::vector<MidiDeviceEntry> OutputDevices() override;
  MMRESULT OpenInput(unsigned index, InputSink& sink, std::unique_ptr<DriverInput>& out) override;
  MMRESULT OpenOutput(unsigned index, OutputSink& sink,
                      std::unique_ptr<DriverOutput>& out) override;

 private:
  // Enumerates anew and keeps the result as the list that device IDs refer to.
  std::vector<MidiDeviceEntry> List(bool readable);
  // The device at `index` of the latest list (enumerating first when there is none yet).
  const AlsaDevice* Listed(bool readable, unsigned index);

  std::vector<AlsaDevice> inputs_;
  std::vector<AlsaDevice> outputs_;
  bool listed_[2] = {false, false};  // [readable]: a list was made
};

}  // namespace platform
