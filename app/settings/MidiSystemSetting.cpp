/*
 * Reads and writes the MIDI system choice through the INI file, filtering both ways through the
 * list of systems a user may choose, and applies a stored choice through SwitchMidiSystem.
 */
#include "app/settings/MidiSystemSetting.h"

#include <algorithm>
#include <iterator>

namespace {

bool UserChoosable(platform::MidiSystem system) {
  return std::find(std::begin(platform::kUserMidiSystems), std::end(platform::kUserMidiSystems),
                   system) != std::end(platform::kUserMidiSystems);
}

}  // namespace

std::optional<platform::MidiSystem> ReadMidiSystemSetting(const platform::TIniFile& ini) {
  const std::optional<platform::MidiSystem> system =
      platform::MidiSystemNamed(ini.ReadString(kMidiSystemSection, kMidiSystemKey, ""));
  // A name that MidiSystemNamed knows but the user list lacks reads the same as no setting.
  if (!system || !UserChoosable(*system)) return std::nullopt;
  return system;
}

void WriteMidiSystemSetting(platform::TIniFile& ini, platform::MidiSystem system) {
  // A system outside the user list is not written, and the file stays as it was.
  if (!UserChoosable(system)) return;
  ini.WriteString(kMidiSystemSection, kMidiSystemKey, platform::MidiSystemName(system));
}

std::optional<platform::MidiSwitchResult> UseStoredMidiSystem(const platform::TIniFile& ini) {
  const std::optional<platform::MidiSystem> stored = ReadMidiSystemSetting(ini);
  if (!stored) return std::nullopt;
  return platform::SwitchMidiSystem(*stored);
}
