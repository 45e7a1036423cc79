#include "midi/MidiOut.h"

#include <cstring>

namespace {
constexpr UINT kHeaderSize = sizeof(MIDIHDR);
// The common default release velocity: what keyboards without a release sensor send and what
// instruments without release response assume, so a release we make up sounds ordinary.
constexpr std::uint8_t kReleaseVelocity = 64;

// The device index as the service takes it: -1 becomes MIDI_MAPPER.
UINT ServiceIndex(std::int32_t id) {
  return static_cast<UINT>(id);
}
}  // namespace

TMidiOutput::TMidiOutput(platform::TComponent* owner) : platform::TComponent(owner) {
  state_ = TMidiOutputState::Closed;
  deviceCount_ = static_cast<std::uint16_t>(midiOutGetNumDevs());
  if (!IsDesigning()) {
    notifyWindow_ = AllocateHWnd(
        [this](UINT message, WPARAM, LPARAM lParam) { NotifyWndProc(message, lParam); });
  }
}

TMidiOutput::~TMidiOutput() {
  bool driverLetGo = true;
  if (IsOpen()) {
    // The routes into this output stop first: only this thread may send from here on.
    midiDisconnect(nullptr, deviceHandle_);
    ReleaseHeldNotes();
    // The reset reports every queued long message done before returning; their completion
    // notices die with the window below, so none reaches this object once it is gone.
    midiOutReset(deviceHandle_);
    for (const auto& [header, buffer] : inFlight_) {
      midiOutUnprepareHeader(deviceHandle_, buffer->Header, kHeaderSize);
    }
    driverLetGo = midiOutClose(deviceHandle_) == MMSYSERR_NOERROR;
  }
  if (notifyWindow_ != nullptr) DeallocateHWnd(notifyWindow_);
  if (!driverLetGo) {
    // The driver may still use the context and the buffers: never free what it can reach.
    (void)context_.release();
    for (auto& [header, buffer] : inFlight_) (void)buffer.release();
  }
}

MMRESULT TMidiOutput::StoreResult(MMRESULT code) {
  lastResult_ = static_cast<std::uint16_t>(code);
  return code;
}

void TMidiOutput::RaiseRouteFailure(MMRESULT code) {
  RaiseError(StoreResult(code));
}

void TMidiOutput::RaiseError(MMRESULT code) {
  throw EmidioutputError(ErrorText(static_cast<std::uint16_t>(code)));
}

std::string TMidiOutput::ErrorText(std::uint16_t code) const {
  return PlatformErrorText(&midiOutGetErrorTextA, code);
}

void TMidiOutput::SetDeviceID(std::int32_t id) {
  if (IsOpen()) throw EmidioutputError("Change to DeviceID while device was open");
  const UINT count = midiOutGetNumDevs();
  if (id != -1 && (id < 0 || static_cast<UINT>(id) >= count)) {
    throw EmidioutputError("Invalid device ID");
  }
  deviceId_ = id;
  MIDIOUTCAPSA caps{};
  if (StoreResult(midiOutGetDevCapsA(ServiceIndex(id), &caps, sizeof caps)) != MMSYSERR_NOERROR) {
    RaiseError(lastResult_);
  }
  productName_ = DeviceName(caps);
  clientName_ = DeviceClient(caps);
  clientNumber_ = caps.dwClientNumber;
  driverVersion_ = caps.vDriverVersion;
  technology_ = static_cast<std::uint8_t>(caps.wTechnology);
  voices_ = caps.wVoices;
  notes_ = caps.wNotes;
  channelMask_ = caps.wChannelMask;
  support_ = caps.dwSupport;
}

void TMidiOutput::SetProductName(const std::string& name) {
  if (IsOpen()) throw EmidioutputError("Change to ProductName while device was open");
  if (IsLoading()) return;
  // The mapper first; -1 reaches the service as MIDI_MAPPER.
  const auto count = static_cast<std::int64_t>(midiOutGetNumDevs());
  const TDeviceSearch found = FindDeviceByName(name, -1, count, &midiOutGetDevCapsA);
  if (StoreResult(found.result) != MMSYSERR_NOERROR) RaiseError(lastResult_);
  if (found.index < count) productName_ = name;
  if (productName_ != name) throw EmidioutputError("MIDI output Device " + name + " not installed");
  SetDeviceID(static_cast<std::int32_t>(found.index));
}

