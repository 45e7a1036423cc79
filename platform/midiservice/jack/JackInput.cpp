#include "platform/midiservice/jack/JackInput.h"

#include <jack/midiport.h>

namespace platform {

JackInput::JackInput(std::shared_ptr<JackClient> client, const JackDevice& device, InputSink& sink)
    : link_(std::move(client), device, "in", JackPortIsInput), sink_(sink), parser_(sink) {}

std::unique_ptr<JackInput> JackInput::Open(std::shared_ptr<JackClient> client,
                                           const JackDevice& device, InputSink& sink,
                                           MMRESULT& result) {
  std::unique_ptr<JackInput> input(new JackInput(std::move(client), device, sink));
  result = input->link_.Registration();
  if (result == MMSYSERR_NOERROR) {
    input->attached_ = input->link_.Client().Attach(input.get());
    result = input->attached_ ? input->link_.Connect() : MMSYSERR_ALLOCATED;
  }
  if (result != MMSYSERR_NOERROR) input.reset();
  return input;
}

JackInput::~JackInput() {
  if (attached_) link_.Client().Detach(this);
}

MMRESULT JackInput::Start() {
  started_.store(true, std::memory_order_release);
  return MMSYSERR_NOERROR;
}

void JackInput::Process(jack_nframes_t frames) noexcept {
  void* buffer = jack_port_get_buffer(link_.Port(), frames);
  // Like a device that was not started: what arrives before Start is not kept.
  if (!started_.load(std::memory_order_acquire)) return;
  // The process callback runs every period: what waits for a buffer that the program has
  // given back since goes out first, without a wake-up of its own.
  sink_.DeliverPending();
  const jack_nframes_t count = jack_midi_get_event_count(buffer);
  for (jack_nframes_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) == 0) parser_.Feed(event.buffer, event.size);
  }
}

}  // namespace platform
