/*
 * Keeps the named virtual input and output devices in two lists guarded by mutex_ and serves them
 * as a MidiDriver. Each add or remove bumps the generation and raises the device-set signal.
 * Lookups by name copy the shared pointer under the lock, then act on the device without it, so an
 * injection that blocks on full rings never holds mutex_. Opening goes by index into the current
 * list and wraps the device in a VirtualInput or VirtualOutput that shares ownership of it. The
 * factory at the end builds both lists from environment variables.
 */
#include "platform/midiservice/virtual/VirtualMidi.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "platform/midiservice/driver/ClientNumbers.h"
#include "platform/midiservice/driver/DeviceSetSignal.h"
#include "platform/midiservice/driver/Drivers.h"
#include "platform/midiservice/driver/PortNaming.h"
#include "platform/midiservice/virtual/VirtualOutput.h"

namespace platform {

namespace {

// One open virtual input: holds the device open for as long as it lives.
class VirtualInput final : public DriverInput {
 public:
  // Shared ownership keeps the device alive after RemoveInput erased it from the list, so an open
  // input outlives its removal.
  explicit VirtualInput(std::shared_ptr<VirtualInputDevice> device) : device_(std::move(device)) {}
  // Detach joins the delivery thread, so once this object is gone the sink is never called from it
  // again.
  ~VirtualInput() override { device_->Detach(); }
  MMRESULT Start() override {
    device_->Start();
    return MMSYSERR_NOERROR;
  }
  // Turns false once RemoveFrom has marked the device, while the input itself stays open.
  bool Connected() const override { return !device_->Removed(); }
  void Wake() override { device_->Wake(); }

