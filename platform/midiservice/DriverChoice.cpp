#include "platform/midiservice/DriverChoice.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "platform/midiservice/driver/Drivers.h"

namespace platform {

namespace {

struct Choice {
  std::shared_ptr<MidiDriver> driver;
  // Added to the driver's own generation (see ServiceDeviceSetGeneration).
  std::uint64_t generationBase = 0;
  // The generation that the service reported last.
  std::uint64_t lastGeneration = 0;
};

Choice& Chosen() {
  static Choice choice;
  return choice;
}

// Puts `driver` behind the service calls, the generation going on from the last one reported.
void Install(std::shared_ptr<MidiDriver> driver) {
  Choice& choice = Chosen();
  choice.driver = std::move(driver);
  if (!choice.driver) return;  // chosen on next use, and based then
  choice.generationBase = choice.lastGeneration + 1 - choice.driver->DeviceSetGeneration();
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

const char* EnvironmentSetting() {
  const char* setting = std::getenv("MORVANE_MIDI");
  return setting != nullptr && *setting != '\0' ? setting : nullptr;
}

std::shared_ptr<MidiDriver> Choose() {
  const char* setting = EnvironmentSetting();
  if (setting == nullptr) return Automatic();
  const std::optional<MidiSystem> system = MidiSystemNamed(setting);
  if (!system) {
    std::fprintf(stderr,
                 "Morvane: unknown MORVANE_MIDI value \"%s\" (alsa, jack or virtual); "
                 "choosing automatically\n",
                 setting);
    return Automatic();
  }
  std::shared_ptr<MidiDriver> driver = MakeMidiDriver(*system);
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
std::shared_ptr<MidiDriver> MakeMidiDriver(MidiSystem system) {
  switch (system) {
    case MidiSystem::Virtual:
      return MakeVirtualMidiDriver();
    case MidiSystem::Alsa:
      return MakeAlsaMidiDriver();
    case MidiSystem::Jack:
      return MakeJackMidiDriver();
  }
  return nullptr;
}

// Main thread.
std::shared_ptr<MidiDriver> CurrentMidiDriverShared() {
  if (!Chosen().driver) Install(Choose());
  return Chosen().driver;
}

// Main thread.
MidiDriver& CurrentMidiDriver() {
  return *CurrentMidiDriverShared();
}

// Main thread.
bool NoMidiDriverChosenYet() {
  return !Chosen().driver;
}

// Main thread.
std::optional<MidiSystem> MidiSystemFromEnvironment() {
  const char* setting = EnvironmentSetting();
  return setting != nullptr ? MidiSystemNamed(setting) : std::nullopt;
}

// Main thread.
std::uint64_t ServiceDeviceSetGeneration() {
  MidiDriver& driver = CurrentMidiDriver();
  driver.LookForDeviceSetChange();
  Choice& choice = Chosen();
  choice.lastGeneration = choice.generationBase + driver.DeviceSetGeneration();
  return choice.lastGeneration;
}

// Main thread, while no device is open.
void SetMidiDriver(std::shared_ptr<MidiDriver> driver) {
  Install(std::move(driver));
}

}  // namespace platform
