#pragma once
// One open virtual output, on the same queued base as the JACK and ALSA outputs: the main
// thread sends through the queue, a worker thread of the output's own takes each message out
// whole, records it on the device and only then reports a long message done.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/midiservice/driver/QueuedOutput.h"
#include "platform/midiservice/virtual/VirtualOutputDevice.h"

namespace platform {

class VirtualOutput final : public QueuedOutput {
 public:
  // Room for a long message of any 16-bit length, taken whole.
  static constexpr std::size_t kQueueBytes = 256 * 1024;

  // Main thread. Starts the worker.
  VirtualOutput(std::shared_ptr<VirtualOutputDevice> device, OutputSink& sink);
  // Main thread. Stops the worker: what is still queued stays unsent.
  ~VirtualOutput() override;

  // Any thread.
  bool Connected() const override { return !device_->Removed(); }

 private:
  MMRESULT CheckLongMessage(std::size_t count) const override;
  void Pushed() override { Wake(); }
  void Wake();

  // The worker thread.
  void Run() noexcept;
  // False to leave the message queued: a held device takes no long message yet.
  bool Write(const OutgoingQueue::Record& record) noexcept;

  const std::shared_ptr<VirtualOutputDevice> device_;
  std::atomic<std::uint32_t> wakeups_{0};
  std::atomic<bool> stopping_{false};
  std::thread worker_;
};

}  // namespace platform
