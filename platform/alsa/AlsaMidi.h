#pragma once
// The ALSA sequencer MIDI system: every readable or writable MIDI port of the other sequencer
// clients is a device, named by the naming rule in PortNaming.h.
#include "platform/MidiDriver.h"

namespace platform {

class AlsaMidiDriver final : public MidiDriver {
 public:
  const char* Name() const override { return "alsa"; }
  std::vector<std::string> InputNames() override;
  std::vector<std::string> OutputNames() override;
  MMRESULT OpenInput(unsigned index, InputSink& sink, std::unique_ptr<DriverInput>& out) override;
  MMRESULT OpenOutput(unsigned index, OutputSink& sink,
                      std::unique_ptr<DriverOutput>& out) override;
};

}  // namespace platform
