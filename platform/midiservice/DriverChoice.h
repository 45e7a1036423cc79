#pragma once
// The service's own view of the chosen MIDI system.
#include <memory>

#include "platform/midiservice/driver/MidiDriver.h"

namespace platform {
// Main thread. The driver behind the MIDI service calls, shared so that open devices keep the
// driver that opened them even when it is replaced.
std::shared_ptr<MidiDriver> CurrentMidiDriverShared();
}  // namespace platform
