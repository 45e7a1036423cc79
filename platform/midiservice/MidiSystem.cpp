#include "platform/midiservice/MidiSystem.h"

#include <memory>

#include "platform/midiservice/DriverChoice.h"
#include "platform/midiservice/driver/Drivers.h"

namespace platform {

std::string_view MidiSystemName(MidiSystem system) {
  switch (system) {
    case MidiSystem::Virtual:
      return "virtual";
    case MidiSystem::Alsa:
      return "alsa";
    case MidiSystem::Jack:
      return "jack";
  }
  return "";
}

std::string_view MidiSystemTitle(MidiSystem system) {
  switch (system) {
    case MidiSystem::Virtual:
      return "Virtual";
    case MidiSystem::Alsa:
      return "ALSA";
    case MidiSystem::Jack:
      return "JACK";
  }
  return "";
}

std::optional<MidiSystem> MidiSystemNamed(std::string_view name) {
  for (const MidiSystem system : {MidiSystem::Virtual, MidiSystem::Alsa, MidiSystem::Jack}) {
    if (name == MidiSystemName(system)) return system;
  }
  return std::nullopt;
}

// Main thread.
bool MidiSystemAvailable(MidiSystem system) {
  switch (system) {
    case MidiSystem::Virtual:
      return true;
    case MidiSystem::Alsa:
      return AlsaAvailable();
    case MidiSystem::Jack:
      return JackAvailable();
  }
  return false;
}

// Main thread.
std::optional<MidiSystem> MidiSystemInUse() {
  return MidiSystemNamed(CurrentMidiDriver().Name());
}

// Main thread.
bool MidiSystemFixedByEnvironment() {
  return MidiSystemFromEnvironment().has_value();
}

// Main thread.
MidiSwitchResult SwitchMidiSystem(MidiSystem system) {
  if (MidiSystemFixedByEnvironment()) return MidiSwitchResult::FixedByEnvironment;
  // Before the first use nothing is open, and the start's own choice is not made first: it
  // would open a client of a system about to be let go.
  if (!NoMidiDriverChosenYet()) {
    if (MidiSystemInUse() == system) return MidiSwitchResult::AlreadyInUse;
    if (AnyMidiDeviceOpen()) return MidiSwitchResult::DevicesOpen;
  }
  // JACK's driver is made without a server too (it looks for one later): ask first.
  if (!MidiSystemAvailable(system)) return MidiSwitchResult::Unavailable;
  std::shared_ptr<MidiDriver> driver = MakeMidiDriver(system);
  if (!driver) return MidiSwitchResult::Unavailable;
  SetMidiDriver(std::move(driver));
  return MidiSwitchResult::Switched;
}

}  // namespace platform
