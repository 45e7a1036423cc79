#include "platform/midiservice/jack/JackInput.h"

#include <jack/midiport.h>

#include <cstring>

#include "platform/midiservice/driver/MidiMessage.h"
#include "platform/midiservice/jack/JackOutput.h"

namespace platform {

JackInput::JackInput(std::shared_ptr<JackClient> client, const JackDevice& device, InputSink& sink)
    : link_(std::move(client), device, "in", JackPortIsInput),
      sink_(sink),
      sysex_(std::make_unique<BYTE[]>(kRoutedSysexBytes)) {}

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

void JackInput::EndRoute() {
  route_.Close();
  route_.WaitOutside([this] { return link_.Client().Closed(); });
  routeOutput_ = nullptr;
  routeFilter_ = nullptr;
}

MMRESULT JackInput::RouteTo(DriverOutput* output, RouteFilter* filter) {
  EndRoute();
  if (output == nullptr) return MMSYSERR_NOERROR;
  auto* jackOutput = dynamic_cast<JackOutput*>(output);
  // Another client's output is served by another process callback, at another time.
  if (jackOutput == nullptr || filter == nullptr || !jackOutput->ServedBy(link_.Client())) {
    return MMSYSERR_NOTSUPPORTED;
  }
  routeOutput_ = jackOutput;
  routeFilter_ = filter;
  // A message begun before the route is no part of it.
  inSysex_ = false;
  sysexLength_ = 0;
  sysexOverrun_ = false;
  route_.Open();  // publishes the route to the process callback
  return MMSYSERR_NOERROR;
}

void JackInput::Process(jack_nframes_t frames) noexcept {
  void* buffer = jack_port_get_buffer(link_.Port(), frames);
  // Like a device that was not started: what arrives before Start is not kept.
  if (!started_.load(std::memory_order_acquire)) return;
  // The process callback runs every period: what waits for a buffer that the program has
  // given back since goes out first, without a wake-up of its own.
  sink_.DeliverPending();
  const GatePass route(route_);
  routing_ = route ? routeOutput_ : nullptr;
  frames_ = frames;
  const jack_nframes_t count = jack_midi_get_event_count(buffer);
  for (jack_nframes_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0) continue;
    eventTime_ = event.time;
    parser_.Feed(event.buffer, event.size);
  }
  routing_ = nullptr;
}

void JackInput::RouteTee::ShortMessage(DWORD packed) noexcept {
  const DWORD sent = input_.routing_ != nullptr ? input_.RouteShort(packed) : 0;
  input_.sink_.ShortMessage(sent != 0 ? MarkRouted(packed, sent) : packed);
}

void JackInput::RouteTee::SysexBytes(const BYTE* data, std::size_t count) noexcept {
  if (input_.routing_ != nullptr) input_.RouteSysex(data, count);
  input_.sink_.SysexBytes(data, count);
}

void JackInput::Write(const BYTE* bytes, std::size_t count, DWORD packed) noexcept {
  const MMRESULT result = routing_->WriteInPeriod(frames_, eventTime_, bytes, count);
  if (result != MMSYSERR_NOERROR) {
    routeFilter_->Failed(result);
  } else if (packed != 0) {
    routeFilter_->Sent(packed);
  }
}

DWORD JackInput::RouteShort(DWORD packed) noexcept {
  const auto status = static_cast<BYTE>(packed);
  // A status that cuts off a system exclusive message: what came of it goes out as it is, as
  // it reaches the program.
  if (inSysex_ && EndsSysex(status)) SendRoutedSysex();
  const DWORD routed = routeFilter_->Filter(packed);
  if (routed == 0) return 0;
  const ShortMessageBytes out = UnpackShortMessage(routed);
  Write(out.bytes, out.length, routed);
  return routed;
}

void JackInput::RouteSysex(const BYTE* data, std::size_t count) noexcept {
  if (count == 0) return;
  if (data[0] == kSysexStart) {
    if (inSysex_) SendRoutedSysex();  // the new message cuts off the old
    inSysex_ = true;
  }
  if (!inSysex_) return;  // the rest of a message begun before the route
  const std::size_t room = kRoutedSysexBytes - sysexLength_;
  if (count > room) sysexOverrun_ = true;
  const std::size_t taken = count < room ? count : room;
  std::memcpy(sysex_.get() + sysexLength_, data, taken);
  sysexLength_ += taken;
  if (data[count - 1] == kSysexEnd) SendRoutedSysex();
}

void JackInput::SendRoutedSysex() noexcept {
  if (sysexOverrun_) {
    routeFilter_->Failed(MMSYSERR_INVALPARAM);  // longer than a route passes on whole
  } else if (sysexLength_ > 0) {
    Write(sysex_.get(), sysexLength_, 0);
  }
  inSysex_ = false;
  sysexLength_ = 0;
  sysexOverrun_ = false;
}

}  // namespace platform
