#pragma once
// Factories of the MIDI systems that CurrentMidiDriver() chooses from. Main thread.
#include <memory>

#include "platform/midiservice/driver/MidiDriver.h"

namespace platform {
std::shared_ptr<MidiDriver> MakeNullMidiDriver();     // no devices at all
std::shared_ptr<MidiDriver> MakeVirtualMidiDriver();  // the in-process virtual driver
bool AlsaAvailable();                                 // the ALSA sequencer can be opened
std::shared_ptr<MidiDriver> MakeAlsaMidiDriver();
bool JackAvailable();  // a JACK server runs
std::shared_ptr<MidiDriver> MakeJackMidiDriver();
}  // namespace platform
