#pragma once
// One open JACK input: our input port connected from the device's output port. What arrives
// is parsed and handed to the sink inside JACK's process callback.
#include "platform/midiservice/driver/MidiDriver.h"
#include "platform/midiservice/jack/JackPorts.h"
#include "platform/midiservice/jack/MidiByteParser.h"

namespace platform {

class JackInput final : public DriverInput, public JackEndpoint {
 public:
  // Main thread. Opens the input; 0 or a code in `result`, and on failure nothing stays open.
  static std::unique_ptr<JackInput> Open(std::shared_ptr<JackClient> client,
                                         const JackDevice& device, InputSink& sink,
                                         MMRESULT& result);
  ~JackInput() override;

  MMRESULT Start() override;
  bool Connected() const override { return link_.Connected(); }

  void Process(jack_nframes_t frames) noexcept override;
  void PortGone(jack_port_t* port) noexcept override { link_.PortGone(port); }

 private:
  JackInput(std::shared_ptr<JackClient> client, const JackDevice& device, InputSink& sink);

  JackLink link_;
  InputSink& sink_;
  MidiByteParser parser_;
  bool attached_ = false;
  std::atomic<bool> started_{false};
};

}  // namespace platform
