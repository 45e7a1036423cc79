#pragma once
// A non-visual component for one MIDI input device: selects the device by name or index,
// captures what arrives on the driver's thread into a ring, and hands it out on the main
// thread one TMyMidiEvent at a time, announced by OnMidiInput. Main thread only, throughout.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "midi/Circbuf.h"
#include "midi/MidiCallback.h"
#include "midi/Miditype.h"
#include "midi/MidiOut.h"
#include "midi/RouteFilter.h"
#include "platform/Component.h"
#include "platform/NotifyWindow.h"
#include "platform/midiservice/MidiService.h"

class EMidiInputError : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

enum class TMidiInputState : std::uint8_t { Open = 0, Closed = 1, Creating = 2 };

class TMidiInput : public platform::TComponent {
 public:
  // Selects input device 0; raises EMidiInputError "Invalid device ID" when there is none.
  explicit TMidiInput(platform::TComponent* owner);
  // Closes the device first when it is open (errors are dropped here).
  ~TMidiInput() override;

  const std::string& ProductName() const { return productName_; }
  // The client (program or hardware) whose port the selected device is, as the MIDI system
  // names it; loaded with ProductName.
  const std::string& ClientName() const { return clientName_; }
  // Which client of that name: devices of one client have the same number, those of two
  // clients never do, though their names be equal. Compared within one list.
  std::uint32_t ClientNumber() const { return clientNumber_; }
  // Selects the device whose name matches exactly. Ignored while the component is loading.
  void SetProductName(const std::string& name);
  std::uint16_t DeviceID() const { return deviceId_; }
  void SetDeviceID(std::uint16_t id);
  std::uint16_t SysexBufferSize() const { return sysexBufferSize_; }
  void SetSysexBufferSize(std::uint16_t size);
  std::uint16_t SysexBufferCount() const { return sysexBufferCount_; }
  void SetSysexBufferCount(std::uint16_t count);
  bool SysexOnly() const { return sysexOnly_; }
  // Works in every state; while open the callback applies it from its next message on.
  void SetSysexOnly(bool sysexOnly);

  // Ring entries made at the next open, at most kMaxRingCapacity (a larger value makes the
  // open fail with MMSYSERR_NOMEM).
  std::uint16_t Capacity = 1024;
  // Fired while open and events are waiting; the handler drains with TakeEvent.
  std::function<void(TMidiInput*)> OnMidiInput;
  // Fired once per message lost: to a full ring, or by the driver for want of room to hold it.
  std::function<void(TMidiInput*)> OnOverflow;

  // Low 16 bits of the most recent tested platform result.
  std::uint16_t Error() const { return error_; }
  // Number of input devices when the component was made.
  std::uint16_t DeviceCount() const { return deviceCount_; }
  TMidiInputState State() const { return state_; }
  bool IsOpen() const { return state_ == TMidiInputState::Open; }
  // True while the component is open on a device that is still there; false when closed and
  // once the open device has gone away (unplugged, its client quit).
  bool Connected() const;
  std::uint32_t DriverVersion() const { return driverVersion_; }
  std::uint16_t Manufacturer() const { return manufacturer_; }
  std::uint16_t Product() const { return product_; }

  // Never raises: a failure is cleaned up, leaves the component Closed and its code in Error.
  void OpenDevice();
  // Starts input when open; does nothing otherwise.
  void StartInput();
  // Does nothing unless open. Raises the first failing step's text, but always ends Closed.
  void CloseDevice();
  // Routes what arrives straight to the open `output` on the MIDI system's thread that
  // receives it, through `filter`, which from now on keeps the output's held notes; every
  // message still reaches OnMidiInput as it arrived. Route before StartInput, so that nothing
  // arrives unrouted. False, with the code in Error, when the route cannot serve:
  // MMSYSERR_NOTSUPPORTED when the MIDI system cannot reach that output directly (the caller
  // then routes on the main thread), MMSYSERR_INVALHANDLE when either end is closed. Never
  // raises.
  bool RouteTo(TMidiOutput& output, TRouteFilter& filter);
  // Ends the route, if there is one: when this returns, it sends nothing more and no longer
  // uses its filter. Closing either end ends it too. Never raises.
  void EndRoute();
  // True while a route serves this input and the open `output`.
  bool RoutesTo(const TMidiOutput& output) const;
  // Entries waiting in the ring; 0 unless open.
  std::uint16_t PendingCount() const;
  // The oldest waiting message as a new event, or null when closed or nothing waits.
  std::unique_ptr<TMyMidiEvent> TakeEvent();
  // The platform's text for `code`, or "Specified error number is out of range".
  std::string ErrorText(std::uint16_t code) const;

  // The hidden window the driver callback posts to (null while designing).
  HWND NotifyWindow() const { return notifyWindow_; }
  // Long-message buffers made by the current open (for tests and diagnostics).
  std::size_t SysexBufferListSize() const { return buffers_.size(); }

 private:
  void NotifyWndProc(UINT message, WPARAM wParam, LPARAM lParam);
  void TakeBackLostEntry(WPARAM openCount, LPARAM lostHeader);
  // Prepares a buffer the driver gave back and queues it again; the result is also in Error.
  // Not a failure when the device has gone (Error then says so).
  MMRESULT QueueAgain(MIDIHDR* header);
  [[noreturn]] void RaiseError(MMRESULT code);
  MMRESULT StoreResult(MMRESULT code);
  MMRESULT CreateAndQueueBuffers();
  // Reset, unprepare every buffer, close. The first failing code, 0 when all went well.
  // Releases buffers and ring only once the driver has let go of the device.
  MMRESULT ShutDownDevice();
  void ReleaseAfterClose();

  HWND notifyWindow_ = nullptr;
  std::uint16_t deviceId_ = 0;
  HMIDIIN deviceHandle_ = nullptr;
  TMidiInputState state_ = TMidiInputState::Creating;
  std::uint16_t error_ = 0;
  bool sysexOnly_ = false;
  std::uint32_t driverVersion_ = 0;
  std::string productName_;
  std::string clientName_;
  std::uint32_t clientNumber_ = 0;
  std::uint16_t manufacturer_ = 0;
  std::uint16_t product_ = 0;
  RingPtr ring_;
  std::uint16_t deviceCount_ = 0;
  std::uint16_t sysexBufferSize_ = 4096;
  std::uint16_t sysexBufferCount_ = 16;
  std::vector<std::unique_ptr<TMyMidiHdr>> buffers_;
  CallbackContextPtr context_;
};
