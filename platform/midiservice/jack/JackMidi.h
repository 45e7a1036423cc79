#pragma once
// The JACK MIDI system: every MIDI port of the other JACK clients (and of PipeWire's JACK) is
// a device, named by the naming rule in PortNaming.h; the program's own ports are named after
// the devices they connect to, under the client name "Morvane". The device lists are
// enumerated once per change of the device set (JackClient::DeviceSetGeneration); a device ID
// is an index into the lists last enumerated, and opening takes the port found at that index.
#include <chrono>

#include "platform/midiservice/driver/DeviceListCache.h"
#include "platform/midiservice/driver/MidiDriver.h"
#include "platform/midiservice/jack/JackClient.h"
#include "platform/midiservice/jack/JackPorts.h"

namespace platform {

class JackMidiDriver final : public MidiDriver {
 public:
  // Main thread. Connects to the server when one runs, or at the first enumeration after.
  JackMidiDriver();

  const char* Name() const override { return "jack"; }
  // Any thread.
  std::uint64_t DeviceSetGeneration() const override { return JackClient::DeviceSetGeneration(); }
  // The client's callbacks tell of every change while a server runs; without one, this looks
  // for a server that has started, at most once a second.
  void LookForDeviceSetChange() override;
  // While a server runs.
  bool TellsDeviceSetChanges() const override { return client_ != nullptr && client_->Alive(); }
  std::vector<MidiDeviceEntry> InputDevices() override;
  std::vector<MidiDeviceEntry> OutputDevices() override;
  MMRESULT OpenInput(unsigned index, InputSink& sink, std::unique_ptr<DriverInput>& out) override;
  MMRESULT OpenOutput(unsigned index, OutputSink& sink,
                      std::unique_ptr<DriverOutput>& out) override;

 private:
  // The process's client, a new one once the server went away and came back; null without a
  // server. Every enumeration asks, so that a server that has gone shows no devices and one
  // that has come is used at once.
  std::shared_ptr<JackClient> Client();
  // The lists of the current device set: those kept while the client's callbacks tell of no
  // change, else enumerated anew.
  const DeviceLists<JackDevice>& Lists();
  // The device at `index` of the lists last enumerated (enumerating first when there are none
  // yet): the caller saw those.
  const JackDevice* Listed(bool input, unsigned index);

  std::shared_ptr<JackClient> client_;
  std::chrono::steady_clock::time_point lastServerLook_{};
  DeviceListCache<JackDevice> cache_;
};

// The name of the program's JACK client.
constexpr const char* kJackClientName = "Morvane";

}  // namespace platform
