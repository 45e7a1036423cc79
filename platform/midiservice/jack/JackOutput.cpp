#include "platform/midiservice/jack/JackOutput.h"

#include <jack/midiport.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace platform {
namespace {

// Room for a few periods of heavy traffic and for a long message that JACK takes whole.
constexpr std::size_t kQueueBytes = 128 * 1024;
// See Period::Room.
constexpr std::size_t kSequenceSlack = 16;

}  // namespace

JackOutput::JackOutput(std::shared_ptr<JackClient> client, const JackDevice& device,
                       OutputSink& sink)
    : QueuedOutput(sink, kQueueBytes), link_(std::move(client), device, "out", JackPortIsOutput) {}

std::unique_ptr<JackOutput> JackOutput::Open(std::shared_ptr<JackClient> client,
                                             const JackDevice& device, OutputSink& sink,
                                             MMRESULT& result) {
  std::unique_ptr<JackOutput> output(new JackOutput(std::move(client), device, sink));
  result = output->link_.Registration();
  if (result == MMSYSERR_NOERROR) {
    output->attached_ = output->link_.Client().Attach(output.get());
    result = output->attached_ ? output->link_.Connect() : MMSYSERR_ALLOCATED;
  }
  if (result != MMSYSERR_NOERROR) {
    output.reset();
    return output;
  }
  // A long message sent right after opening needs the size limit, which the first period
  // measures; opening waits for it as long as a send waits for room.
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (output->MaxLongMessage() == 0 && output->Connected() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPollInterval);
  }
  return output;
}

JackOutput::~JackOutput() {
  if (!attached_) return;
  Quieten();
  link_.Client().Detach(this);
}

void JackOutput::Quieten() {
  closing_.store(true, std::memory_order_release);
  const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
  while (!quiet_.load(std::memory_order_acquire) && link_.Client().Alive() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::size_t JackOutput::MaxLongMessage() const {
  return std::min(MaxQueuedMessage(), largestEvent_.load(std::memory_order_acquire));
}

MMRESULT JackOutput::CheckLongMessage(std::size_t count) const {
  if (count > MaxLongMessage()) {
    // Before the first period nothing is known; after it, the message cannot go out whole.
    return MaxLongMessage() == 0 ? MIDIERR_NOTREADY : MMSYSERR_INVALPARAM;
  }
  return MMSYSERR_NOERROR;
}

bool JackOutput::ConsumerStopped() const {
  return attached_ && link_.Client().Closed();
}

void* JackOutput::PeriodBuffer(jack_nframes_t frames) noexcept {
  const std::uint64_t period = link_.Client().Period();
  if (buffer_ != nullptr && bufferPeriod_ == period) return buffer_;
  bufferPeriod_ = period;
  buffer_ = jack_port_get_buffer(link_.Port(), frames);
  jack_midi_clear_buffer(buffer_);
  lastTime_ = 0;
  periodLargest_ = jack_midi_max_event_size(buffer_);
  const std::size_t known = largestEvent_.load(std::memory_order_relaxed);
  if (known == 0 || periodLargest_ < known) {
    largestEvent_.store(periodLargest_, std::memory_order_release);
  }
  return buffer_;
}

jack_midi_data_t* JackOutput::Reserve(jack_nframes_t frames, jack_nframes_t time,
                                      std::size_t count) noexcept {
  void* buffer = PeriodBuffer(frames);
  const jack_nframes_t at = std::max(time, lastTime_);
  jack_midi_data_t* event = jack_midi_event_reserve(buffer, at, count);
  if (event != nullptr) lastTime_ = at;
  return event;
}

std::size_t JackOutput::Period::Room() noexcept {
  void* buffer = output_->PeriodBuffer(frames_);
  // PipeWire's JACK hands a period's events on as one sequence that takes up to 16 bytes more
  // per event than JACK's buffer (a control header, and padding to 8 bytes), and drops what
  // does not fit it: what a route writes leaves room for that.
  const std::size_t slack = kSequenceSlack * (jack_midi_get_event_count(buffer) + 1);
  const std::size_t largest = jack_midi_max_event_size(buffer);
  return largest > slack ? largest - slack : 0;
}

void JackOutput::Process(jack_nframes_t frames) noexcept {
  PeriodBuffer(frames);
  if (closing_.load(std::memory_order_acquire)) {
    quiet_.store(true, std::memory_order_release);
    return;
  }
  TakeQueued([this, frames](const OutgoingQueue::Record& record) noexcept {
    if (record.count > 0) {
      // As early in the period as JACK allows for a message sent since the last one.
      jack_midi_data_t* event = Reserve(frames, 0, record.count);
      if (event != nullptr) {
        std::memcpy(event, record.data, record.count);
      } else if (record.count <= periodLargest_) {
        return false;  // the buffer is full: the rest goes in the next period
      }
      // Otherwise the server's buffers shrank below a message already accepted; it can never
      // go out, and keeping it would block everything behind it.
    }
    return true;
  });
}

}  // namespace platform
