#pragma once
// One open JACK output: our output port connected to the device's input port. Messages go
// from the main thread through a queue to JACK's process callback, which writes each one whole
// into the port buffer of the next period and only then reports a long message done.
#include "platform/midiservice/driver/QueuedOutput.h"
#include "platform/midiservice/jack/JackPorts.h"

namespace platform {

class JackOutput final : public QueuedOutput, public JackEndpoint {
 public:
  // Main thread. Opens the output; 0 or a code in `result`, and on failure nothing stays open.
  static std::unique_ptr<JackOutput> Open(std::shared_ptr<JackClient> client,
                                          const JackDevice& device, OutputSink& sink,
                                          MMRESULT& result);
  ~JackOutput() override;

  bool Connected() const override { return link_.Connected(); }

  void Process(jack_nframes_t frames) noexcept override;
  void PortGone(jack_port_t* port) noexcept override { link_.PortGone(port); }

  // Main thread. The longest message that goes out whole: what one JACK event in an empty port
  // buffer holds, at most what the queue holds; 0 until the process callback has measured it.
  std::size_t MaxLongMessage() const;

 private:
  JackOutput(std::shared_ptr<JackClient> client, const JackDevice& device, OutputSink& sink);
  MMRESULT CheckLongMessage(std::size_t count) const override;
  bool ConsumerStopped() const override;

  JackLink link_;
  bool attached_ = false;
  std::atomic<std::size_t> largestEvent_{0};  // written by the process thread only
};

}  // namespace platform
