#pragma once
// A route from an open input straight to an open output of the same MIDI system, served on the
// input's own thread: each message that arrives goes out in the same period (JACK) or at once
// (ALSA), without waiting for the main thread. The program supplies the filter; the MIDI
// system only moves bytes.
#include <cstddef>

#include "platform/midiservice/driver/MidiTypes.h"

namespace platform {

// What the input's thread asks about each message of a route. Called on that thread only,
// one message at a time, in arrival order. Lock-free, allocation-free, never waits.
class RouteFilter {
 public:
  // The short message to send in place of `packed` (status in bits 0-7, as InputSink gets
  // it), or 0 to send nothing. System exclusive data is not asked about: it goes out unchanged,
  // in order with the short messages around it.
  virtual DWORD Filter(DWORD packed) noexcept = 0;
  // The short message `packed` (as Filter returned it) has gone to the output.
  virtual void Sent(DWORD packed) noexcept = 0;
  // A message could not be sent: the output refused it with `error` (it is then lost).
  virtual void Failed(MMRESULT error) noexcept = 0;
  // A message, or the rest of a system exclusive message, of `bytes` bytes was dropped: the
  // output's buffers did not keep up for so long that the route could hold it no longer. Once
  // per message, at its end.
  virtual void Dropped(std::size_t bytes) noexcept { (void)bytes, Failed(MIDIERR_NOTREADY); }

 protected:
  ~RouteFilter() = default;
};

}  // namespace platform
