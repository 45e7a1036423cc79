#include "platform/midiservice/alsa/AlsaMidi.h"

#include "platform/midiservice/alsa/AlsaInput.h"
#include "platform/midiservice/alsa/AlsaOutput.h"
#include "platform/midiservice/driver/Drivers.h"

namespace platform {
void AlsaMidiDriver::StartWatching() {
  if (watch_ != nullptr) return;
  query_.reset(OpenSequencerQuietly());
  if (query_ == nullptr) return;  // tried again at the next enumeration
  snd_seq_set_client_name(query_.get(), "Morvane");
  watch_ = std::make_unique<AlsaDeviceWatch>(generation_);
}

const DeviceLists<AlsaDevice>& AlsaMidiDriver::Lists() {
  StartWatching();
  // Nothing tells of changes without the watch.
  if (watch_ == nullptr || !watch_->Watching()) cache_.Forget();
  // Read before enumerating: a change while it runs makes the next call enumerate again.
  const std::uint64_t generation = DeviceSetGeneration();
  return cache_.For(generation, [this] {
    return query_ != nullptr ? AlsaSequencer::Devices(query_.get()) : DeviceLists<AlsaDevice>{};
  });
}

const AlsaDevice* AlsaMidiDriver::Listed(bool input, unsigned index) {
  return cache_.Listed(input, index, [this] { Lists(); });
}

// Each device's client is the sequencer's own client name, also where the device name is the
// port name alone.
std::vector<MidiDeviceEntry> AlsaMidiDriver::InputDevices() {
  return EntriesOf(Lists().inputs, &AlsaDevice::clientName);
}

std::vector<MidiDeviceEntry> AlsaMidiDriver::OutputDevices() {
  return EntriesOf(Lists().outputs, &AlsaDevice::clientName);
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
