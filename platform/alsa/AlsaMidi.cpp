/*
 * Presents the ALSA sequencer as a MIDI driver. Listing and opening both go through
 * AlsaSequencer::Devices, with true for inputs and false for outputs, and opening hands the chosen
 * device to AlsaInput or AlsaOutput.
 */
#include "platform/alsa/AlsaMidi.h"

#include "platform/Drivers.h"
#include "platform/alsa/AlsaInput.h"
#include "platform/alsa/AlsaOutput.h"

namespace platform {
namespace {

std::vector<std::string> NamesOf(const std::vector<AlsaDevice>& devices) {
  std::vector<std::string> names;
  for (const AlsaDevice& device : devices) names.push_back(device.name);
  return names;
}

}  // namespace

std::vector<std::string> AlsaMidiDriver::InputNames() {
  return NamesOf(AlsaSequencer::Devices(true));
}

std::vector<std::string> AlsaMidiDriver::OutputNames() {
  return NamesOf(AlsaSequencer::Devices(false));
}

MMRESULT AlsaMidiDriver::OpenInput(unsigned index, InputSink& sink,
                                   std::unique_ptr<DriverInput>& out) {
  // The device list is read afresh on each open, so an index counts in the list as it stands now;
  // an index past its end gives MMSYSERR_BADDEVICEID.
  const std::vector<AlsaDevice> devices = AlsaSequencer::Devices(true);
  if (index >= devices.size()) return MMSYSERR_BADDEVICEID;
  MMRESULT result = MMSYSERR_NOERROR;
  out = AlsaInput::Open(devices[index], sink, result);
  return result;
}

MMRESULT AlsaMidiDriver::OpenOutput(unsigned index, OutputSink& sink,
                                    std::unique_ptr<DriverOutput>& out) {
  const std::vector<AlsaDevice> devices = AlsaSequencer::Devices(false);
  if (index >= devices.size()) return MMSYSERR_BADDEVICEID;
  MMRESULT result = MMSYSERR_NOERROR;
  out = AlsaOutput::Open(devices[index], sink, result);
  return result;
}

bool AlsaAvailable() {
  return AlsaSequencer::Usable();
}

std::shared_ptr<MidiDriver> MakeAlsaMidiDriver() {
  // When the sequencer cannot be used there is no driver object, and callers get null.
  if (!AlsaAvailable()) return nullptr;
  return std::make_shared<AlsaMidiDriver>();
}

}  // namespace platform
