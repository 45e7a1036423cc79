#pragma once
// What an output of a MIDI system that writes from a thread of its own shares: the main thread
// sends through a queue, the system's thread (JACK's process callback, ALSA's output thread, the
// virtual output's worker) takes each message out whole and only then reports a long message
// done. The owner supplies what differs: the largest long message it can write whole, whether
// its thread has stopped for good, and what follows a message going into the queue.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <utility>

#include "platform/midiservice/driver/Gate.h"
#include "platform/midiservice/driver/MidiDriver.h"
#include "platform/midiservice/driver/OutgoingQueue.h"

namespace platform {

class QueuedOutput : public DriverOutput {
 public:
  // Main thread.
  MMRESULT SendShort(const BYTE* bytes, std::size_t count) final;
  MMRESULT SendLong(MIDIHDR* header) final;
  // Lets the short messages already queued go out first (a Note Off sent just before a reset
  // must still sound), unless long messages are queued too: those are dropped and reported done
  // at once, as before.
  MMRESULT Reset() final;
  void Drain() final;
  // Any thread.
  std::size_t Pending() const final { return pending_.load(std::memory_order_acquire); }

 protected:
  // How long a send waits for the consumer to make room before giving up: far longer than any
  // period or write.
  static constexpr std::chrono::seconds kWaitLimit{2};
  static constexpr std::chrono::microseconds kPollInterval{100};
  // How long Drain waits for the consumer to take what is queued: many periods, even at the
  // largest quanta desktops use (1024 frames at 48 kHz is 21 ms).
  static constexpr std::chrono::milliseconds kDrainLimit{250};

  // Main thread.
  QueuedOutput(OutputSink& sink, std::size_t queueBytes) : sink_(sink), queue_(queueBytes) {}

  // Main thread. 0 when a long message of `count` bytes can go out whole, else why not.
  virtual MMRESULT CheckLongMessage(std::size_t count) const = 0;
  // Main thread. True once the consumer thread has stopped for good (its MIDI system stopped
  // it), so that Reset does not wait for it to leave the queue.
  virtual bool ConsumerStopped() const { return false; }
  // Main thread. Called after each message went into the queue.
  virtual void Pushed() {}

  // Any thread. The largest message that the queue always takes.
  std::size_t MaxQueuedMessage() const { return queue_.MaxMessage(); }

  // Consumer thread. Unless Reset is emptying the queue, hands the queued messages in order to
  // `write`, which returns true when it took the message (or dropped it for good) and false to
  // stop and leave it first in the queue for the next call. Each message taken is dropped from
  // the queue and, when long, reported done. Lock-free and allocation-free.
  template <class Write>
  void TakeQueued(Write&& write) noexcept {
    const GatePass pass(consumer_);
    if (!pass) return;
    OutgoingQueue::Record record;
    while (queue_.Front(record)) {
      if (!write(std::as_const(record))) break;
      DropFront(record);
    }
  }

 private:
  // Main thread. Waits for room in the queue.
  MMRESULT Push(const BYTE* bytes, std::uint32_t count, MIDIHDR* header);
  // The consumer thread, or the main thread in Reset while the consumer stays out. Drops the
  // message that Front returned into `record` and reports it done when long. The count goes
  // down before the report, so that whoever has seen the report never finds the message still
  // pending (a close right after it would be refused); the report follows on this thread at
  // once, and the owner's destructor stops this thread only after it.
  void DropFront(const OutgoingQueue::Record& record) noexcept {
    MIDIHDR* header = record.header;
    queue_.Pop();
    if (header != nullptr) {
      pending_.fetch_sub(1, std::memory_order_acq_rel);
      sink_.LongDone(header);
    }
  }

  OutputSink& sink_;
  OutgoingQueue queue_;
  std::atomic<std::size_t> pending_{0};
  // Closed while Reset empties the queue from the main thread (Gate.h).
  Gate consumer_{true};
};

}  // namespace platform
