/*
 * Sends from the main thread push records into the queue and wake the sequencer. The thread that
 * Open starts drains the queue, writes each record and pops it, and for a long message calls the
 * sink's LongDone and lowers the pending count. Reset drains the same queue on the calling thread
 * after it has paused the worker. The destructor stops and joins the worker before it frees the
 * encoder.
 */
#include "platform/alsa/AlsaOutput.h"

#include <cerrno>
#include <chrono>

namespace platform {
namespace {

constexpr std::size_t kQueueBytes = 64 * 1024;
// A push that finds the queue full retries every kPollInterval for up to this long, then gives up
// with MIDIERR_NOTREADY.
constexpr auto kWaitLimit = std::chrono::seconds(2);
constexpr auto kPollInterval = std::chrono::microseconds(100);

}  // namespace

AlsaOutput::AlsaOutput(const AlsaDevice& device, OutputSink& sink)
    : sequencer_(device, false), sink_(sink), queue_(kQueueBytes) {}

std::unique_ptr<AlsaOutput> AlsaOutput::Open(const AlsaDevice& device, OutputSink& sink,
                                             MMRESULT& result) {
  std::unique_ptr<AlsaOutput> output(new AlsaOutput(device, sink));
  result = output->sequencer_.Result();
  // The encoder turns short messages into sequencer events. Its 16-byte buffer covers the messages
  // of at most 3 bytes that SendShort accepts.
  if (result == MMSYSERR_NOERROR && snd_midi_event_new(16, &output->encoder_) < 0) {
    result = MMSYSERR_NOMEM;
  }
  if (result != MMSYSERR_NOERROR) {
    output.reset();
    return output;
  }
  // The thread starts only after every step has succeeded, so a failed open has no thread and its
  // destructor skips the join.
  output->thread_ = std::thread(&AlsaOutput::Run, output.get());
  return output;
}

AlsaOutput::~AlsaOutput() {
  if (thread_.joinable()) {
    stopping_.store(true, std::memory_order_release);
    sequencer_.Wake();
    thread_.join();
  }
  if (encoder_ != nullptr) snd_midi_event_free(encoder_);
}

MMRESULT AlsaOutput::SendShort(const BYTE* bytes, std::size_t count) {
  if (count == 0 || count > 3) return MMSYSERR_INVALPARAM;
  return Push(bytes, static_cast<std::uint32_t>(count), nullptr);
}

MMRESULT AlsaOutput::SendLong(MIDIHDR* header) {
  if (header->dwBufferLength > queue_.MaxMessage()) return MMSYSERR_INVALPARAM;
  // The header is counted before the push because the worker may finish it and decrement as soon
  // as it is queued. The count is undone if the push fails.
  pending_.fetch_add(1, std::memory_order_acq_rel);
  const MMRESULT result =
      Push(reinterpret_cast<const BYTE*>(header->lpData), header->dwBufferLength, header);
  if (result != MMSYSERR_NOERROR) pending_.fetch_sub(1, std::memory_order_acq_rel);
  return result;
}

MMRESULT AlsaOutput::Push(const BYTE* bytes, std::uint32_t count, MIDIHDR* header) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (!queue_.Push(bytes, count, header)) {
    if (!Connected()) return MMSYSERR_NODRIVER;
    if (std::chrono::steady_clock::now() >= deadline) return MIDIERR_NOTREADY;
    std::this_thread::sleep_for(kPollInterval);
  }
  sequencer_.Wake();
  return MMSYSERR_NOERROR;
}

MMRESULT AlsaOutput::Reset() {
  // The worker sets inQueue_ before it reads paused_, so once inQueue_ reads false it stays out of
  // the queue until the pause ends.
  paused_.store(true, std::memory_order_seq_cst);
  while (inQueue_.load(std::memory_order_seq_cst)) std::this_thread::sleep_for(kPollInterval);
  OutgoingQueue::Record record;
  while (queue_.Front(record)) {
    MIDIHDR* header = record.header;
    queue_.Pop();
    // Long messages discarded here are still reported done, so the caller gets every header back.
    if (header != nullptr) {
      sink_.LongDone(header);
      pending_.fetch_sub(1, std::memory_order_acq_rel);
    }
  }
  paused_.store(false, std::memory_order_seq_cst);
  return MMSYSERR_NOERROR;
}

void AlsaOutput::Run() noexcept {
  std::vector<pollfd> fds;
  fds.reserve(8);
  while (!stopping_.load(std::memory_order_acquire)) {
    inQueue_.store(true, std::memory_order_seq_cst);
    if (!paused_.load(std::memory_order_seq_cst)) {
      OutgoingQueue::Record record;
      while (queue_.Front(record)) {
        Write(record);
        MIDIHDR* header = record.header;
        queue_.Pop();
        if (header != nullptr) {
          sink_.LongDone(header);
          pending_.fetch_sub(1, std::memory_order_acq_rel);
        }
      }
    }
    inQueue_.store(false, std::memory_order_seq_cst);
    while (sequencer_.NextEvent() != nullptr) {
      // Only announcements are of interest on an output; NextEvent notes them.
    }
    sequencer_.Wait(fds);
  }
}

void AlsaOutput::Write(const OutgoingQueue::Record& record) noexcept {
  snd_seq_event_t event;
  snd_seq_ev_clear(&event);
  if (record.header != nullptr) {
    snd_seq_ev_set_sysex(&event, record.count, const_cast<BYTE*>(record.data));
  } else {
    // Resetting first keeps the bytes of an earlier incomplete record from being joined to this
    // one.
    snd_midi_event_reset_encode(encoder_);
    if (snd_midi_event_encode(encoder_, record.data, record.count, &event) <= 0 ||
        event.type == SND_SEQ_EVENT_NONE) {
      return;  // not a whole message alsa-lib knows
    }
  }
  // The event is sent from this client's port straight to its subscribers, without queue
  // scheduling.
  snd_seq_ev_set_source(&event, sequencer_.Port());
  snd_seq_ev_set_subs(&event);
  snd_seq_ev_set_direct(&event);
  // The sequencer refuses for a moment while its pool is full: the message is kept whole and
  // offered again. A device that went away takes nothing; what was for it is dropped.
  while (snd_seq_event_output_direct(sequencer_.Handle(), &event) == -EAGAIN && Connected() &&
         !stopping_.load(std::memory_order_acquire)) {
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace platform
