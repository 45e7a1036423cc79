#pragma once
// Turns the bytes of a MIDI stream into what an input sink takes: whole short messages as
// packed words, system exclusive data as pieces. JACK hands its clients raw MIDI bytes,
// normally one message per event, but a bridge may split a long system exclusive message over
// several events, and a client may use running status: the parser keeps its state from one
// event to the next. Real-time bytes (F8..FF) pass at once, also inside other messages.
#include <cstddef>

#include "platform/midiservice/driver/MidiDriver.h"

namespace platform {

class MidiByteParser {
 public:
  explicit MidiByteParser(InputSink& sink) : sink_(sink) {}

  // The thread that delivers input. No allocation, no lock.
  void Feed(const BYTE* data, std::size_t count) noexcept;

 private:
  void Status(BYTE status) noexcept;
  void Data(BYTE data) noexcept;

  InputSink& sink_;
  BYTE status_ = 0;  // running status; 0 when none
  BYTE needed_ = 0;  // data bytes the current status takes
  BYTE have_ = 0;    // data bytes collected so far
  BYTE data_[2] = {0, 0};
  bool inSysex_ = false;  // inside a system exclusive message that began with F0
};

}  // namespace platform
