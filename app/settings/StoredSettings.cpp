/*
 * Maps TStoredSettings onto keys of the "Morvane" section, one key per device slot through
 * SettingsKey. Reading falls back to defaults, and writing puts every field back.
 */
#include "app/settings/StoredSettings.h"

#include "app/settings/UserConfig.h"
#include "platform/IniFile.h"

namespace {

constexpr const char* kSection = "Morvane";

}  // namespace

const char* SettingsKey(TDeviceSlot slot) {
  switch (slot) {
    case TDeviceSlot::Input1:
      return "MIDIIN1";
    case TDeviceSlot::Input2:
      return "MIDIIN2";
    case TDeviceSlot::Output1:
      return "MIDIOUT1";
    case TDeviceSlot::Output2:
      return "MIDIOUT2";
  }
  // Only for a value outside the four enumerators.
  return "";
}

std::string SettingsFileName() {
  return UserConfigFileName("Morvane.ini");
}

TSettingsRead ReadSettings(const std::string& path) {
  TSettingsRead read;
  const platform::TIniFile ini(path);
  // The read error is passed back alongside the settings and does not end the read.
  read.error = ini.ReadError();
  TStoredSettings& settings = read.settings;
  settings.tweak = ini.ReadInteger(kSection, "tweak", settings.tweak);
  for (const TDeviceSlot slot : kDeviceSlots) {
    const char* key = SettingsKey(slot);
    // Only a key that exists sets a slot, so an absent key leaves the slot as none and a first run
    // keeps the scan's choice.
    if (ini.ValueExists(kSection, key)) {
      settings.Device(slot) = ini.ReadString(kSection, key, "<not available>");
    }
  }
  settings.minimized = ini.ReadBool(kSection, "minimized", false);
  return read;
}

void WriteSettings(const std::string& path, const TStoredSettings& settings) {
  platform::TIniFile ini(path);
  ini.WriteInteger(kSection, "tweak", settings.tweak);
  for (const TDeviceSlot slot : kDeviceSlots) {
    // An unset or empty name writes nothing, so a key already in the file keeps its old value and
    // is not cleared.
    if (const auto& name = settings.Device(slot); name && !name->empty()) {
      ini.WriteString(kSection, SettingsKey(slot), *name);
    }
  }
  ini.WriteBool(kSection, "minimized", settings.minimized);
}
