#include "platform/midiservice/alsa/AlsaMidi.h"

#include "platform/midiservice/alsa/AlsaInput.h"
#include "platform/midiservice/alsa/AlsaOutput.h"
#include "platform/midiservice/driver/Drivers.h"

namespace platform {

std::vector<MidiDeviceEntry> AlsaMidiDriver::List(bool readable) {
  std::vector<AlsaDevice>& devices = readable ? inputs_ : outputs_;
  devices = AlsaSequencer::Devices(readable);
  listed_[readable] = true;
  std::vector<MidiDeviceEntry> entries;
  // The sequencer's own client name, also where the device name is the port name alone.
  for (const AlsaDevice& device : devices) entries.push_back({device.name, device.clientName});
  return entries;
}

const AlsaDevice* AlsaMidiDriver::Listed(bool readable, unsigned index) {
  if (!listed_[readable]) List(readable);
  const std::vector<AlsaDevice>& devices = readable ? inputs_ : outputs_;
  return index < devices.size() ? &devices[index] : nullptr;
}

std::vector<MidiDeviceEntry> AlsaMidiDriver::InputDevices() {
  return List(true);
}

std::vector<MidiDeviceEntry> AlsaMidiDriver::OutputDevices() {
  return List(false);
}

MMRESULT AlsaMidiDriver::OpenInput(unsigned index, InputSink& sink,
                                   std::unique_ptr<DriverInput>& out) {
  const AlsaDevice* device = Listed(true, index);
  if (device == nullptr) return MMSYSERR_BADDEVICEID;
  MMRESULT result = MMSYSERR_NOERROR;
  out = AlsaInput::Open(*device, sink, result);
  return result;
}

MMRESULT AlsaMidiDriver::OpenOutput(unsigned index, OutputSink& sink,
                                    std::unique_ptr<DriverOutput>& out) {
  const AlsaDevice* device = Listed(false, index);
  if (device == nullptr) return MMSYSERR_BADDEVICEID;
  MMRESULT result = MMSYSERR_NOERROR;
  out = AlsaOutput::Open(*device, sink, result);
  return result;
}

bool AlsaAvailable() {
  return AlsaSequencer::Usable();
}

std::shared_ptr<MidiDriver> MakeAlsaMidiDriver() {
  if (!AlsaAvailable()) return nullptr;
  return std::make_shared<AlsaMidiDriver>();
}

}  // namespace platform
