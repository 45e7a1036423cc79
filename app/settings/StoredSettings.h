#pragma once
// What the program keeps between runs in its settings file, section "Morvane": the tweak, the
// device each of the four lists wants (also one that is absent now) and "Run minimized". Read
// and written through the platform's INI file, which leaves every other byte of the file as it
// was. No window here: the command line uses it too. Main thread only.
#include <array>
#include <optional>
#include <string>

#include "midi/RouteRules.h"

// The four device lists, in the order their keys are read and written.
enum class TDeviceSlot { Input1, Input2, Output1, Output2 };
inline constexpr std::array<TDeviceSlot, 4> kDeviceSlots = {
    TDeviceSlot::Input1, TDeviceSlot::Input2, TDeviceSlot::Output1, TDeviceSlot::Output2};

// "MIDIIN1", "MIDIIN2", "MIDIOUT1", "MIDIOUT2".
const char* SettingsKey(TDeviceSlot slot);

struct TStoredSettings {
  int tweak = kDefaultTweak;
  // Per slot: the stored name, or none when the file has no key for it (a first run keeps what
  // the device scan chose).
  std::array<std::optional<std::string>, 4> devices;
  bool minimized = false;

  std::optional<std::string>& Device(TDeviceSlot slot) { return devices[static_cast<int>(slot)]; }
  const std::optional<std::string>& Device(TDeviceSlot slot) const {
    return devices[static_cast<int>(slot)];
  }
};

// Where the settings file lives: $XDG_CONFIG_HOME/Morvane.ini, by default ~/.config/Morvane.ini.
std::string SettingsFileName();

struct TSettingsRead {
  TStoredSettings settings;
  // Set when the file exists but cannot be read ("Unable to read <path>: <reason>"); the
  // settings are then the defaults, and the file must not be written over.
  std::optional<std::string> error;
};

// Reads `path`; a missing file, or one that is no regular file, gives the defaults.
TSettingsRead ReadSettings(const std::string& path);

// Writes the tweak, each device name that is not empty, and the option into `path`. Raises the
// INI file's error when the file cannot be written.
void WriteSettings(const std::string& path, const TStoredSettings& settings);
