/*
 * Puts the stored MIDI system in use and checks that the system can be opened. Then it prints one
 * header line and one tab-separated line per input and output device, walking the device-count and
 * capability calls of the MIDI service. Each failure writes its reason to `err` and returns 1.
 */
#include "app/cli/MidiDeviceListing.h"

#include <optional>
#include <ostream>

#include "app/settings/MidiSystemSetting.h"
#include "platform/IniFile.h"
#include "platform/midiservice/MidiService.h"
#include "platform/midiservice/MidiSystem.h"

namespace {

// The virtual system has no specific reason and gets the general text.
const char* WhyUnavailable(platform::MidiSystem system) {
  switch (system) {
    case platform::MidiSystem::Alsa:
      return "the ALSA sequencer (/dev/snd/seq) cannot be opened";
    case platform::MidiSystem::Jack:
      return "no JACK server is running";
    case platform::MidiSystem::Virtual:
      break;
  }
  return "it cannot be used";
}

void ListInputs(std::ostream& out) {
  // Ids run from 0 below the count; a device whose capabilities cannot be read is skipped, and the
  // list goes on.
  for (UINT id = 0; id < midiInGetNumDevs(); ++id) {
    MIDIINCAPSA caps{};
    if (midiInGetDevCapsA(id, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
    out << "input\t" << caps.szPname << "\tclient " << caps.szClient << '\n';
  }
}

void ListOutputs(std::ostream& out) {
  for (UINT id = 0; id < midiOutGetNumDevs(); ++id) {
    MIDIOUTCAPSA caps{};
    if (midiOutGetDevCapsA(id, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
    out << "output\t" << caps.szPname << "\tclient " << caps.szClient << '\n';
  }
}

}  // namespace

int ListMidiDevices(const std::string& settingsFileName, std::ostream& out, std::ostream& err) {
  // This must come before MidiSystemInUse, so that the stored choice is the one listed.
  UseStoredMidiSystem(platform::TIniFile(settingsFileName));
  const std::optional<platform::MidiSystem> system = platform::MidiSystemInUse();
  if (!system) {
    err << "morvane: no MIDI system is available: the ALSA sequencer cannot be opened and no "
           "JACK server is running\n"
        << std::flush;
    return 1;
  }
  // A JACK driver is made without a server too, to look for one later.
  if (!platform::MidiSystemAvailable(*system)) {
    err << "morvane: the MIDI system " << platform::MidiSystemTitle(*system)
        << " cannot be used: " << WhyUnavailable(*system) << '\n'
        << std::flush;
    return 1;
  }
  out << "MIDI system: " << platform::MidiSystemTitle(*system) << '\n';
  ListInputs(out);
  ListOutputs(out);
  out << std::flush;
  return out ? 0 : 1;  // a full disk or a closed pipe is no answer
}
