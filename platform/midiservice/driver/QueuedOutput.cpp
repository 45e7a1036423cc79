/*
 * Sends from the main thread into a queue that the MIDI system's own thread empties through
 * TakeQueued. Push retries until the message fits, the output disconnects or kWaitLimit passes. A
 * long message counts as pending from before its push until DropFront takes it out. Reset shuts
 * the consumer out, empties the queue itself and then reopens the gate.
 */
#include "platform/midiservice/driver/QueuedOutput.h"

#include <thread>

namespace platform {

MMRESULT QueuedOutput::SendShort(const BYTE* bytes, std::size_t count) {
  if (count == 0 || count > 3) return MMSYSERR_INVALPARAM;
  return Push(bytes, static_cast<std::uint32_t>(count), nullptr);
}

MMRESULT QueuedOutput::SendLong(MIDIHDR* header) {
  const std::size_t count = header->dwBufferLength;
  const MMRESULT check = CheckLongMessage(count);
  if (check != MMSYSERR_NOERROR) return check;
  // The count rises before the push, because the consumer may drop the message and decrement
  // before Push even returns.
  pending_.fetch_add(1, std::memory_order_acq_rel);
  const MMRESULT result = Push(reinterpret_cast<const BYTE*>(header->lpData),
                               static_cast<std::uint32_t>(count), header);
  if (result != MMSYSERR_NOERROR) pending_.fetch_sub(1, std::memory_order_acq_rel);
  return result;
}

MMRESULT QueuedOutput::Push(const BYTE* bytes, std::uint32_t count, MIDIHDR* header) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (!queue_.Push(bytes, count, header)) {
    if (!Connected()) return MMSYSERR_NODRIVER;
    // Polls every kPollInterval, so a full queue gives up after about two seconds.
    if (std::chrono::steady_clock::now() >= deadline) return MIDIERR_NOTREADY;
    std::this_thread::sleep_for(kPollInterval);
  }
  Pushed();
  return MMSYSERR_NOERROR;
}

void QueuedOutput::Drain() {
  const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
  while (!queue_.Drained() && Connected() && !ConsumerStopped() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPollInterval);
  }
}

MMRESULT QueuedOutput::Reset() {
  if (Pending() == 0) Drain();
  consumer_.Close();
  // Returns once the consumer is outside TakeQueued, or at once when its thread has stopped for
  // good.
  consumer_.WaitOutside([this] { return ConsumerStopped(); });
  // The consumer stays out of the queue while the gate is closed: this thread empties it.
  OutgoingQueue::Record record;
  while (queue_.Front(record)) DropFront(record);
  consumer_.Open();
  return MMSYSERR_NOERROR;
}

}  // namespace platform
