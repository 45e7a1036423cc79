#pragma once
// The MIDI system of a machine that has none: no devices at all.
#include "platform/midiservice/driver/MidiDriver.h"

namespace platform {

class NullMidiDriver final : public MidiDriver {
 public:
  const char* Name() const override { return "none"; }
  std::vector<MidiDeviceEntry> InputDevices() override { return {}; }
  std::vector<MidiDeviceEntry> OutputDevices() override { return {}; }
  MMRESULT OpenInput(unsigned, InputSink&, std::unique_ptr<DriverInput>&) override;
  MMRESULT OpenOutput(unsigned, OutputSink&, std::unique_ptr<DriverOutput>&) override;
};

}  // namespace platform
