#pragma once
// One open ALSA input: a thread of its own takes the sequencer's events for our port and hands
// them to the sink, decoded to MIDI bytes by alsa-lib, and, while the input is routed to an
// output (AlsaRoute.h), sends each one on to that output's device as well.
#include <atomic>
#include <memory>
#include <thread>

#include "platform/midiservice/alsa/AlsaRoute.h"
#include "platform/midiservice/alsa/AlsaSequencer.h"
#include "platform/midiservice/driver/Gate.h"
#include "platform/midiservice/driver/MidiDriver.h"

namespace platform {

class AlsaInput final : public DriverInput {
 public:
  // Main thread. Opens the input; 0 or a code in `result`, and on failure nothing stays open.
  static std::unique_ptr<AlsaInput> Open(const AlsaDevice& device, InputSink& sink,
                                         MMRESULT& result);
  ~AlsaInput() override;

  MMRESULT Start() override;
  bool Connected() const override { return sequencer_.Connected(); }
  // Any thread.
  void Wake() override { sequencer_.Wake(); }
  // Main thread. Routes to an open ALSA output whose device is still there:
  // MMSYSERR_NOTSUPPORTED for any other output, MMSYSERR_NODRIVER when its device has gone,
  // MMSYSERR_INVALPARAM without a filter. A failed route leaves the one before it in place.
  MMRESULT RouteTo(DriverOutput* output, RouteFilter* filter) override;

 private:
  AlsaInput(const AlsaDevice& device, InputSink& sink);
  // The input's own thread.
  void Run() noexcept;
  void Deliver(const snd_seq_event_t& event) noexcept;
  // Hands the route being served, if any, to `send`, inside a pass of the route's gate.
  template <class Send>
  void Route(Send&& send) noexcept {
    const GatePass pass(routeGate_);
    if (!pass) return;
    if (AlsaRoute* route = serving_.load(std::memory_order_seq_cst)) send(*route);
  }
  void ReportOverruns(bool started) noexcept;
  bool Started() const noexcept { return started_.load(std::memory_order_acquire); }
  // Main thread. Makes `next` the route that the input's thread serves (none when null) and
  // returns once that thread can no longer be in the one it replaces, which then closes.
  void ServeRoute(std::unique_ptr<AlsaRoute> next);

  AlsaSequencer sequencer_;
  InputSink& sink_;
  snd_midi_event_t* decoder_ = nullptr;
  // The route: owned by the main thread, served by the input's thread through `serving_`, which
  // it reads only inside a pass of `routeGate_` (Gate.h), open while there is a route.
  std::unique_ptr<AlsaRoute> route_;
  std::atomic<AlsaRoute*> serving_{nullptr};
  Gate routeGate_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace platform
