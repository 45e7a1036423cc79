#pragma once
// What an open port of either kind keeps from its open call: the MIDI system and device it
// belongs to, its handle, and the callback contract.
#include <memory>

#include "platform/midiservice/driver/MidiDriver.h"

namespace platform {

class PortBinding {
 public:
  // Main thread.
  PortBinding(std::shared_ptr<MidiDriver> driver, unsigned deviceIndex, HDRVR handle,
              MidiCallbackFn callback, DWORD_PTR instance)
      : driver_(std::move(driver)),
        deviceIndex_(deviceIndex),
        handle_(handle),
        callback_(callback),
        instance_(instance) {}

  // Any thread. The device's index in its list when it was opened.
  unsigned DeviceIndex() const { return deviceIndex_; }

  // Any thread: the driver's thread calls it on the delivery path (no lock, no allocation).
  void Notify(UINT message, DWORD_PTR param1, DWORD_PTR param2) const noexcept {
    if (callback_ != nullptr) callback_(handle_, message, instance_, param1, param2);
  }

 protected:
  ~PortBinding() = default;

  MidiDriver& Driver() const { return *driver_; }

 private:
  const std::shared_ptr<MidiDriver> driver_;
  const unsigned deviceIndex_;
  const HDRVR handle_;
  const MidiCallbackFn callback_;
  const DWORD_PTR instance_;
};

}  // namespace platform
