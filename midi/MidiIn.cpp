#include "midi/MidiIn.h"

#include <cstring>
#include <new>

#include "platform/midiservice/driver/MidiMessage.h"

namespace {
constexpr UINT kHeaderSize = sizeof(MIDIHDR);
}  // namespace

TMidiInput::TMidiInput(platform::TComponent* owner) : platform::TComponent(owner) {
  state_ = TMidiInputState::Creating;
  sysexOnly_ = false;
  deviceCount_ = static_cast<std::uint16_t>(midiInGetNumDevs());
  SetDeviceID(0);
  Capacity = 1024;
  sysexBufferSize_ = 4096;
  sysexBufferCount_ = 16;
  if (!IsDesigning()) {
    notifyWindow_ = AllocateHWnd([this](UINT message, WPARAM wParam, LPARAM lParam) {
      NotifyWndProc(message, wParam, lParam);
    });
  }
  state_ = TMidiInputState::Closed;
}

TMidiInput::~TMidiInput() {
  if (IsOpen()) {
    try {
      CloseDevice();
    } catch (const EMidiInputError&) {
      // Destruction cannot report; a close the driver refused is retried just below.
    }
  }
  if (deviceHandle_ != nullptr) ShutDownDevice();
  if (deviceHandle_ != nullptr) {
    // The driver still holds the addresses of ring, context and buffers and may call back
    // with them: leaving them allocated is the only safe choice.
    (void)ring_.release();
    (void)context_.release();
    for (auto& buffer : buffers_) (void)buffer.release();
  }
  context_.reset();
  if (notifyWindow_ != nullptr) DeallocateHWnd(notifyWindow_);
}

MMRESULT TMidiInput::StoreResult(MMRESULT code) {
  error_ = static_cast<std::uint16_t>(code);
  return code;
}

void TMidiInput::RaiseError(MMRESULT code) {
  throw EMidiInputError(ErrorText(static_cast<std::uint16_t>(code)));
}

std::string TMidiInput::ErrorText(std::uint16_t code) const {
  return PlatformErrorText(&midiInGetErrorTextA, code);
}

void TMidiInput::SetDeviceID(std::uint16_t id) {
  if (IsOpen()) throw EMidiInputError("Change to DeviceID while device was open");
  if (id >= midiInGetNumDevs()) throw EMidiInputError("Invalid device ID");
  deviceId_ = id;
  MIDIINCAPSA caps{};
  if (StoreResult(midiInGetDevCapsA(id, &caps, sizeof caps)) != MMSYSERR_NOERROR) {
    RaiseError(error_);
  }
  productName_ = DeviceName(caps);
  clientName_ = DeviceClient(caps);
  clientNumber_ = caps.dwClientNumber;
  driverVersion_ = caps.vDriverVersion;
  manufacturer_ = caps.wMid;
  product_ = caps.wPid;
}

void TMidiInput::SetProductName(const std::string& name) {
  if (IsOpen()) throw EMidiInputError("Change to ProductName while device was open");
  // The stored description's name would select a device before the program chose one.
  if (IsLoading()) return;
  const std::int64_t count = midiInGetNumDevs();
  const TDeviceSearch found = FindDeviceByName(name, 0, count, &midiInGetDevCapsA);
  if (StoreResult(found.result) != MMSYSERR_NOERROR) RaiseError(error_);
  if (found.index < count) productName_ = name;
  if (productName_ != name) throw EMidiInputError("MIDI Input Device " + name + " not installed ");
  // A name that is still the component's own but that no device has any more ends the search
  // at the count, which the index setter refuses.
  SetDeviceID(static_cast<std::uint16_t>(found.index));
}

void TMidiInput::SetSysexBufferSize(std::uint16_t size) {
  if (IsOpen()) throw EMidiInputError("Change to SysexBufferSize while device was open");
  sysexBufferSize_ = size;
}

void TMidiInput::SetSysexBufferCount(std::uint16_t count) {
  if (IsOpen()) throw EMidiInputError("Change to SysexBuffercount while device was open");
  sysexBufferCount_ = count;
}

void TMidiInput::SetSysexOnly(bool sysexOnly) {
  sysexOnly_ = sysexOnly;
  if (context_) context_->SysexOnly.store(sysexOnly, std::memory_order_relaxed);
}

