/*
 * Binds one open MIDI output to its driver and to the client's callback: Open asks the driver for
 * the device, and LongDone passes a finished long message back to the client as MOM_DONE.
 */
#include "platform/midiservice/OutputPort.h"

#include "platform/midiservice/HeaderFlags.h"

namespace platform {

OutputPort::OutputPort(std::shared_ptr<MidiDriver> driver, unsigned deviceIndex, HMIDIOUT handle,
                       MidiCallbackFn callback, DWORD_PTR instance)
    : PortBinding(std::move(driver), deviceIndex, reinterpret_cast<HDRVR>(handle), callback,
                  instance) {}

MMRESULT OutputPort::Open() {
  return Driver().OpenOutput(DeviceIndex(), *this, output_);
}

void OutputPort::LongDone(MIDIHDR* header) noexcept {
  ChangeHeaderFlags(*header, MHDR_DONE, MHDR_INQUEUE);
  Notify(MOM_DONE, reinterpret_cast<DWORD_PTR>(header), 0);
}

}  // namespace platform
