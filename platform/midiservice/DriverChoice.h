#pragma once
// The service's own view of the chosen MIDI system.
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/midiservice/MidiSystem.h"
#include "platform/midiservice/driver/MidiDriver.h"

namespace platform {
// Main thread. The driver behind the MIDI service calls, shared so that open devices keep the
// driver that opened them even when it is replaced.
std::shared_ptr<MidiDriver> CurrentMidiDriverShared();
// Main thread. A new driver of `system`; null when it cannot be used.
std::shared_ptr<MidiDriver> MakeMidiDriver(MidiSystem system);
// Main thread. True until the first service call has chosen a driver (or one was set).
bool NoMidiDriverChosenYet();
// Main thread. The system that MORVANE_MIDI names, when it names one.
std::optional<MidiSystem> MidiSystemFromEnvironment();
// Main thread. The service's device-set generation: the current driver's, moved on past every
// value reported before whenever the driver is replaced, since each driver counts from its own
// start.
std::uint64_t ServiceDeviceSetGeneration();
// Main thread. Whether any input or output is open (MidiService.cpp keeps them).
bool AnyMidiDeviceOpen();
}  // namespace platform