void TMidiInput::OpenDevice() {
  if (IsOpen()) return;
  // A device whose close the driver refused earlier is still open with it: finish that first.
  if (deviceHandle_ != nullptr) {
    const MMRESULT failure = ShutDownDevice();
    if (deviceHandle_ != nullptr) {
      StoreResult(failure);
      return;
    }
  }
  ring_.reset(RingCreate(Capacity));
  if (!context_) context_.reset(CallbackContextCreate());
  if (!ring_ || !context_) {
    StoreResult(MMSYSERR_NOMEM);
    ring_.reset();
    context_.reset();
    return;
  }
  context_->Ring = ring_.get();
  context_->NotifyWindow = notifyWindow_;
  context_->SysexOnly.store(sysexOnly_, std::memory_order_relaxed);
  ++context_->OpenCount;
  if (StoreResult(midiInOpen(
          &deviceHandle_, deviceId_, reinterpret_cast<DWORD_PTR>(&DriverCallback),
          reinterpret_cast<DWORD_PTR>(context_.get()), CALLBACK_FUNCTION)) != MMSYSERR_NOERROR) {
    deviceHandle_ = nullptr;
    ring_.reset();
    context_.reset();
    return;
  }
  if (const MMRESULT failure = CreateAndQueueBuffers(); failure != MMSYSERR_NOERROR) {
    // The device is open with the driver, which knows the context and ring: close it before
    // releasing anything.
    ShutDownDevice();
    if (deviceHandle_ == nullptr) context_.reset();
    StoreResult(failure);
    return;
  }
  state_ = TMidiInputState::Open;
}

MMRESULT TMidiInput::CreateAndQueueBuffers() {
  if (sysexBufferCount_ == 0 || sysexBufferSize_ == 0 || deviceHandle_ == nullptr) return 0;
  try {
    buffers_.reserve(sysexBufferCount_);
    for (std::uint16_t i = 0; i < sysexBufferCount_; ++i) {
      auto buffer = std::make_unique<TMyMidiHdr>(sysexBufferSize_);
      if (!buffer->IsAllocated()) return StoreResult(MMSYSERR_NOMEM);
      buffer->Header->dwUser = reinterpret_cast<DWORD_PTR>(buffer.get());
      // A buffer the driver refused is not listed; leaving this scope releases it.
      if (const MMRESULT result =
              StoreResult(midiInPrepareHeader(deviceHandle_, buffer->Header, kHeaderSize))) {
        return result;
      }
      buffers_.push_back(std::move(buffer));
    }
  } catch (const std::bad_alloc&) {
    return StoreResult(MMSYSERR_NOMEM);
  }
  for (const auto& buffer : buffers_) {
    if (const MMRESULT result =
            StoreResult(midiInAddBuffer(deviceHandle_, buffer->Header, kHeaderSize))) {
      return result;
    }
  }
  return MMSYSERR_NOERROR;
}

MMRESULT TMidiInput::ShutDownDevice() {
  MMRESULT firstFailure = MMSYSERR_NOERROR;
  auto step = [&](MMRESULT result) {
    StoreResult(result);
    if (firstFailure == MMSYSERR_NOERROR) firstFailure = result;
    return result;
  };
  step(midiInReset(deviceHandle_));
  for (const auto& buffer : buffers_) {
    step(midiInUnprepareHeader(deviceHandle_, buffer->Header, kHeaderSize));
  }
  if (step(midiInClose(deviceHandle_)) == MMSYSERR_NOERROR) ReleaseAfterClose();
  return firstFailure;
}

void TMidiInput::ReleaseAfterClose() {
  // The callback can no longer run for this device: the entries still waiting, buffers given
  // back by the reset among them, go unread.
  deviceHandle_ = nullptr;
  buffers_.clear();
  buffers_.shrink_to_fit();
  ring_.reset();
}

void TMidiInput::StartInput() {
  if (!IsOpen()) return;
  if (StoreResult(midiInStart(deviceHandle_)) != MMSYSERR_NOERROR) RaiseError(error_);
}

void TMidiInput::CloseDevice() {
  if (!IsOpen()) return;
  state_ = TMidiInputState::Closed;
  if (const MMRESULT failure = ShutDownDevice(); failure != MMSYSERR_NOERROR) {
    StoreResult(failure);
    RaiseError(failure);
  }
}

