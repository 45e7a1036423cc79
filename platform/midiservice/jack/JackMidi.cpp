#include "platform/midiservice/jack/JackMidi.h"

#include "platform/midiservice/driver/Drivers.h"
#include "platform/midiservice/driver/PortNaming.h"
#include "platform/midiservice/jack/JackInput.h"
#include "platform/midiservice/jack/JackOutput.h"

namespace platform {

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

std::vector<JackDevice> JackMidiDriver::Devices(unsigned long peerDirection) {
  std::vector<JackDevice> devices;
  const std::shared_ptr<JackClient> client = Client();
  if (client == nullptr) return devices;
  std::vector<JackPortReport> reports;
  for (JackClient::PortInfo& port : client->ForeignMidiPorts(peerDirection)) {
    reports.push_back({std::move(port.fullName), std::move(port.aliases)});
  }
  for (const NamedPort& named : NameJackPorts(reports)) {
    devices.push_back({named.name, reports[named.report].fullName, named.client});
  }
  return devices;
}

std::vector<MidiDeviceEntry> JackMidiDriver::Entries(unsigned long peerDirection) {
  std::vector<MidiDeviceEntry> entries;
  for (JackDevice& device : Devices(peerDirection)) {
    entries.push_back({std::move(device.name), std::move(device.client)});
  }
  return entries;
}

std::vector<MidiDeviceEntry> JackMidiDriver::InputDevices() {
  return Entries(JackPortIsOutput);
}

std::vector<MidiDeviceEntry> JackMidiDriver::OutputDevices() {
  return Entries(JackPortIsInput);
}

MMRESULT JackMidiDriver::OpenInput(unsigned index, InputSink& sink,
                                   std::unique_ptr<DriverInput>& out) {
  const std::vector<JackDevice> devices = Devices(JackPortIsOutput);
  if (index >= devices.size()) return MMSYSERR_BADDEVICEID;
  MMRESULT result = MMSYSERR_NOERROR;
  out = JackInput::Open(client_, devices[index], sink, result);
  return result;
}

MMRESULT JackMidiDriver::OpenOutput(unsigned index, OutputSink& sink,
                                    std::unique_ptr<DriverOutput>& out) {
  const std::vector<JackDevice> devices = Devices(JackPortIsInput);
  if (index >= devices.size()) return MMSYSERR_BADDEVICEID;
  MMRESULT result = MMSYSERR_NOERROR;
  out = JackOutput::Open(client_, devices[index], sink, result);
  return result;
}

bool JackAvailable() {
  return JackClient::Current(kJackClientName) != nullptr;
}

std::shared_ptr<MidiDriver> MakeJackMidiDriver() {
  return std::make_shared<JackMidiDriver>();
}

}  // namespace platform
