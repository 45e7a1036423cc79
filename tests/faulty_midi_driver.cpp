/*
 * Wraps another MIDI driver so that tests can make chosen operations fail. Inputs and outputs it
 * opens are wrapped too, each keeping the device name it was opened under and asking the driver's
 * failure list before passing a call on. The MIDI service's own steps reach the same list through
 * the fault hook registered in the constructor; that path maps each step to an operation and turns
 * the device index into a name. A planned failure returns its code before the wrapped call, so the
 * wrapped system is never touched.
 */
#include "faulty_midi_driver.h"

#include <algorithm>

namespace faults {
namespace {

using platform::testing::ServiceStep;

// One open input of the wrapped system; its start can be made to fail.
class FaultyInput final : public platform::DriverInput {
 public:
  FaultyInput(std::unique_ptr<platform::DriverInput> inner, FaultyMidiDriver& driver,
              std::string device)
      : inner_(std::move(inner)), driver_(driver), device_(std::move(device)) {}

  MMRESULT Start() override {
    // A failed start returns before the wrapped input is started, so that input stays unstarted.
    if (MMRESULT failure = driver_.Failure(MidiOp::Start, device_)) return failure;
    return inner_->Start();
  }
  bool Connected() const override { return inner_->Connected(); }
  void Wake() override { inner_->Wake(); }
  MMRESULT RouteTo(platform::DriverOutput* output, platform::RouteFilter* filter) override;

 private:
  const std::unique_ptr<platform::DriverInput> inner_;
  // Held by reference, so the input must not outlive the driver that opened it.
  FaultyMidiDriver& driver_;
  const std::string device_;
};

// One open output of the wrapped system; its sends and its reset can be made to fail.
class FaultyOutput final : public platform::DriverOutput {
 public:
  FaultyOutput(std::unique_ptr<platform::DriverOutput> inner, FaultyMidiDriver& driver,
               std::string device)
      : inner_(std::move(inner)), driver_(driver), device_(std::move(device)) {}

  MMRESULT SendShort(const BYTE* bytes, std::size_t count) override {
    if (MMRESULT failure = driver_.Failure(MidiOp::ShortMsg, device_)) return failure;
    return inner_->SendShort(bytes, count);
  }
  MMRESULT SendLong(MIDIHDR* header) override {
    if (MMRESULT failure = driver_.Failure(MidiOp::LongMsg, device_)) return failure;
    return inner_->SendLong(header);
  }
  MMRESULT Reset() override {
    if (MMRESULT failure = driver_.Failure(MidiOp::Reset, device_)) return failure;
    return inner_->Reset();
  }
  void Drain() override { inner_->Drain(); }
  std::size_t Pending() const override { return inner_->Pending(); }
  bool Connected() const override { return inner_->Connected(); }

  platform::DriverOutput* Inner() const { return inner_.get(); }

