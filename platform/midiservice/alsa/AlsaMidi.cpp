#include "platform/midiservice/alsa/AlsaMidi.h"

#include "platform/midiservice/alsa/AlsaInput.h"
#include "platform/midiservice/alsa/AlsaOutput.h"
#include "platform/midiservice/driver/Drivers.h"

namespace platform {
namespace {

std::vector<MidiDeviceEntry> Entries(const std::vector<AlsaDevice>& devices) {
  std::vector<MidiDeviceEntry> entries;
  entries.reserve(devices.size());
  // The sequencer's own client name, also where the device name is the port name alone.
  // The sequencer's client number tells apart two clients of one name (+ 1: never 0).
  for (const AlsaDevice& device : devices) {
    entries.push_back(
        {device.name, device.clientName, static_cast<std::uint32_t>(device.client) + 1});
  }
  return entries;
}

}  // namespace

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

std::vector<MidiDeviceEntry> AlsaMidiDriver::InputDevices() {
  return Entries(Lists().inputs);
}

std::vector<MidiDeviceEntry> AlsaMidiDriver::OutputDevices() {
  return Entries(Lists().outputs);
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
