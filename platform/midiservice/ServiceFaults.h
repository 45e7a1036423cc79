#pragma once
// How a test makes a step fail that the MIDI service carries out on its own, without the MIDI
// system: capabilities come from the system's device list, and headers, the input's buffer
// queue, an input's reset and closing are the service's bookkeeping. (What the MIDI system
// itself does fails through a test driver that wraps it.) None of these steps is on the
// message path; each asks with one atomic load when no test has put faults in.
#include "platform/midiservice/driver/MidiTypes.h"

namespace platform::testing {

enum class ServiceStep { Caps, Prepare, AddBuffer, InputReset, Unprepare, Close };

class ServiceFaults {
 public:
  // Main thread. The code that `step` on the device is to fail with, 0 for none. The device is
  // its index in its list (MIDI_MAPPER for the output mapper's capabilities).
  virtual MMRESULT Failure(ServiceStep step, bool input, unsigned deviceIndex) = 0;

 protected:
  ~ServiceFaults() = default;
};

// Main thread. Puts `faults` in place of any others; they stay in until removed.
void SetServiceFaults(ServiceFaults* faults);
// Main thread. Takes `faults` out, if they are still the ones in.
void RemoveServiceFaults(ServiceFaults* faults);
// Main thread, before each step. 0 while no faults are in.
MMRESULT ServiceFailure(ServiceStep step, bool input, unsigned deviceIndex);

}  // namespace platform::testing
