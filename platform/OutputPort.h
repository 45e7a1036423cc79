#pragma once
// One open MIDI output as the service sees it: the sink that a MIDI system reports finished
// long messages to, and the callback contract.
#include <memory>

#include "platform/MidiDriver.h"

namespace platform {

class OutputPort final : public OutputSink {
 public:
  // Main thread.
  OutputPort(std::shared_ptr<MidiDriver> driver, unsigned deviceIndex, HMIDIOUT handle,
             MidiCallbackFn callback, DWORD_PTR instance);
  ~OutputPort() = default;

  // Main thread. Opens the device with the driver; the port is usable only after success.
  MMRESULT Open();
  MidiDriver& Driver() const { return *driver_; }
  unsigned DeviceIndex() const { return deviceIndex_; }
  // Main thread. The open device; valid after a successful Open.
  DriverOutput& Device() const { return *output_; }
  // Main thread. After this returns LongDone is never called again.
  void CloseDriverOutput() { output_.reset(); }
  // Any thread.
  void Notify(UINT message, DWORD_PTR param1, DWORD_PTR param2) noexcept;

  // The driver's thread, or the thread calling midiOutReset.
  void LongDone(MIDIHDR* header) noexcept override;

 private:
  const std::shared_ptr<MidiDriver> driver_;
  const unsigned deviceIndex_;
  const HMIDIOUT handle_;
  const MidiCallbackFn callback_;
  const DWORD_PTR instance_;
  std::unique_ptr<DriverOutput> output_;
};

}  // namespace platform
