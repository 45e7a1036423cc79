#pragma once
// morvane --list-devices: the input and output devices of the MIDI system that the program
// would use, one per line with its client, for a user reporting a problem. Opens no device and
// writes no file. Main thread, before any window; no Qt.
#include <iosfwd>
#include <string>

// Puts in use the system that the settings file `settingsFileName` stores (unless MORVANE_MIDI
// names one) and writes to `out`:
//   MIDI system: JACK
//   input<TAB>KESTRA:out 1<TAB>client KESTRA
//   output<TAB>KES:in 1<TAB>client KES
// the inputs first, each list in the system's order. Returns 0; 1, with the reason on `err`,
// when no MIDI system can be used (the ALSA sequencer does not open and no JACK server runs,
// or the system that MORVANE_MIDI names is not there).
int ListMidiDevices(const std::string& settingsFileName, std::ostream& out, std::ostream& err);
