#include "platform/midiservice/jack/JackInput.h"

#include <jack/midiport.h>

#include <chrono>
#include <thread>

#include "platform/midiservice/driver/MidiMessage.h"
#include "platform/midiservice/jack/JackOutput.h"

namespace platform {
namespace {

// How long a route that ends waits for what it holds to go out: a few periods of the longest
// message it holds, at the longest period a server usually runs.
constexpr std::chrono::milliseconds kRouteDrainLimit{250};
constexpr std::chrono::milliseconds kRouteDrainPoll{1};

}  // namespace

JackInput::JackInput(std::shared_ptr<JackClient> client, const JackDevice& device, InputSink& sink)
    : link_(std::move(client), device, "in", JackPortIsInput), sink_(sink) {}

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
  // What waits for room in the output's buffer goes out first: a system exclusive message
  // cut off here would reach the receiver without its end.
  const auto deadline = std::chrono::steady_clock::now() + kRouteDrainLimit;
  while (!routed_.Idle() && link_.Client().Alive() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kRouteDrainPoll);
  }
  route_.Close();
  route_.WaitOutside([this] { return link_.Client().Closed(); });
  routeOutput_ = nullptr;
  routed_.Begin(nullptr);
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
  // A message begun before the route is no part of it.
  routed_.Begin(filter);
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
  JackOutput::Period output(route ? routeOutput_ : nullptr, frames);
  routing_ = route ? &output : nullptr;
  const jack_nframes_t count = jack_midi_get_event_count(buffer);
  for (jack_nframes_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0) continue;
    eventTime_ = event.time;
    parser_.Feed(event.buffer, event.size);
  }
  if (routing_ != nullptr) routed_.EndPeriod(*routing_);
  routing_ = nullptr;
}

void JackInput::RouteTee::ShortMessage(DWORD packed) noexcept {
  const DWORD sent = input_.routing_ != nullptr
                         ? input_.routed_.Short(packed, input_.eventTime_, *input_.routing_)
                         : 0;
  input_.sink_.ShortMessage(sent != 0 ? MarkRouted(packed, sent) : packed);
}

void JackInput::RouteTee::SysexBytes(const BYTE* data, std::size_t count) noexcept {
  if (input_.routing_ != nullptr) {
    input_.routed_.Sysex(data, count, input_.eventTime_, *input_.routing_);
  }
  input_.sink_.SysexBytes(data, count);
}

}  // namespace platform
