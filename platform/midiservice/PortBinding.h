#pragma once
// What an open port of either kind keeps from its open call: the MIDI system and device it
// belongs to, its handle, and the callback contract.
#include <memory>

#include "platform/midiservice/driver/MidiDriver.h"

namespace platform {

class PortBinding {
 public:
  // Main thread.
  PortBinding(std::shared_ptr<MidiDriver> driver, unsigned deviceIndex, bool input, HDRVR handle,
              MidiCallbackFn callback, DWORD_PTR instance)
      : driver_(std::move(driver)),
        deviceIndex_(deviceIndex),
        input_(input),
        handle_(handle),
        callback_(callback),
        instance_(instance) {}

  // Main thread. The code that `op` on this device is to fail with; 0 for none.
  MMRESULT Injected(MidiOp op) const { return driver_->InjectedFailure(op, input_, deviceIndex_); }

  // Any thread: the driver's thread calls it on the delivery path (no lock, no allocation).
  void Notify(UINT message, DWORD_PTR param1, DWORD_PTR param2) const noexcept {
    if (callback_ != nullptr) callback_(handle_, message, instance_, param1, param2);
  }

 protected:
  ~PortBinding() = default;

  MidiDriver& Driver() const { return *driver_; }
  unsigned DeviceIndex() const { return deviceIndex_; }

 private:
  const std::shared_ptr<MidiDriver> driver_;
  const unsigned deviceIndex_;
  const bool input_;
  const HDRVR handle_;
  const MidiCallbackFn callback_;
  const DWORD_PTR instance_;
};

}  // namespace platform
