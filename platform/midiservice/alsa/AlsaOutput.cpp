#include "platform/midiservice/alsa/AlsaOutput.h"

#include <cerrno>
#include <chrono>

namespace platform {
namespace {

constexpr std::size_t kQueueBytes = 64 * 1024;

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
  if (record.header != nullptr) {
    SendSysexInPieces(record.data, record.count,
                      [this](snd_seq_event_t& piece) noexcept { return Deliver(piece); });
    return;
  }
  snd_seq_event_t event;
  if (!EncodeShort(encoder_, record.data, record.count, event)) return;  // not a whole message
  Deliver(event);
}

bool AlsaOutput::Deliver(snd_seq_event_t& event) noexcept {
  // The sequencer refuses for a moment while its pool is full: the event is kept whole and
  // offered again. A device that went away takes nothing; what was for it is dropped.
  int result = 0;
  while ((result = sequencer_.SendNow(event, sequencer_.Port())) == -EAGAIN && Connected() &&
         !stopping_.load(std::memory_order_acquire)) {
    std::this_thread::sleep_for(kPollInterval);
  }
  return result >= 0;
}

}  // namespace platform
