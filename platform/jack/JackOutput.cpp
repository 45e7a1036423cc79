#include "platform/jack/JackOutput.h"

#include <jack/midiport.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace platform {
namespace {

// Room for a few periods of heavy traffic and for a long message that JACK takes whole.
constexpr std::size_t kQueueBytes = 128 * 1024;
// How long a send waits for the process callback to make room, and opening for the first
// period, before giving up: far longer than any period.
constexpr auto kWaitLimit = std::chrono::seconds(2);
constexpr auto kPollInterval = std::chrono::microseconds(100);

}  // namespace

JackOutput::JackOutput(std::shared_ptr<JackClient> client, const JackDevice& device,
                       OutputSink& sink)
    : link_(std::move(client), device, "out", JackPortIsOutput), sink_(sink), queue_(kQueueBytes) {}

std::unique_ptr<JackOutput> JackOutput::Open(std::shared_ptr<JackClient> client,
                                             const JackDevice& device, OutputSink& sink,
                                             MMRESULT& result) {
  std::unique_ptr<JackOutput> output(new JackOutput(std::move(client), device, sink));
  result = output->link_.Port() == nullptr ? MMSYSERR_NOMEM : MMSYSERR_NOERROR;
  if (result == MMSYSERR_NOERROR) {
    output->attached_ = output->link_.Client().Attach(output.get());
    result = output->attached_ ? output->link_.Connect() : MMSYSERR_ALLOCATED;
  }
  if (result != MMSYSERR_NOERROR) {
    output.reset();
    return output;
  }
  // A long message sent right after opening needs the size limit, which the first period
  // measures.
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (output->MaxLongMessage() == 0 && output->Connected() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPollInterval);
  }
  return output;
}

JackOutput::~JackOutput() {
  if (attached_) link_.Client().Detach(this);
}

std::size_t JackOutput::MaxLongMessage() const {
  return std::min(queue_.MaxMessage(), largestEvent_.load(std::memory_order_acquire));
}

MMRESULT JackOutput::SendShort(const BYTE* bytes, std::size_t count) {
  if (count == 0 || count > 3) return MMSYSERR_INVALPARAM;
  return Push(bytes, static_cast<std::uint32_t>(count), nullptr);
}

MMRESULT JackOutput::SendLong(MIDIHDR* header) {
  const std::size_t count = header->dwBufferLength;
  if (count > MaxLongMessage()) {
    // Before the first period nothing is known; after it, the message cannot go out whole.
    return MaxLongMessage() == 0 ? MIDIERR_NOTREADY : MMSYSERR_INVALPARAM;
  }
  pending_.fetch_add(1, std::memory_order_acq_rel);
  const MMRESULT result = Push(reinterpret_cast<const BYTE*>(header->lpData),
                               static_cast<std::uint32_t>(count), header);
  if (result != MMSYSERR_NOERROR) pending_.fetch_sub(1, std::memory_order_acq_rel);
  return result;
}

MMRESULT JackOutput::Push(const BYTE* bytes, std::uint32_t count, MIDIHDR* header) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (!queue_.Push(bytes, count, header)) {
    if (!Connected()) return MMSYSERR_NODRIVER;
    if (std::chrono::steady_clock::now() >= deadline) return MIDIERR_NOTREADY;
    std::this_thread::sleep_for(kPollInterval);
  }
  return MMSYSERR_NOERROR;
}

MMRESULT JackOutput::Reset() {
  paused_.store(true, std::memory_order_seq_cst);
  if (attached_) link_.Client().WaitOutsideProcess(this);
  // The process callback stays out of the queue while paused: this thread empties it.
  OutgoingQueue::Record record;
  while (queue_.Front(record)) {
    MIDIHDR* header = record.header;
    queue_.Pop();
    if (header != nullptr) {
      sink_.LongDone(header);
      pending_.fetch_sub(1, std::memory_order_acq_rel);
    }
  }
  paused_.store(false, std::memory_order_seq_cst);
  return MMSYSERR_NOERROR;
}

void JackOutput::Process(jack_nframes_t frames) noexcept {
  void* buffer = jack_port_get_buffer(link_.Port(), frames);
  jack_midi_clear_buffer(buffer);
  const std::size_t largest = jack_midi_max_event_size(buffer);
  const std::size_t known = largestEvent_.load(std::memory_order_relaxed);
  if (known == 0 || largest < known) largestEvent_.store(largest, std::memory_order_release);
  if (paused_.load(std::memory_order_seq_cst)) return;
  OutgoingQueue::Record record;
  while (queue_.Front(record)) {
    if (record.count > 0) {
      // All at the start of the period: the earliest JACK allows for a message sent since.
      jack_midi_data_t* event = jack_midi_event_reserve(buffer, 0, record.count);
      if (event != nullptr) {
        std::memcpy(event, record.data, record.count);
      } else if (record.count <= largest) {
        break;  // the buffer is full: the rest goes in the next period
      }
      // Otherwise the server's buffers shrank below a message already accepted; it can never
      // go out, and keeping it would block everything behind it.
    }
    MIDIHDR* header = record.header;
    queue_.Pop();
    if (header != nullptr) {
      sink_.LongDone(header);
      pending_.fetch_sub(1, std::memory_order_acq_rel);
    }
  }
}

}  // namespace platform
