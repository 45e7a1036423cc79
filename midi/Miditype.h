#pragma once
// The record that carries one MIDI message through the program, and the long-message buffer
// (a platform header plus its data) that inputs queue with the driver and outputs send.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/GlobalMemory.h"
#include "platform/midiservice/MidiService.h"

// One MIDI message as received. Created by TMidiInput::TakeEvent, owned by whoever took it.
// Main thread only.
struct TMyMidiEvent {
  TMyMidiEvent() = default;
  TMyMidiEvent(const TMyMidiEvent&) = delete;
  TMyMidiEvent& operator=(const TMyMidiEvent&) = delete;

  std::uint8_t Status = 0;
  std::uint8_t DataByte1 = 0;
  std::uint8_t DataByte2 = 0;
  std::uint32_t Timestamp = 0;  // milliseconds since input was started on the device
  std::uint16_t SysexSize = 0;  // bytes in SysexData; 0 for a short message
  // The system exclusive bytes of one long-message buffer, or null. Set exactly when
  // SysexSize > 0; an output sends an event with SysexData set as a long message.
  std::unique_ptr<std::uint8_t[]> SysexData;
  // A short message that a direct route already sent on, on the MIDI system's thread: the
  // second data byte that went out (DataByte2 stays as received).
  bool Routed = false;
  std::uint8_t RoutedDataByte2 = 0;
};

// One long-message buffer: a 64-byte MIDIHDR and a data block, each in its own shared block
// (the driver is handed both). The owner stores the object's address in Header->dwUser so that
// a header coming back from the driver leads to its object. Main thread only.
class TMyMidiHdr {
 public:
  // A size of 0 makes an object without blocks. When a block cannot be had, the object ends up
  // without blocks too (see IsAllocated), never half made.
  explicit TMyMidiHdr(std::uint16_t size);
  // Frees both blocks. The owner unprepares the header first.
  ~TMyMidiHdr();
  TMyMidiHdr(const TMyMidiHdr&) = delete;
  TMyMidiHdr& operator=(const TMyMidiHdr&) = delete;

  // True when the object holds its header and data blocks.
  bool IsAllocated() const { return Header != nullptr; }

  HGLOBAL HeaderHandle = 0;
  MIDIHDR* Header = nullptr;
  HGLOBAL BufferHandle = 0;
  std::uint8_t* Buffer = nullptr;
};

// Main thread. The text that `getErrorText` (midiInGetErrorTextA or midiOutGetErrorTextA) gives
// for `code` through a 128-character buffer, or "Specified error number is out of range".
std::string PlatformErrorText(MMRESULT (*getErrorText)(MMRESULT, char*, UINT), std::uint16_t code);

// The device name of a capability record, up to its terminating zero.
template <typename Caps>
std::string_view DeviceName(const Caps& caps) {
  return {caps.szPname, strnlen(caps.szPname, sizeof caps.szPname)};
}

// The client of a capability record's device, up to its terminating zero.
template <typename Caps>
std::string_view DeviceClient(const Caps& caps) {
  return {caps.szClient, strnlen(caps.szClient, sizeof caps.szClient)};
}

// Where a search of the devices by name ended: at the first device, from `first` up, whose name
// is exactly the one sought, or at the device count when none has it; or at the first device
// whose capabilities could not be read, with that query's result.
struct TDeviceSearch {
  std::int64_t index = 0;
  MMRESULT result = MMSYSERR_NOERROR;
};

// Main thread. Searches the devices `first` to `count` - 1 (an output's list starts at the
// mapper, -1) through `capsOf` (midiInGetDevCapsA or midiOutGetDevCapsA).
template <typename Caps>
TDeviceSearch FindDeviceByName(std::string_view name, std::int64_t first, std::int64_t count,
                               MMRESULT (*capsOf)(UINT_PTR, Caps*, UINT)) {
  TDeviceSearch search{first, MMSYSERR_NOERROR};
  for (; search.index < count; ++search.index) {
    Caps caps{};
    search.result = capsOf(static_cast<UINT_PTR>(search.index), &caps, sizeof caps);
    if (search.result != MMSYSERR_NOERROR || DeviceName(caps) == name) break;
  }
  return search;
}
