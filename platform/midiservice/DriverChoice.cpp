#include "platform/midiservice/DriverChoice.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/midiservice/driver/Drivers.h"

namespace platform {

namespace {

std::shared_ptr<MidiDriver>& Chosen() {
  static std::shared_ptr<MidiDriver> driver;
  return driver;
}

std::shared_ptr<MidiDriver> Automatic() {
  if (AlsaAvailable()) {
    if (auto driver = MakeAlsaMidiDriver()) return driver;
  }
  if (JackAvailable()) {
    if (auto driver = MakeJackMidiDriver()) return driver;
  }
  return MakeNullMidiDriver();
}

std::vector<std::string> NamesOf(const std::vector<MidiDeviceEntry>& devices) {
  std::vector<std::string> names;
  names.reserve(devices.size());
  for (const MidiDeviceEntry& device : devices) names.push_back(device.name);
  return names;
}

std::shared_ptr<MidiDriver> Choose() {
  const char* setting = std::getenv("MORVANE_MIDI");
  if (setting == nullptr || *setting == '\0') return Automatic();
  const std::string name = setting;
  std::shared_ptr<MidiDriver> driver;
  if (name == "virtual") {
    driver = MakeVirtualMidiDriver();
  } else if (name == "alsa") {
    driver = MakeAlsaMidiDriver();
  } else if (name == "jack") {
    driver = MakeJackMidiDriver();
  } else {
    std::fprintf(stderr,
                 "Morvane: unknown MORVANE_MIDI value \"%s\" (alsa, jack or virtual); "
                 "choosing automatically\n",
                 setting);
    return Automatic();
  }
  if (!driver) {
    // Asked for by name, so do not quietly use another system.
    std::fprintf(stderr, "Morvane: the MIDI system \"%s\" cannot be used; no MIDI devices\n",
                 setting);
    return MakeNullMidiDriver();
  }
  return driver;
}

}  // namespace

std::vector<std::string> MidiDriver::InputNames() {
  return NamesOf(InputDevices());
}

std::vector<std::string> MidiDriver::OutputNames() {
  return NamesOf(OutputDevices());
}

// Main thread.
std::shared_ptr<MidiDriver> CurrentMidiDriverShared() {
  std::shared_ptr<MidiDriver>& driver = Chosen();
  if (!driver) driver = Choose();
  return driver;
}

// Main thread.
MidiDriver& CurrentMidiDriver() {
  CurrentMidiDriverShared();
  return *Chosen();
}

// Main thread, while no device is open.
void SetMidiDriver(std::shared_ptr<MidiDriver> driver) {
  Chosen() = std::move(driver);
}

}  // namespace platform
