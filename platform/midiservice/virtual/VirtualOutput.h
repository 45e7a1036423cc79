#pragma once
// One open virtual output. Short messages are recorded at once; long messages are taken and
// reported done by a worker thread of the output's own, as a real system reports them later.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/midiservice/driver/MidiDriver.h"
#include "platform/midiservice/virtual/VirtualOutputDevice.h"

namespace platform {

class VirtualOutput final : public DriverOutput {
 public:
  // Main thread.
  VirtualOutput(std::shared_ptr<VirtualOutputDevice> device, OutputSink& sink);
  ~VirtualOutput() override;

  // Main thread.
  MMRESULT SendShort(const BYTE* bytes, std::size_t count) override;
  MMRESULT SendLong(MIDIHDR* header) override;
  MMRESULT Reset() override;
  // Any thread.
  std::size_t Pending() const override { return pending_.load(std::memory_order_acquire); }
  bool Connected() const override { return !device_->Removed(); }

 private:
  void Run();  // the worker thread
  void Take(MIDIHDR* header);

  const std::shared_ptr<VirtualOutputDevice> device_;
  OutputSink& sink_;
  std::atomic<std::size_t> pending_{0};
  // The queue hand-off between the main thread and the worker; the sink is never called
  // while it is held.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<MIDIHDR*> queue_;
  bool taking_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace platform
