#pragma once
// Which MIDI system the service runs on, and changing it while the program runs: the systems a
// user can choose, whether each can be used now, the one in use, and the switch. The choice at
// start is MORVANE_MIDI's when it names a system, else the first use of the service makes one
// (MidiDriver.h), unless a switch came before.
#include <optional>
#include <string_view>

namespace platform {

enum class MidiSystem {
  Virtual,  // the in-process devices of tests and the demo
  Alsa,     // the ALSA sequencer
  Jack,     // a JACK server (or PipeWire's)
};

// The systems a user chooses among, in the order a menu lists them.
inline constexpr MidiSystem kUserMidiSystems[] = {MidiSystem::Alsa, MidiSystem::Jack};

// Any thread. "virtual", "alsa" or "jack": the spelling of MORVANE_MIDI and the settings file.
std::string_view MidiSystemName(MidiSystem system);
// Any thread. "ALSA", "JACK" or "Virtual": as a menu or a log line shows it.
std::string_view MidiSystemTitle(MidiSystem system);
// Any thread. The system a name spells (exactly as MidiSystemName gives it), or none.
std::optional<MidiSystem> MidiSystemNamed(std::string_view name);

// Main thread. Whether `system` can be used now: the ALSA sequencer opens, a JACK server
// answers; the virtual one always can. Asks the system each time (a JACK server may have
// started or stopped since), so it is for a menu about to show, not for a loop.
bool MidiSystemAvailable(MidiSystem system);

// Main thread. The system behind the service calls (making the start's choice if none was made
// yet); none when the service has no system at all, as when none could be used at start.
std::optional<MidiSystem> MidiSystemInUse();

// Main thread. True when MORVANE_MIDI names a system: it stays the one in use, whatever a
// switch asks for.
bool MidiSystemFixedByEnvironment();

enum class MidiSwitchResult {
  Switched,            // the service runs on the wanted system now
  AlreadyInUse,        // it ran on it already: nothing changed
  FixedByEnvironment,  // MORVANE_MIDI names the system in use: it stays
  DevicesOpen,         // an input or output is open: nothing changed; close them all first
  Unavailable,         // the wanted system cannot be used now: the one in use stays
};

// Main thread, with every input and output closed. Puts `system` behind the service calls: the
// device counts, capabilities and opens are the new system's from now on, and the device-set
// generation (MidiDeviceSetGeneration) changes, so that whoever lists the devices lists them
// anew. The old system's driver is let go once no device holds it (the program's JACK client
// stays on its server, without ports, to keep its name). Before the service's
// first use it makes the start's choice itself, without trying the automatic one first.
MidiSwitchResult SwitchMidiSystem(MidiSystem system);

}  // namespace platform
