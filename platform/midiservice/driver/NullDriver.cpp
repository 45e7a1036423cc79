/*
 * Refuses to open any input or output, since both device lists are empty, and builds the driver
 * for CurrentMidiDriver's choice.
 */
#include "platform/midiservice/driver/NullDriver.h"

#include "platform/midiservice/driver/Drivers.h"

namespace platform {

// No index can be valid against an empty list, so `out` is left as it was and the sink is never
// called.
MMRESULT NullMidiDriver::OpenInput(unsigned, InputSink&, std::unique_ptr<DriverInput>&) {
  return MMSYSERR_BADDEVICEID;
}

MMRESULT NullMidiDriver::OpenOutput(unsigned, OutputSink&, std::unique_ptr<DriverOutput>&) {
  return MMSYSERR_BADDEVICEID;
}

std::shared_ptr<MidiDriver> MakeNullMidiDriver() {
  return std::make_shared<NullMidiDriver>();
}

}  // namespace platform
