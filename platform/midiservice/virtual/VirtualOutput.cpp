#include "platform/midiservice/virtual/VirtualOutput.h"

#include <chrono>

namespace platform {
namespace {

// How often the worker looks again while the device holds a long message back: releasing the
// hold wakes nobody.
constexpr std::chrono::milliseconds kHeldPoll{1};

}  // namespace

VirtualOutput::VirtualOutput(std::shared_ptr<VirtualOutputDevice> device, OutputSink& sink)
    : QueuedOutput(sink, kQueueBytes), device_(std::move(device)), worker_([this] { Run(); }) {}

VirtualOutput::~VirtualOutput() {
  stopping_.store(true, std::memory_order_release);
  Wake();
  worker_.join();
}

MMRESULT VirtualOutput::CheckLongMessage(std::size_t count) const {
  return count > MaxQueuedMessage() ? MMSYSERR_INVALPARAM : MMSYSERR_NOERROR;
}

void VirtualOutput::Wake() {
  wakeups_.fetch_add(1, std::memory_order_release);
  wakeups_.notify_one();
}

// The wake-up count is read before the queue is looked at, so a message pushed after the look
// changes it and the wait returns at once.
void VirtualOutput::Run() noexcept {
  while (!stopping_.load(std::memory_order_acquire)) {
    const std::uint32_t seen = wakeups_.load(std::memory_order_acquire);
    bool heldBack = false;
    TakeQueued([this, &heldBack](const OutgoingQueue::Record& record) noexcept {
      heldBack = !Write(record);
      return !heldBack;
    });
    if (heldBack) {
      std::this_thread::sleep_for(kHeldPoll);
    } else {
      wakeups_.wait(seen, std::memory_order_acquire);
    }
  }
}

// A device that went away takes nothing: what was for it is dropped, as on a real system.
bool VirtualOutput::Write(const OutgoingQueue::Record& record) noexcept {
  const bool isLong = record.header != nullptr;
  if (isLong && device_->Held()) return false;
  if (!device_->Removed()) device_->Record(record.data, record.count, isLong);
  return true;
}

}  // namespace platform