bool TMidiOutput::OpenDevice() {
  if (IsOpen()) return true;
  if (!context_) context_.reset(CallbackContextCreate());
  if (!context_) {
    StoreResult(MMSYSERR_NOMEM);
    return false;
  }
  context_->NotifyWindow = notifyWindow_;
  if (StoreResult(midiOutOpen(
          &deviceHandle_, ServiceIndex(deviceId_), reinterpret_cast<DWORD_PTR>(&DriverCallback),
          reinterpret_cast<DWORD_PTR>(context_.get()), CALLBACK_FUNCTION)) != MMSYSERR_NOERROR) {
    deviceHandle_ = nullptr;
    context_.reset();
    return false;
  }
  held_.Clear();  // a new device has sounded nothing of ours yet
  state_ = TMidiOutputState::Open;
  return true;
}

bool TMidiOutput::Connected() const {
  return IsOpen() && platform::MidiOutConnected(deviceHandle_);
}

bool TMidiOutput::CloseDevice() {
  if (!IsOpen()) return false;
  // The routes into this output stop first: only this thread may send from here on.
  midiDisconnect(nullptr, deviceHandle_);
  ReleaseHeldNotes();
  // Refused while long messages are queued: the component then stays open with its handle.
  if (StoreResult(midiOutClose(deviceHandle_)) != MMSYSERR_NOERROR) RaiseError(lastResult_);
  deviceHandle_ = nullptr;
  state_ = TMidiOutputState::Closed;
  return true;
}

void TMidiOutput::SendEvent(const TMyMidiEvent& event) {
  if (!IsOpen()) throw EmidioutputError("MIDI Output device not open");
  if (event.SysexData) {
    SendLong(event.SysexData.get(), event.SysexSize);
  } else {
    SendShort(event.Status, event.DataByte1, event.DataByte2);
  }
}

void TMidiOutput::SendShort(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
  const DWORD packed = DWORD{status} | DWORD{data1} << 8 | DWORD{data2} << 16;
  if (StoreResult(midiOutShortMsg(deviceHandle_, packed)) != MMSYSERR_NOERROR) {
    RaiseError(lastResult_);
  }
  held_.Track(status, data1, data2);  // only what the device accepted can sound
}

void TMidiOutput::ReleaseHeldNotes() {
  if (held_.Empty()) return;
  const THeldNotes held = held_;  // SendShort updates held_ as it goes
  // A release that fails is skipped: the device is being closed either way, and the others
  // still get theirs.
  const auto release = [this](std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    try {
      SendShort(status, data1, data2);
    } catch (const EmidioutputError&) {
    }
  };
  for (std::uint8_t channel = 0; channel < THeldNotes::kChannels; ++channel) {
    for (std::uint8_t note = 0; note < THeldNotes::kNotes; ++note) {
      if (held.IsHeld(channel, note)) {
        release(static_cast<std::uint8_t>(THeldNotes::kNoteOff | channel), note, kReleaseVelocity);
      }
    }
    if (held.IsSustained(channel)) {
      release(static_cast<std::uint8_t>(THeldNotes::kControlChange | channel),
              THeldNotes::kSustainPedal, 0);
    }
  }
  held_.Clear();
}

void TMidiOutput::SendLong(const std::uint8_t* data, std::uint16_t size) {
  // An empty long message has no buffer to hand over.
  if (size == 0) RaiseError(StoreResult(MMSYSERR_INVALPARAM));
  auto buffer = std::make_unique<TMyMidiHdr>(size);
  if (!buffer->IsAllocated()) RaiseError(StoreResult(MMSYSERR_NOMEM));
  std::memcpy(buffer->Buffer, data, size);
  MIDIHDR* header = buffer->Header;
  header->dwUser = reinterpret_cast<DWORD_PTR>(buffer.get());
  // Listed before the driver sees it, so that nothing can fail between handing it over and
  // keeping track of it.
  inFlight_.emplace(header, std::move(buffer));
  if (StoreResult(midiOutPrepareHeader(deviceHandle_, header, kHeaderSize)) != MMSYSERR_NOERROR) {
    inFlight_.erase(header);
    RaiseError(lastResult_);
  }
  if (StoreResult(midiOutLongMsg(deviceHandle_, header, kHeaderSize)) != MMSYSERR_NOERROR) {
    // No completion notice will come for it: release it now.
    midiOutUnprepareHeader(deviceHandle_, header, kHeaderSize);
    inFlight_.erase(header);
    RaiseError(lastResult_);
  }
}

void TMidiOutput::NotifyWndProc(UINT message, LPARAM lParam) {
  if (message != MM_MOM_DONE) return;
  const auto found = inFlight_.find(reinterpret_cast<const MIDIHDR*>(lParam));
  if (found == inFlight_.end()) return;  // not a buffer of this component
  MIDIHDR* header = found->second->Header;
  midiOutUnprepareHeader(deviceHandle_, header, kHeaderSize);  // its result does not matter
  inFlight_.erase(found);
  if (Onmidioutput) Onmidioutput(this);
}