 private:
  const std::unique_ptr<platform::DriverOutput> inner_;
  FaultyMidiDriver& driver_;
  const std::string device_;
};

// The wrapped input routes to the wrapped output: the system knows only its own.
MMRESULT FaultyInput::RouteTo(platform::DriverOutput* output, platform::RouteFilter* filter) {
  // Only outputs opened through this wrapper are unwrapped; any other output is passed to the
  // wrapped system as given.
  if (auto* faulty = dynamic_cast<FaultyOutput*>(output)) output = faulty->Inner();
  return inner_->RouteTo(output, filter);
}

// Maps the service's input reset onto the same operation as an output's reset, so one planned
// Reset failure matches either.
MidiOp OpOf(ServiceStep step) {
  switch (step) {
    case ServiceStep::Caps:
      return MidiOp::Caps;
    case ServiceStep::Prepare:
      return MidiOp::Prepare;
    case ServiceStep::AddBuffer:
      return MidiOp::AddBuffer;
    case ServiceStep::InputReset:
      return MidiOp::Reset;
    case ServiceStep::Unprepare:
      return MidiOp::Unprepare;
    case ServiceStep::Close:
      return MidiOp::Close;
  }
  // Reached only for a step value outside the listed cases.
  return MidiOp::Close;
}

}  // namespace

FaultyMidiDriver::FaultyMidiDriver(std::shared_ptr<platform::MidiDriver> inner)
    : inner_(std::move(inner)) {
  platform::testing::SetServiceFaults(this);
}

FaultyMidiDriver::~FaultyMidiDriver() {
  platform::testing::RemoveServiceFaults(this);
}

void FaultyMidiDriver::FailNext(MidiOp op, MMRESULT code, const std::string& device) {
  failures_.push_back({op, code, device, true});
}

void FaultyMidiDriver::FailAlways(MidiOp op, MMRESULT code, const std::string& device) {
  failures_.push_back({op, code, device, false});
}

MMRESULT FaultyMidiDriver::Failure(MidiOp op, const std::string& device) {
  // Plans are searched in the order they were added, and the first match wins. For example,
  // FailAlways(Open, X) then FailNext(Open, Y, "A") makes opening "A" fail with X every time, and
  // the Y plan is never used.
  const auto planned = std::find_if(failures_.begin(), failures_.end(), [&](const Planned& p) {
    return p.op == op && (p.device.empty() || p.device == device);
  });
  if (planned == failures_.end()) return MMSYSERR_NOERROR;
  const MMRESULT code = planned->code;
  // Only a one-time plan is used up; an always plan stays until ClearFailures.
  if (planned->once) failures_.erase(planned);
  return code;
}

MMRESULT FaultyMidiDriver::Failure(ServiceStep step, bool input, unsigned index) {
  // When nothing is planned, this returns before asking the wrapped system for its device lists.
  if (failures_.empty()) return MMSYSERR_NOERROR;
  return Failure(OpOf(step), NameOf(input, index));
}

std::string FaultyMidiDriver::NameOf(bool input, unsigned index) {
  // The index is resolved against the current list. If the list changes between calls, the same
  // index can name a different device.
  const std::vector<platform::MidiDeviceEntry> devices =
      input ? inner_->InputDevices() : inner_->OutputDevices();
  // An empty name only matches plans made for any device.
  return index < devices.size() ? devices[index].name : std::string();
}

std::vector<platform::MidiDeviceEntry> FaultyMidiDriver::InputDevices() {
  return inner_->InputDevices();
}

std::vector<platform::MidiDeviceEntry> FaultyMidiDriver::OutputDevices() {
  return inner_->OutputDevices();
}

MMRESULT FaultyMidiDriver::OpenInput(unsigned index, platform::InputSink& sink,
                                     std::unique_ptr<platform::DriverInput>& out) {
  std::string device = NameOf(true, index);
  // A planned failure returns before the wrapped open, leaving `out` untouched.
  if (MMRESULT failure = Failure(MidiOp::Open, device)) return failure;
  std::unique_ptr<platform::DriverInput> opened;
  // A failure from the wrapped system is passed back unchanged, and `out` is left as it was.
  if (MMRESULT result = inner_->OpenInput(index, sink, opened)) return result;
  out = std::make_unique<FaultyInput>(std::move(opened), *this, std::move(device));
  return MMSYSERR_NOERROR;
}

MMRESULT FaultyMidiDriver::OpenOutput(unsigned index, platform::OutputSink& sink,
                                      std::unique_ptr<platform::DriverOutput>& out) {
  std::string device = NameOf(false, index);
  if (MMRESULT failure = Failure(MidiOp::Open, device)) return failure;
  std::unique_ptr<platform::DriverOutput> opened;
  if (MMRESULT result = inner_->OpenOutput(index, sink, opened)) return result;
  out = std::make_unique<FaultyOutput>(std::move(opened), *this, std::move(device));
  return MMSYSERR_NOERROR;
}

}  // namespace faults
