#include "platform/midiservice/virtual/VirtualOutput.h"

namespace platform {

VirtualOutput::VirtualOutput(std::shared_ptr<VirtualOutputDevice> device, OutputSink& sink)
    : device_(std::move(device)), sink_(sink), worker_([this] { Run(); }) {}

VirtualOutput::~VirtualOutput() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

MMRESULT VirtualOutput::SendShort(const BYTE* bytes, std::size_t count) {
  device_->Record(bytes, count, false);
  return MMSYSERR_NOERROR;
}

MMRESULT VirtualOutput::SendLong(MIDIHDR* header) {
  pending_.fetch_add(1, std::memory_order_acq_rel);
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(header);
  }
  changed_.notify_all();
  return MMSYSERR_NOERROR;
}

// What the worker is taking right now completes first, so the reports keep the sending order.
MMRESULT VirtualOutput::Reset() {
  std::deque<MIDIHDR*> withdrawn;
  {
    std::unique_lock lock(mutex_);
    withdrawn.swap(queue_);
    changed_.wait(lock, [this] { return !taking_; });
  }
  for (MIDIHDR* header : withdrawn) {
    pending_.fetch_sub(1, std::memory_order_acq_rel);
    sink_.LongDone(header);
  }
  return MMSYSERR_NOERROR;
}

void VirtualOutput::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    if (device_->Held()) {
      // Releasing the device notifies nobody: look again shortly.
      changed_.wait_for(lock, std::chrono::milliseconds(1));
      continue;
    }
    MIDIHDR* header = queue_.front();
    queue_.pop_front();
    taking_ = true;
    lock.unlock();
    Take(header);
    lock.lock();
    taking_ = false;
    changed_.notify_all();
  }
}

// Done counts down before the report, so that a close right after the report never finds the
// message still pending.
void VirtualOutput::Take(MIDIHDR* header) {
  if (!device_->Removed()) {
    device_->Record(reinterpret_cast<const BYTE*>(header->lpData), header->dwBufferLength, true);
  }
  pending_.fetch_sub(1, std::memory_order_acq_rel);
  sink_.LongDone(header);
}

}  // namespace platform