 private:
  const std::shared_ptr<VirtualInputDevice> device_;
};

// Names may repeat, so the first match wins: the device added earliest under that name.
template <typename Device>
std::shared_ptr<Device> FindIn(const std::vector<std::shared_ptr<Device>>& devices,
                               const std::string& name) {
  for (const auto& device : devices) {
    if (device->Name() == name) return device;
  }
  return nullptr;
}

// Only the first device of that name goes; the ones after it in the list move down one index.
template <typename Device>
bool RemoveFrom(std::vector<std::shared_ptr<Device>>& devices, const std::string& name) {
  const auto found = std::find_if(devices.begin(), devices.end(),
                                  [&](const auto& device) { return device->Name() == name; });
  if (found == devices.end()) return false;
  (*found)->MarkRemoved();
  devices.erase(found);
  return true;
}

// Builds a flag vector parallel to the entries, index for index, for NumberClientsByName. The
// entries keep the list's order, so an entry's position is the index OpenInput and OpenOutput
// take.
template <typename Device>
std::vector<MidiDeviceEntry> EntriesOf(const std::vector<std::shared_ptr<Device>>& devices) {
  std::vector<MidiDeviceEntry> entries;
  std::vector<bool> ownClient;
  entries.reserve(devices.size());
  for (const auto& device : devices) {
    entries.push_back({device->Name(), device->Client()});
    ownClient.push_back(device->OwnClient());
  }
  NumberClientsByName(entries, ownClient);
  return entries;
}

// A name without ':' names no client apart from the device: its client is the name itself,
// and no other device belongs to it, though another may have the same name.
bool IsOwnClient(const std::string& name) {
  // "Synth:Port 1" contains ':', so it is not its own client; "Virtual In 1" is.
  return name.find(':') == std::string::npos;
}

// A comma-separated list; unset gives the defaults, set but empty gives no devices.
std::vector<std::string> NamesFromEnvironment(const char* variable,
                                              std::vector<std::string> defaults) {
  const char* value = std::getenv(variable);
  // Unset and set differ: only a null result from getenv falls back to the defaults.
  if (value == nullptr) return defaults;
  std::vector<std::string> names;
  std::istringstream list(value);
  // Empty items are skipped and spaces are kept, so "A,,B," gives "A" and "B", and " A" keeps its
  // leading space.
  for (std::string name; std::getline(list, name, ',');) {
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

}  // namespace

// Each Add bumps the generation once, so the default lists of two inputs and two outputs leave it
// at 4.
VirtualMidiDriver::VirtualMidiDriver(const std::vector<std::string>& inputs,
                                     const std::vector<std::string>& outputs) {
  for (const auto& name : inputs) AddInput(name);
  for (const auto& name : outputs) AddOutput(name);
}

void VirtualMidiDriver::AddInput(const std::string& name) {
  // The client comes from the name itself, and a name without ':' makes the device a client of its
  // own.
  Add(inputs_, name, ClientPart(name), IsOwnClient(name));
}

void VirtualMidiDriver::AddOutput(const std::string& name) {
  Add(outputs_, name, ClientPart(name), IsOwnClient(name));
}

void VirtualMidiDriver::AddInput(const std::string& name, const std::string& client) {
  // An explicit client is shared with other devices of that client, so the device is never a
  // client of its own.
  Add(inputs_, name, client, false);
}

void VirtualMidiDriver::AddOutput(const std::string& name, const std::string& client) {
  Add(outputs_, name, client, false);
}

template <typename Device>
void VirtualMidiDriver::Add(std::vector<std::shared_ptr<Device>>& devices, const std::string& name,
                            const std::string& client, bool ownClient) {
  // No check for a duplicate name: a second device of the same name is appended behind the first.
  std::lock_guard lock(mutex_);
  devices.push_back(std::make_shared<Device>(name, client, ownClient));
  Changed();
}

bool VirtualMidiDriver::RemoveInput(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (!RemoveFrom(inputs_, name)) return false;
  // The list changes only when a device was found, so an unknown name leaves the generation as it
  // was.
  Changed();
  return true;
}

bool VirtualMidiDriver::RemoveOutput(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (!RemoveFrom(outputs_, name)) return false;
  Changed();
  return true;
}

void VirtualMidiDriver::Changed() {
  // A caller comparing DeviceSetGeneration before and after sees every add and remove; the signal
  // is raised while mutex_ is still held.
  generation_.fetch_add(1, std::memory_order_release);
  device_set_signal::Raise();
}

std::shared_ptr<VirtualInputDevice> VirtualMidiDriver::FindInput(const std::string& name) {
  std::lock_guard lock(mutex_);
  // The returned copy stays valid after the lock is released, even if the device is removed
  // meanwhile.
  return FindIn(inputs_, name);
}

std::shared_ptr<VirtualOutputDevice> VirtualMidiDriver::FindOutput(const std::string& name) {
  std::lock_guard lock(mutex_);
  return FindIn(outputs_, name);
}

bool VirtualMidiDriver::InjectShort(const std::string& input, DWORD packed) {
  const auto device = FindInput(input);
  // Covers an unknown name and a device that is not open alike; the injection itself may wait
  // while the rings are full.
  return device && device->InjectShort(packed);
}

bool VirtualMidiDriver::InjectSysex(const std::string& input, const std::vector<BYTE>& bytes) {
  return InjectSysex(input, bytes.data(), bytes.size());
}

bool VirtualMidiDriver::InjectSysex(const std::string& input, const BYTE* bytes,
                                    std::size_t count) {
  const auto device = FindInput(input);
  return device && device->InjectSysex(bytes, count);
}

bool VirtualMidiDriver::InjectLoss(const std::string& input, std::uint32_t count) {
  const auto device = FindInput(input);
  return device && device->InjectLoss(count);
}

bool VirtualMidiDriver::WaitIdle(const std::string& input, std::chrono::milliseconds timeout) {
  const auto device = FindInput(input);
  return device && device->WaitIdle(timeout);
}

std::vector<VirtualSentMessage> VirtualMidiDriver::Sent(const std::string& output) {
  const auto device = FindOutput(output);
  // An unknown output gives an empty list here, 0 from SentCount and false from WaitSent.
  return device ? device->Sent() : std::vector<VirtualSentMessage>{};
}

std::size_t VirtualMidiDriver::SentCount(const std::string& output) {
  const auto device = FindOutput(output);
  return device ? device->SentCount() : 0;
}

bool VirtualMidiDriver::WaitSent(const std::string& output, std::size_t count,
                                 std::chrono::milliseconds timeout) {
  const auto device = FindOutput(output);
  return device && device->WaitSent(count, timeout);
}

void VirtualMidiDriver::ClearSent(const std::string& output) {
  // An unknown name is ignored without a report, as in HoldLongMessages and the tap setters.
  if (const auto device = FindOutput(output)) device->ClearSent();
}

void VirtualMidiDriver::HoldLongMessages(const std::string& output, bool hold) {
  if (const auto device = FindOutput(output)) device->Hold(hold);
}

void VirtualMidiDriver::SetInputTap(const std::string& input, VirtualInputTap tap, void* context) {
  if (const auto device = FindInput(input)) device->SetTap(tap, context);
}

void VirtualMidiDriver::SetOutputTap(const std::string& output, VirtualOutputTap tap,
                                     void* context) {
  if (const auto device = FindOutput(output)) device->SetTap(tap, context);
}

std::vector<MidiDeviceEntry> VirtualMidiDriver::InputDevices() {
  std::lock_guard lock(mutex_);
  return EntriesOf(inputs_);
}

std::vector<MidiDeviceEntry> VirtualMidiDriver::OutputDevices() {
  std::lock_guard lock(mutex_);
  return EntriesOf(outputs_);
}

MMRESULT VirtualMidiDriver::OpenInput(unsigned index, InputSink& sink,
                                      std::unique_ptr<DriverInput>& out) {
  std::lock_guard lock(mutex_);
  // The index refers to the list as it stands now, so a removal before this call shifts which
  // device it opens.
  if (index >= inputs_.size()) return MMSYSERR_BADDEVICEID;
  const auto& device = inputs_[index];
  // Like most hardware inputs, one open at a time.
  if (!device->Attach(sink)) return MMSYSERR_ALLOCATED;
  out = std::make_unique<VirtualInput>(device);
  return MMSYSERR_NOERROR;
}

MMRESULT VirtualMidiDriver::OpenOutput(unsigned index, OutputSink& sink,
                                       std::unique_ptr<DriverOutput>& out) {
  std::lock_guard lock(mutex_);
  if (index >= outputs_.size()) return MMSYSERR_BADDEVICEID;
  // No check for an earlier open: each call builds another VirtualOutput, with its own worker
  // thread, over the same device.
  out = std::make_unique<VirtualOutput>(outputs_[index], sink);
  return MMSYSERR_NOERROR;
}

// The devices come from MORVANE_VIRTUAL_INPUTS and MORVANE_VIRTUAL_OUTPUTS, comma-separated.
std::shared_ptr<MidiDriver> MakeVirtualMidiDriver() {
  // With both variables unset there are two inputs and two outputs under the default names.
  return std::make_shared<VirtualMidiDriver>(
      NamesFromEnvironment("MORVANE_VIRTUAL_INPUTS", {"Virtual In 1", "Virtual In 2"}),
      NamesFromEnvironment("MORVANE_VIRTUAL_OUTPUTS", {"Virtual Out 1", "Virtual Out 2"}));
}

}  // namespace platform
