/*
 * Connects one output device to the caller's callback: Open asks the shared driver to open the
 * device with this port as its sink, and the device hands finished headers back through LongDone.
 */
#include "platform/OutputPort.h"

#include "platform/HeaderFlags.h"

namespace platform {

OutputPort::OutputPort(std::shared_ptr<MidiDriver> driver, unsigned deviceIndex, HMIDIOUT handle,
                       MidiCallbackFn callback, DWORD_PTR instance)
    : driver_(std::move(driver)),
      deviceIndex_(deviceIndex),
      handle_(handle),
      callback_(callback),
      instance_(instance) {}

MMRESULT OutputPort::Open() {
  return driver_->OpenOutput(deviceIndex_, *this, output_);
}

void OutputPort::Notify(UINT message, DWORD_PTR param1, DWORD_PTR param2) noexcept {
  if (callback_ != nullptr) {
    callback_(reinterpret_cast<HDRVR>(handle_), message, instance_, param1, param2);
  }
}

void OutputPort::LongDone(MIDIHDR* header) noexcept {
  // The header's flags are changed before MOM_DONE is reported, so the callback already sees them
  // updated.
  ChangeHeaderFlags(*header, MHDR_DONE, MHDR_INQUEUE);
  Notify(MOM_DONE, reinterpret_cast<DWORD_PTR>(header), 0);
}

}  // namespace platform
