#pragma once
// A direct route from an open ALSA input to an open ALSA output (DirectRoute.h): the input's
// thread sends each message that arrives, as the program's filter has it, at once to the
// output's device. It sends from a port of the input's own sequencer client, named as the
// output's port is ("out <device name>") and subscribed to the same device. The output's own
// handle will not do: alsa-lib's handle is no more than one thread's at a time for sending (its
// buffers are unguarded), and the output's thread sends on it. The input's thread is the only
// one that sends on the input's handle.
#include <memory>

#include "platform/midiservice/alsa/AlsaOutput.h"
#include "platform/midiservice/alsa/AlsaSequencer.h"
#include "platform/midiservice/driver/DirectRoute.h"

namespace platform {

class AlsaRoute {
 public:
  // Main thread. A route from the input whose sequencer is `input` to `output`, through
  // `filter`: 0 or a code in `result`, and on failure no route and no port.
  static std::unique_ptr<AlsaRoute> Open(AlsaSequencer& input, const AlsaOutput& output,
                                         RouteFilter& filter, MMRESULT& result);
  // Main thread, once the input's thread is out of the route for good. Closes its port.
  ~AlsaRoute();
  AlsaRoute(const AlsaRoute&) = delete;
  AlsaRoute& operator=(const AlsaRoute&) = delete;

  // The input's thread, one message at a time in arrival order. Lock-free, allocation-free,
  // never waits: what the sequencer refuses is reported to the filter and lost.
  // What the filter made of `packed` and was sent (or failed to be): 0 when it dropped it.
  DWORD SendShort(DWORD packed) noexcept;
  // A piece of a system exclusive message, as the input received it: it goes out whole, with
  // no filter. Once a piece is refused, the rest of its message is dropped, so that the
  // receiver gets no message with a hole in it.
  void SendSysex(const BYTE* data, std::size_t count) noexcept;

 private:
  AlsaRoute(AlsaSequencer& input, const AlsaOutput& output, RouteFilter& filter)
      : input_(input), output_(output), filter_(filter) {}
  // The input's thread. Sends one event; false, once the filter has heard why, when it did not
  // go out.
  bool Send(snd_seq_event_t& event) noexcept;

  AlsaSequencer& input_;
  const AlsaOutput& output_;
  RouteFilter& filter_;
  int port_ = -1;
  snd_midi_event_t* encoder_ = nullptr;
  bool droppingSysex_ = false;  // the input's thread's
};

}  // namespace platform
