#pragma once
// A MIDI system for tests that fails when told to: it wraps any other and passes everything on,
// except the operations it was told to fail, which return the code they were given and change
// nothing. The system's own operations fail in the wrapper and in the inputs and outputs it
// opens; the MIDI service's own steps (capabilities, headers, the input's buffer queue and
// reset, closing) fail through the service's fault hook (ServiceFaults.h), which the driver
// holds while it lives.
#include <memory>
#include <string>
#include <vector>

#include "platform/midiservice/ServiceFaults.h"
#include "platform/midiservice/driver/MidiDriver.h"

namespace faults {

enum class MidiOp {
  Open,
  Caps,
  Prepare,
  AddBuffer,
  Start,
  Reset,
  Unprepare,
  Close,
  ShortMsg,
  LongMsg
};

class FaultyMidiDriver final : public platform::MidiDriver, platform::testing::ServiceFaults {
 public:
  // Main thread. Puts in the service's fault hook.
  explicit FaultyMidiDriver(std::shared_ptr<platform::MidiDriver> inner);
  // Main thread. Takes the hook out, unless another driver has put its own in since.
  ~FaultyMidiDriver() override;
  FaultyMidiDriver(const FaultyMidiDriver&) = delete;
  FaultyMidiDriver& operator=(const FaultyMidiDriver&) = delete;

  // Main thread. The next `op` (on the named device, or any device when `device` is empty)
  // fails with `code` and changes nothing. FailAlways keeps failing until ClearFailures.
  void FailNext(MidiOp op, MMRESULT code, const std::string& device = {});
  void FailAlways(MidiOp op, MMRESULT code, const std::string& device = {});
  void ClearFailures() { failures_.clear(); }

  // Main thread. The code that `op` on the named device is to fail with, 0 for none; a
  // one-time failure is used up by being returned.
  MMRESULT Failure(MidiOp op, const std::string& device);

  // MidiDriver: the wrapped system's, but for the failures.
  const char* Name() const override { return inner_->Name(); }
  std::uint64_t DeviceSetGeneration() const override { return inner_->DeviceSetGeneration(); }
  std::vector<platform::MidiDeviceEntry> InputDevices() override;
  std::vector<platform::MidiDeviceEntry> OutputDevices() override;
  MMRESULT OpenInput(unsigned index, platform::InputSink& sink,
                     std::unique_ptr<platform::DriverInput>& out) override;
  MMRESULT OpenOutput(unsigned index, platform::OutputSink& sink,
                      std::unique_ptr<platform::DriverOutput>& out) override;

 private:
  struct Planned {
    MidiOp op;
    MMRESULT code;
    std::string device;
    bool once;
  };

  // ServiceFaults
  MMRESULT Failure(platform::testing::ServiceStep step, bool input, unsigned index) override;
  // The device's name in its list now; empty when the index is in neither.
  std::string NameOf(bool input, unsigned index);

  const std::shared_ptr<platform::MidiDriver> inner_;
  std::vector<Planned> failures_;
};

}  // namespace faults
