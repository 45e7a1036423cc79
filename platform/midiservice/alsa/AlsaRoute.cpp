#include "platform/midiservice/alsa/AlsaRoute.h"

#include <cerrno>
#include <cstring>

#include "platform/midiservice/driver/MidiMessage.h"

namespace platform {
namespace {

// The code that a refusal of the sequencer's stands for.
MMRESULT RefusalCode(int error) noexcept {
  // A pool, ours or the receiver's, is full for now: the receiver does not keep up.
  if (error == -EAGAIN || error == -ENOMEM) return MIDIERR_NOTREADY;
  return MMSYSERR_ERROR;
}

}  // namespace

std::unique_ptr<AlsaRoute> AlsaRoute::Open(AlsaSequencer& input, const AlsaOutput& output,
                                           RouteFilter& filter, MMRESULT& result) {
  std::unique_ptr<AlsaRoute> route(new AlsaRoute(input, output, filter));
  result = MMSYSERR_NOERROR;
  if (snd_midi_event_new(16, &route->encoder_) < 0) {
    result = MMSYSERR_NOMEM;
  } else {
    route->port_ = input.OpenSendingPort(output.Device());
    // The output's device went between its open and now, or the kernel has no room for a port.
    if (route->port_ < 0) result = route->port_ == -ENOMEM ? MMSYSERR_NOMEM : MMSYSERR_NODRIVER;
  }
  if (result != MMSYSERR_NOERROR) route.reset();
  return route;
}

AlsaRoute::~AlsaRoute() {
  if (port_ >= 0) input_.ClosePort(port_);
  if (encoder_ != nullptr) snd_midi_event_free(encoder_);
}

DWORD AlsaRoute::SendShort(DWORD packed) noexcept {
  const DWORD out = filter_.Filter(packed);
  if (out == 0) return 0;
  const ShortMessageBytes message = UnpackShortMessage(out);
  snd_seq_event_t event;
  if (!EncodeShort(encoder_, message.bytes, message.length, event)) {
    filter_.Failed(MMSYSERR_INVALPARAM);  // the filter gave no MIDI message
    return out;
  }
  if (Send(event)) filter_.Sent(out);
  return out;
}

void AlsaRoute::SendSysex(const BYTE* data, std::size_t count) noexcept {
  if (count == 0) return;
  if (data[0] == kSysexStart) droppingSysex_ = false;  // a new message
  if (!droppingSysex_) {
    droppingSysex_ = !SendSysexInPieces(
        data, count, [this](snd_seq_event_t& piece) noexcept { return Send(piece); });
  }
  if (std::memchr(data, kSysexEnd, count) != nullptr) droppingSysex_ = false;
}

bool AlsaRoute::Send(snd_seq_event_t& event) noexcept {
  // Once the device has gone, or the route's link to it, the sequencer takes events for it and
  // delivers them nowhere: that is a refusal too, the one that the service gives a send to such
  // an output.
  if (!output_.Connected() || input_.Unlinked(port_)) {
    filter_.Failed(MMSYSERR_NODRIVER);
    return false;
  }
  const int result = input_.SendNow(event, port_);
  if (result < 0) {
    filter_.Failed(RefusalCode(result));
    return false;
  }
  return true;
}

}  // namespace platform
