#include "platform/midiservice/jack/JackMidi.h"

#include "platform/midiservice/driver/ClientNumbers.h"
#include "platform/midiservice/driver/Drivers.h"
#include "platform/midiservice/driver/PortNaming.h"
#include "platform/midiservice/jack/JackInput.h"
#include "platform/midiservice/jack/JackOutput.h"

namespace platform {

namespace {

// The devices that send to us (JackPortIsOutput) or that we send to (JackPortIsInput), as
// `client` finds them.
std::vector<JackDevice> Devices(const JackClient& client, unsigned long peerDirection) {
  std::vector<JackDevice> devices;
  std::vector<JackPortReport> reports;
  for (JackClient::PortInfo& port : client.ForeignMidiPorts(peerDirection)) {
    reports.push_back({std::move(port.fullName), std::move(port.aliases)});
  }
  for (const NamedPort& named : NameJackPorts(reports)) {
    devices.push_back({named.name, reports[named.report].fullName, named.client});
  }
  return devices;
}

std::vector<MidiDeviceEntry> Entries(const std::vector<JackDevice>& devices) {
  std::vector<MidiDeviceEntry> entries;
  entries.reserve(devices.size());
  for (const JackDevice& device : devices) entries.push_back({device.name, device.client});
  // A JACK client's name is unique on its server; an ALSA client seen through a bridge is
  // known by its name alone.
  NumberClientsByName(entries);
  return entries;
}

}  // namespace

JackMidiDriver::JackMidiDriver() {
  Client();
}

std::shared_ptr<JackClient> JackMidiDriver::Client() {
  client_ = JackClient::Current(kJackClientName);
  return client_;
}

void JackMidiDriver::LookForDeviceSetChange() {
  if (client_ != nullptr && client_->Alive()) return;
  // Each look is a connection attempt; once a second is soon enough for a server coming up.
  constexpr auto kServerLookInterval = std::chrono::seconds(1);
  const auto now = std::chrono::steady_clock::now();
  if (now - lastServerLook_ < kServerLookInterval) return;
  lastServerLook_ = now;
  Client();  // a client that opens changes the generation
}

const DeviceLists<JackDevice>& JackMidiDriver::Lists() {
  // First: a client that opens changes the generation.
  const std::shared_ptr<JackClient> client = Client();
  // Read before enumerating: a change while it runs makes the next call enumerate again.
  const std::uint64_t generation = DeviceSetGeneration();
  return cache_.For(generation, [&client] {
    DeviceLists<JackDevice> lists;
    if (client == nullptr) return lists;
    lists.inputs = Devices(*client, JackPortIsOutput);
    lists.outputs = Devices(*client, JackPortIsInput);
    return lists;
  });
}

const JackDevice* JackMidiDriver::Listed(bool input, unsigned index) {
  return cache_.Listed(input, index, [this] { Lists(); });
}

std::vector<MidiDeviceEntry> JackMidiDriver::InputDevices() {
  return Entries(Lists().inputs);
}

std::vector<MidiDeviceEntry> JackMidiDriver::OutputDevices() {
  return Entries(Lists().outputs);
}

MMRESULT JackMidiDriver::OpenInput(unsigned index, InputSink& sink,
                                   std::unique_ptr<DriverInput>& out) {
  const JackDevice* device = Listed(true, index);
  if (device == nullptr) return MMSYSERR_BADDEVICEID;
  if (client_ == nullptr) return MMSYSERR_NODRIVER;  // listed on a server that has gone
  MMRESULT result = MMSYSERR_NOERROR;
  out = JackInput::Open(client_, *device, sink, result);
  return result;
}

MMRESULT JackMidiDriver::OpenOutput(unsigned index, OutputSink& sink,
                                    std::unique_ptr<DriverOutput>& out) {
  const JackDevice* device = Listed(false, index);
  if (device == nullptr) return MMSYSERR_BADDEVICEID;
  if (client_ == nullptr) return MMSYSERR_NODRIVER;  // listed on a server that has gone
  MMRESULT result = MMSYSERR_NOERROR;
  out = JackOutput::Open(client_, *device, sink, result);
  return result;
}

bool JackAvailable() {
  return JackClient::Current(kJackClientName) != nullptr;
}

std::shared_ptr<MidiDriver> MakeJackMidiDriver() {
  return std::make_shared<JackMidiDriver>();
}

}  // namespace platform
