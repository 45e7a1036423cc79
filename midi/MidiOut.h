#pragma once
// A non-visual component for one MIDI output device: selects the device by name or index,
// opens and closes it and sends TMyMidiEvent records as short or long messages. Main thread
// only, throughout.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "midi/HeldNotes.h"
#include "midi/MidiCallback.h"
#include "midi/Miditype.h"
#include "platform/Component.h"
#include "platform/NotifyWindow.h"
#include "platform/midiservice/MidiService.h"

class EmidioutputError : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

enum class TMidiOutputState : std::uint8_t { Open = 0, Closed = 1 };

class TMidiOutput : public platform::TComponent {
 public:
  // No device is queried: DeviceID 0, ProductName empty.
  explicit TMidiOutput(platform::TComponent* owner);
  // Withdraws long messages still in flight and closes the device when open; no completion
  // reaches the destroyed component.
  ~TMidiOutput() override;

  const std::string& ProductName() const { return productName_; }
  // The client (program or hardware) whose port the selected device is, as the MIDI system
  // names it; loaded with ProductName.
  const std::string& ClientName() const { return clientName_; }
  // Which client of that name: devices of one client have the same number, those of two
  // clients never do, though their names be equal. Compared within one list.
  std::uint32_t ClientNumber() const { return clientNumber_; }
  // Selects the device (the mapper, -1, first) whose name matches exactly. Ignored while the
  // component is loading.
  void SetProductName(const std::string& name);
  std::int32_t DeviceID() const { return deviceId_; }
  // -1 is the MIDI mapper.
  void SetDeviceID(std::int32_t id);
  // Fired after a long message's buffer was reported done and released.
  std::function<void(TMidiOutput*)> Onmidioutput;

  // Low 16 bits of the most recent tested platform result.
  std::uint16_t LastResult() const { return lastResult_; }
  // Number of output devices when the component was made.
  std::uint16_t DeviceCount() const { return deviceCount_; }
  TMidiOutputState State() const { return state_; }
  bool IsOpen() const { return state_ == TMidiOutputState::Open; }
  // True while the component is open on a device that is still there; false when closed and
  // once the open device has gone away (unplugged, its client quit).
  bool Connected() const;
  std::uint32_t DriverVersion() const { return driverVersion_; }
  std::uint8_t Technology() const { return technology_; }
  std::uint16_t Voices() const { return voices_; }
  std::uint16_t Notes() const { return notes_; }
  std::uint16_t ChannelMask() const { return channelMask_; }
  std::uint32_t Support() const { return support_; }

  // Never raises; false (code in LastResult) when the device could not be opened. On an open
  // component it does nothing and returns true.
  virtual bool OpenDevice();
  // True when it closed the device, false when already closed; raises (staying open) when the
  // platform refuses, e.g. while long messages are still queued. Before closing, it ends the
  // direct routes into the output and releases the notes and sustain pedals sent and not yet
  // released (see ReleaseHeldNotes).
  virtual bool CloseDevice();
  // Sends the event as a long message when it carries SysexData, else as a short one. Raises
  // "MIDI Output device not open" when closed.
  virtual void SendEvent(const TMyMidiEvent& event);
  // Remembers the Note Ons, Note Offs and sustain pedal changes the device accepted, so that
  // closing can release what is still held.
  virtual void SendShort(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
  // Hands a copy of `size` bytes (at least 1) to the driver; the buffer is released when the
  // driver reports it done.
  virtual void SendLong(const std::uint8_t* data, std::uint16_t size);

  // Raises the error of a direct route that failed to send to this output (RouteFilter.h),
  // storing its code in LastResult.
  [[noreturn]] void RaiseRouteFailure(MMRESULT code);

  // The platform's text for `code`, or "Specified error number is out of range".
  std::string ErrorText(std::uint16_t code) const;
  // The hidden window the driver callback posts to (null while designing).
  HWND NotifyWindow() const { return notifyWindow_; }
  // Long messages sent and not yet released.
  std::size_t InFlightCount() const { return inFlight_.size(); }
  // Notes and sustain pedals sent and not yet released on the open device.
  const THeldNotes& HeldNotes() const { return held_; }
  // The same table for a direct route that sends to this output in its place (RouteFilter.h).
  THeldNotes& HeldNotes() { return held_; }
  // The open device's handle; null while closed.
  HMIDIOUT Handle() const { return deviceHandle_; }
  // Sends a Note Off for each held note (channel, then note) and CC 64 = 0 on each channel whose
  // pedal is held, then forgets them: for when what played them has gone. A message that fails
  // is skipped, so that the others still get theirs.
  void ReleaseHeldNotes();

 private:
  void NotifyWndProc(UINT message, LPARAM lParam);
  [[noreturn]] void RaiseError(MMRESULT code);
  MMRESULT StoreResult(MMRESULT code);

  HWND notifyWindow_ = nullptr;
  std::int32_t deviceId_ = 0;
  HMIDIOUT deviceHandle_ = nullptr;
  TMidiOutputState state_ = TMidiOutputState::Closed;
  CallbackContextPtr context_;
  std::uint16_t lastResult_ = 0;
  std::uint32_t driverVersion_ = 0;
  std::string productName_;
  std::string clientName_;
  std::uint32_t clientNumber_ = 0;
  std::uint8_t technology_ = 0;
  std::uint16_t voices_ = 0;
  std::uint16_t notes_ = 0;
  std::uint16_t channelMask_ = 0;
  std::uint32_t support_ = 0;
  std::uint16_t deviceCount_ = 0;
  // Written by SendShort on the main thread, or by a direct route's filter on its thread while
  // the route serves this output.
  THeldNotes held_;
  // Long messages handed to the driver, by header; only the main thread touches it.
  std::unordered_map<const MIDIHDR*, std::unique_ptr<TMyMidiHdr>> inFlight_;
};
