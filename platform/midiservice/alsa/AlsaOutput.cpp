#include "platform/midiservice/alsa/AlsaOutput.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace platform {
namespace {

constexpr std::size_t kQueueBytes = 64 * 1024;
// A long message's piece: 10 of the sequencer's event cells.
constexpr std::size_t kSysexPiece = 256;

}  // namespace

AlsaOutput::AlsaOutput(const AlsaDevice& device, OutputSink& sink)
    : QueuedOutput(sink, kQueueBytes), sequencer_(device, false) {}

std::unique_ptr<AlsaOutput> AlsaOutput::Open(const AlsaDevice& device, OutputSink& sink,
                                             MMRESULT& result) {
  std::unique_ptr<AlsaOutput> output(new AlsaOutput(device, sink));
  result = output->sequencer_.Result();
  if (result == MMSYSERR_NOERROR && snd_midi_event_new(16, &output->encoder_) < 0) {
    result = MMSYSERR_NOMEM;
  }
  if (result != MMSYSERR_NOERROR) {
    output.reset();
    return output;
  }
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

MMRESULT AlsaOutput::CheckLongMessage(std::size_t count) const {
  return count > MaxQueuedMessage() ? MMSYSERR_INVALPARAM : MMSYSERR_NOERROR;
}

void AlsaOutput::Run() noexcept {
  std::vector<pollfd> fds;
  fds.reserve(8);
  while (!stopping_.load(std::memory_order_acquire)) {
    TakeQueued([this](const OutgoingQueue::Record& record) noexcept {
      Write(record);
      return true;
    });
    while (sequencer_.NextEvent() != nullptr) {
      // Only announcements are of interest on an output; NextEvent notes them.
    }
    sequencer_.Wait(fds);
  }
}

void AlsaOutput::Write(const OutgoingQueue::Record& record) noexcept {
  snd_seq_event_t event;
  if (record.header != nullptr) {
    // The sequencer drops an event larger than the receiver's pool (200 events' worth, 5 KB,
    // unless the receiver asks for more): a long message goes out in pieces that any receiver
    // takes, as a MIDI interface delivers one.
    for (std::size_t at = 0; at < record.count; at += kSysexPiece) {
      snd_seq_ev_clear(&event);
      const std::size_t length = std::min(kSysexPiece, record.count - at);
      snd_seq_ev_set_sysex(&event, static_cast<unsigned>(length),
                           const_cast<BYTE*>(record.data + at));
      if (!Deliver(event)) return;
    }
    return;
  }
  snd_seq_ev_clear(&event);
  snd_midi_event_reset_encode(encoder_);
  if (snd_midi_event_encode(encoder_, record.data, record.count, &event) <= 0 ||
      event.type == SND_SEQ_EVENT_NONE) {
    return;  // not a whole message alsa-lib knows
  }
  Deliver(event);
}

bool AlsaOutput::Deliver(snd_seq_event_t& event) noexcept {
  snd_seq_ev_set_source(&event, sequencer_.Port());
  snd_seq_ev_set_subs(&event);
  snd_seq_ev_set_direct(&event);
  // The sequencer refuses for a moment while its pool is full: the event is kept whole and
  // offered again. A device that went away takes nothing; what was for it is dropped.
  int result = 0;
  while ((result = snd_seq_event_output_direct(sequencer_.Handle(), &event)) == -EAGAIN &&
         Connected() && !stopping_.load(std::memory_order_acquire)) {
    std::this_thread::sleep_for(kPollInterval);
  }
  return result >= 0;
}

}  // namespace platform
