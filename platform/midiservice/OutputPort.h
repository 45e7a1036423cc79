#pragma once
// One open MIDI output as the service sees it: the sink that a MIDI system reports finished
// long messages to, and the callback contract.
#include <memory>

#include "platform/midiservice/PortBinding.h"
#include "platform/midiservice/driver/MidiDriver.h"

namespace platform {

class OutputPort final : public OutputSink, public PortBinding {
 public:
  // Main thread.
  OutputPort(std::shared_ptr<MidiDriver> driver, unsigned deviceIndex, HMIDIOUT handle,
             MidiCallbackFn callback, DWORD_PTR instance);
  ~OutputPort() = default;

  // Main thread. Opens the device with the driver; the port is usable only after success.
  MMRESULT Open();
  // Main thread. The open device; valid after a successful Open.
  DriverOutput& Device() const { return *output_; }
  // Main thread. After this returns LongDone is never called again.
  void CloseDriverOutput() { output_.reset(); }
  // The driver's thread, or the thread calling midiOutReset.
  void LongDone(MIDIHDR* header) noexcept override;

 private:
  std::unique_ptr<DriverOutput> output_;
};

}  // namespace platform
