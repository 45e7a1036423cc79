#pragma once
// One open JACK output: our output port connected to the device's input port. Messages go
// from the main thread through a queue to JACK's process callback, which writes each one whole
// into the port buffer of the next period and only then reports a long message done. A direct
// route from a JACK input (JackInput::RouteTo) writes into the same buffer (Period), from the
// period the message arrived in on.
#include <jack/midiport.h>

#include "platform/midiservice/driver/QueuedOutput.h"
#include "platform/midiservice/jack/JackPorts.h"
#include "platform/midiservice/jack/RoutedStream.h"

namespace platform {

class JackOutput final : public QueuedOutput, public JackEndpoint {
 public:
  // Main thread. Opens the output; 0 or a code in `result`, and on failure nothing stays open.
  static std::unique_ptr<JackOutput> Open(std::shared_ptr<JackClient> client,
                                          const JackDevice& device, OutputSink& sink,
                                          MMRESULT& result);
  // Main thread. Leaves the port buffer empty before the process callback lets go of it.
  ~JackOutput() override;

  bool Connected() const override { return link_.Connected(); }

  void Process(jack_nframes_t frames) noexcept override;
  void PortGone(jack_port_t* port) noexcept override { link_.PortGone(port); }

  // Main thread. The longest message that goes out whole: what one JACK event in an empty port
  // buffer holds, at most what the queue holds; 0 until the process callback has measured it.
  std::size_t MaxLongMessage() const;
  // Main thread. Whether `client`'s process callback serves this output.
  bool ServedBy(const JackClient& client) const { return &link_.Client() == &client; }

  // JACK's process thread, inside the callback of a period of `frames` frames: this period's
  // port buffer as a direct route writes into it. Events go in time order: one asked for
  // earlier than something written already goes at that frame.
  class Period final : public PeriodWriter {
   public:
    Period(JackOutput* output, jack_nframes_t frames) : output_(output), frames_(frames) {}
    std::size_t Room() noexcept override;
    BYTE* Reserve(std::uint32_t time, std::size_t count) noexcept override {
      return output_->Reserve(frames_, time, count);
    }

   private:
    JackOutput* output_;
    jack_nframes_t frames_;
  };

 private:
  JackOutput(std::shared_ptr<JackClient> client, const JackDevice& device, OutputSink& sink);
  MMRESULT CheckLongMessage(std::size_t count) const override;
  bool ConsumerStopped() const override;
  // JACK's process thread. This period's port buffer: fetched and cleared by whichever comes
  // first in the period, the output's own Process or a route writing into it.
  void* PeriodBuffer(jack_nframes_t frames) noexcept;
  // Main thread. Has the process callback write nothing more and clear the port buffer once
  // more, and waits for that (or a short bound): a port buffer that no callback clears any
  // longer would hand its last period's messages to the receiver again in every period until
  // the port is gone.
  void Quieten();
  // JACK's process thread. Room for `count` bytes at `time` or later in this period's buffer
  // (see Period), or null.
  jack_midi_data_t* Reserve(jack_nframes_t frames, jack_nframes_t time, std::size_t count) noexcept;

  JackLink link_;
  bool attached_ = false;
  std::atomic<std::size_t> largestEvent_{0};  // written by the process thread only
  // Set by Quieten; `quiet_` is set by the process callback once it has cleared the buffer
  // after seeing `closing_`.
  std::atomic<bool> closing_{false};
  std::atomic<bool> quiet_{false};
  // The process thread's alone: the period whose buffer is fetched, the buffer, the largest
  // event it takes and the frame of the last event written into it.
  std::uint64_t bufferPeriod_ = 0;
  void* buffer_ = nullptr;
  std::size_t periodLargest_ = 0;
  jack_nframes_t lastTime_ = 0;
};

}  // namespace platform
