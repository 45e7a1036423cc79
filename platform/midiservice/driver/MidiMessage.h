#pragma once
// The length of a short MIDI message, known from its status byte alone. The byte parser, the
// service's short-message send and the monitor line all read it from here.
#include "platform/midiservice/driver/MidiTypes.h"

namespace platform {

// Any thread. The data bytes that follow `status` in a short message: two for note off and on,
// polyphonic pressure, control change, pitch bend and song position; one for program change,
// channel pressure, time code quarter frame and song select; none for the rest. System
// exclusive (F0 ... F7) has no fixed length and is framed apart.
constexpr unsigned ShortMessageDataBytes(BYTE status) noexcept {
  switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
      return 1;
    case 0xF0:
      return status == 0xF1 || status == 0xF3 ? 1 : status == 0xF2 ? 2 : 0;
    default:
      return 2;
  }
}

}  // namespace platform