bool TMidiInput::RouteTo(TMidiOutput& output, TRouteFilter& filter) {
  EndRoute();  // the filter may serve this input's old route
  if (!IsOpen() || !output.IsOpen()) {
    StoreResult(MMSYSERR_INVALHANDLE);
    return false;
  }
  filter.SetHeldNotes(&output.HeldNotes());
  return StoreResult(midiConnect(deviceHandle_, output.Handle(), &filter)) == MMSYSERR_NOERROR;
}

void TMidiInput::EndRoute() {
  if (!IsOpen()) return;
  if (const HMIDIOUT routed = platform::RoutedOutput(deviceHandle_)) {
    midiDisconnect(deviceHandle_, routed);
  }
}

bool TMidiInput::RoutesTo(const TMidiOutput& output) const {
  return IsOpen() && output.IsOpen() && platform::RoutedOutput(deviceHandle_) == output.Handle();
}

bool TMidiInput::Connected() const {
  return IsOpen() && platform::MidiInConnected(deviceHandle_);
}

std::uint16_t TMidiInput::PendingCount() const {
  return IsOpen() ? ring_->Count.load(std::memory_order_acquire) : 0;
}

std::unique_ptr<TMyMidiEvent> TMidiInput::TakeEvent() {
  if (!IsOpen()) return nullptr;
  TRingEntry entry;
  if (!RingPeek(ring_.get(), entry)) return nullptr;
  auto event = std::make_unique<TMyMidiEvent>();
  event->Timestamp = entry.Timestamp;
  if (entry.LongHeader == nullptr) {
    event->Status = static_cast<std::uint8_t>(entry.ShortMessage);
    event->DataByte1 = static_cast<std::uint8_t>(entry.ShortMessage >> 8);
    event->DataByte2 = static_cast<std::uint8_t>(entry.ShortMessage >> 16);
    event->Routed = platform::IsRouted(entry.ShortMessage);
    event->RoutedDataByte2 = platform::RoutedDataByte2(entry.ShortMessage);
  } else {
    MIDIHDR* header = entry.LongHeader;
    event->Status = 0xF0;
    event->SysexSize = static_cast<std::uint16_t>(header->dwBytesRecorded);
    if (event->SysexSize > 0) {
      event->SysexData = std::make_unique_for_overwrite<std::uint8_t[]>(event->SysexSize);
      std::memcpy(event->SysexData.get(), header->lpData, event->SysexSize);
    }
    // Recycle the buffer at once so that a few buffers serve any amount of sysex input.
    if (QueueAgain(header) != MMSYSERR_NOERROR) RaiseError(error_);
  }
  RingRemove(ring_.get());
  return event;
}

MMRESULT TMidiInput::QueueAgain(MIDIHDR* header) {
  if (StoreResult(midiInPrepareHeader(deviceHandle_, header, kHeaderSize)) == MMSYSERR_NOERROR) {
    StoreResult(midiInAddBuffer(deviceHandle_, header, kHeaderSize));
  }
  // A device that has gone sends nothing more and needs no buffer: the buffer stays with the
  // component until it closes, and what the device had sent is still handed out.
  return error_ == MMSYSERR_NODRIVER ? MMSYSERR_NOERROR : error_;
}

void TMidiInput::NotifyWndProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == MM_MIM_DATA) {
    // Notifications outlive the entries they announced: the handler drains everything at once.
    if (OnMidiInput && IsOpen() && PendingCount() > 0) OnMidiInput(this);
  } else if (message == WM_USER) {
    if (IsOpen()) TakeBackLostEntry(wParam, lParam);
  } else if (message == WM_MIDI_DROPPED) {
    if (!IsOpen()) return;
    for (WPARAM lost = 0; lost < wParam && OnOverflow; ++lost) OnOverflow(this);
  }
}

void TMidiInput::TakeBackLostEntry(WPARAM openCount, LPARAM lostHeader) {
  // A buffer whose entry was lost is neither queued nor waiting in the ring: queue it again,
  // or after a few such losses no system exclusive data would arrive at all. A notice from an
  // earlier open names a buffer that is gone.
  MMRESULT recycled = MMSYSERR_NOERROR;
  if (lostHeader != 0 && openCount == context_->OpenCount) {
    recycled = QueueAgain(reinterpret_cast<MIDIHDR*>(lostHeader));
  }
  if (OnOverflow) OnOverflow(this);
  if (recycled != MMSYSERR_NOERROR) RaiseError(recycled);
}
