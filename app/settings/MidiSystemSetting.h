#pragma once
// The MIDI system that the user chose in the window, kept in the settings file in a section of
// its own ("[MIDI]", key "system", value "alsa" or "jack"), so that the window's own section and
// every other byte of the file stay as they were. MORVANE_MIDI, when it names a system, wins over
// the stored choice. Main thread; no Qt.
#include <optional>
#include <string>

#include "platform/IniFile.h"
#include "platform/midiservice/MidiSystem.h"

inline constexpr const char* kMidiSystemSection = "MIDI";
inline constexpr const char* kMidiSystemKey = "system";

// The stored choice: one of the systems a user chooses among (platform::kUserMidiSystems); none
// when the file, the section or the key is missing, the file cannot be read, or the value is
// any other (a later version's system, a typing error), which is then left for the automatic
// choice.
std::optional<platform::MidiSystem> ReadMidiSystemSetting(const platform::TIniFile& ini);

// Stores `system` when it is one a user chooses among; nothing for the virtual system, which
// only the environment chooses. Only the one line of the key changes (or the section is added at
// the end). Raises EIniFileException as TIniFile's writes do, the file then keeping what it held.
void WriteMidiSystemSetting(platform::TIniFile& ini, platform::MidiSystem system);

// At start, before the MIDI service's first use (and for --list-devices): puts the stored system
// in use unless MORVANE_MIDI names one. Returns the switch's result, or none when nothing is
// stored; a system that cannot be used now leaves the automatic choice to the first use.
std::optional<platform::MidiSwitchResult> UseStoredMidiSystem(const platform::TIniFile& ini);
