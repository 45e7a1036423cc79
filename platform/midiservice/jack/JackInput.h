#pragma once
// One open JACK input: our input port connected from the device's output port. What arrives
// is parsed and handed to the sink inside JACK's process callback. While routed to a JACK
// output of the same client (RouteTo), each message also goes through the route's filter into
// that output's port buffer in the same callback, at the frame it arrived at, before the sink
// gets it; what the buffer cannot take yet follows in the next periods (RoutedStream.h).
#include <memory>

#include "platform/midiservice/driver/Gate.h"
#include "platform/midiservice/driver/MidiDriver.h"
#include "platform/midiservice/jack/JackPorts.h"
#include "platform/midiservice/jack/MidiByteParser.h"
#include "platform/midiservice/jack/RoutedStream.h"

namespace platform {

class JackOutput;

class JackInput final : public DriverInput, public JackEndpoint {
 public:
  // Main thread. Opens the input; 0 or a code in `result`, and on failure nothing stays open.
  static std::unique_ptr<JackInput> Open(std::shared_ptr<JackClient> client,
                                         const JackDevice& device, InputSink& sink,
                                         MMRESULT& result);
  ~JackInput() override;

  MMRESULT Start() override;
  bool Connected() const override { return link_.Connected(); }
  // Main thread. Routes to a JackOutput of the same client; MMSYSERR_NOTSUPPORTED for any
  // other output. Ending the route first lets what waits in it go out (for a short bound),
  // then waits until the process callback is out of it.
  MMRESULT RouteTo(DriverOutput* output, RouteFilter* filter) override;

  void Process(jack_nframes_t frames) noexcept override;
  void PortGone(jack_port_t* port) noexcept override { link_.PortGone(port); }

 private:
  // What the parser hands on: each message goes down the route, while one is open, and then
  // to the sink.
  class RouteTee final : public InputSink {
   public:
    explicit RouteTee(JackInput& input) : input_(input) {}
    void ShortMessage(DWORD packed) noexcept override;
    void SysexBytes(const BYTE* data, std::size_t count) noexcept override;
    void Lost(std::size_t count) noexcept override { input_.sink_.Lost(count); }
    void DeliverPending() noexcept override { input_.sink_.DeliverPending(); }

   private:
    JackInput& input_;
  };

  JackInput(std::shared_ptr<JackClient> client, const JackDevice& device, InputSink& sink);
  // Main thread. When this returns the process callback is out of the route for good.
  void EndRoute();

  JackLink link_;
  InputSink& sink_;
  RouteTee tee_{*this};
  MidiByteParser parser_{tee_};
  bool attached_ = false;
  std::atomic<bool> started_{false};

  // The route, set by the main thread while the gate is closed and the process callback out
  // of it (Gate.h); the gate is open while a route is.
  Gate route_{false};
  JackOutput* routeOutput_ = nullptr;
  // What the route sends, and what waits in it for a later period. Begun anew by the main
  // thread with each route.
  RoutedStream routed_;
  // The process thread's alone, inside a callback: the output's buffer of this period (null
  // when no route passed the gate) and the arriving event's frame.
  PeriodWriter* routing_ = nullptr;
  jack_nframes_t eventTime_ = 0;
};

}  // namespace platform
