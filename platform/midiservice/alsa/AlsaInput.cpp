#include "platform/midiservice/alsa/AlsaInput.h"

#include "platform/midiservice/driver/MidiMessage.h"

namespace platform {

AlsaInput::AlsaInput(const AlsaDevice& device, InputSink& sink)
    : sequencer_(device, true), sink_(sink) {}

std::unique_ptr<AlsaInput> AlsaInput::Open(const AlsaDevice& device, InputSink& sink,
                                           MMRESULT& result) {
  std::unique_ptr<AlsaInput> input(new AlsaInput(device, sink));
  result = input->sequencer_.Result();
  // A decoder's buffer is only for messages it must collect; short ones need a few bytes.
  if (result == MMSYSERR_NOERROR && snd_midi_event_new(16, &input->decoder_) < 0) {
    result = MMSYSERR_NOMEM;
  }
  if (result != MMSYSERR_NOERROR) {
    input.reset();
    return input;
  }
  snd_midi_event_no_status(input->decoder_, 1);  // every message with its status byte
  input->thread_ = std::thread(&AlsaInput::Run, input.get());
  return input;
}

AlsaInput::~AlsaInput() {
  ServeRoute(nullptr);
  if (thread_.joinable()) {
    stopping_.store(true, std::memory_order_release);
    sequencer_.Wake();
    thread_.join();
  }
  if (decoder_ != nullptr) snd_midi_event_free(decoder_);
}

MMRESULT AlsaInput::RouteTo(DriverOutput* output, RouteFilter* filter) {
  if (output == nullptr) {
    ServeRoute(nullptr);
    return MMSYSERR_NOERROR;
  }
  if (filter == nullptr) return MMSYSERR_INVALPARAM;
  const auto* alsaOutput = dynamic_cast<const AlsaOutput*>(output);
  if (alsaOutput == nullptr) return MMSYSERR_NOTSUPPORTED;
  if (!alsaOutput->Connected()) return MMSYSERR_NODRIVER;
  MMRESULT result = MMSYSERR_NOERROR;
  std::unique_ptr<AlsaRoute> route = AlsaRoute::Open(sequencer_, *alsaOutput, *filter, result);
  if (result == MMSYSERR_NOERROR) ServeRoute(std::move(route));
  return result;
}

// A new route takes over without a gap: the input's thread reads `serving_` after it marks
// itself inside the gate, and this thread looks whether it is inside after storing the new
// route, all in one total order (sequentially consistent), as the gate's own flag is read and
// written (Gate.h). So once WaitOutside returns, every pass that may have read the old route has
// left, and every later pass reads the new one. Ending the route closes the gate first instead.
void AlsaInput::ServeRoute(std::unique_ptr<AlsaRoute> next) {
  if (next == nullptr) routeGate_.Close();
  serving_.store(next.get(), std::memory_order_seq_cst);
  if (next != nullptr) routeGate_.Open();
  routeGate_.WaitOutside();
  route_ = std::move(next);  // the old route, if any, closes its port here
}

MMRESULT AlsaInput::Start() {
  started_.store(true, std::memory_order_release);
  return MMSYSERR_NOERROR;
}

void AlsaInput::Run() noexcept {
  std::vector<pollfd> fds;
  fds.reserve(8);
  while (!stopping_.load(std::memory_order_acquire)) {
    // A wake-up may mean that a buffer came back for what the sink holds.
    if (Started()) sink_.DeliverPending();
    while (snd_seq_event_t* event = sequencer_.NextEvent()) {
      // Asked for each event, not once per wake-up: Start may come while this loop drains,
      // and what is read after it must be kept.
      const bool started = Started();
      ReportOverruns(started);  // what was lost came before this event
      // Like a device that was not started: what arrives before Start is not kept.
      if (started) Deliver(*event);
    }
    ReportOverruns(Started());
    sequencer_.Wait(fds);
  }
}

// The kernel does not say how many events an overrun cost: it counts the events that found its
// queue full, and then throws away what the queue held, but hands out neither number (the
// client's event_lost counts something else: the errors bounced back to a sender). Each overrun
// cost at least the one event that found no room, so that is what it counts for: the loss is
// reported, and its figure is a lower bound.
void AlsaInput::ReportOverruns(bool started) noexcept {
  const std::size_t overruns = sequencer_.TakeOverruns();
  if (overruns > 0 && started) sink_.Lost(overruns);
}

// The routed output gets each message first: the sink's part waits for the main thread anyway.
void AlsaInput::Deliver(const snd_seq_event_t& event) noexcept {
  if (event.type == SND_SEQ_EVENT_SYSEX) {
    // alsa-lib hands long messages on in pieces as the port delivers them.
    const auto* data = static_cast<const BYTE*>(event.data.ext.ptr);
    Route([&](AlsaRoute& route) noexcept { route.SendSysex(data, event.data.ext.len); });
    sink_.SysexBytes(data, event.data.ext.len);
    return;
  }
  unsigned char bytes[16];
  const long count = snd_midi_event_decode(decoder_, bytes, sizeof bytes, &event);
  if (count <= 0) return;  // not a MIDI message (port and client events and the like)
  DWORD packed = bytes[0];
  if (count > 1) packed |= static_cast<DWORD>(bytes[1]) << 8;
  if (count > 2) packed |= static_cast<DWORD>(bytes[2]) << 16;
  DWORD sent = 0;
  Route([&](AlsaRoute& route) noexcept { sent = route.SendShort(packed); });
  sink_.ShortMessage(sent != 0 ? MarkRouted(packed, sent) : packed);
}

}  // namespace platform
