#pragma once
// How a MIDI byte stream frames its messages: the length of a short message, known from its
// status byte alone, and the bytes that start and end a system exclusive message. The byte
// parser, the input ports, the service's short-message send, the direct routes and the monitor
// line all read these rules from here.
#include <cstddef>

#include "platform/midiservice/driver/MidiTypes.h"

namespace platform {

// Any thread. The data bytes that follow `status` in a short message: two for note off and on,
// polyphonic pressure, control change, pitch bend and song position; one for program change,
// channel pressure, time code quarter frame and song select; none for the rest. System
// exclusive (F0 ... F7) has no fixed length and is framed apart.
constexpr unsigned ShortMessageDataBytes(BYTE status) noexcept {
  switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
      return 1;
    case 0xF0:
      return status == 0xF1 || status == 0xF3 ? 1 : status == 0xF2 ? 2 : 0;
    default:
      return 2;
  }
}

// A short message packed in a word (status in bits 0-7, data bytes in bits 8-15 and 16-23) as
// the bytes that go out: the status and the data bytes it calls for.
struct ShortMessageBytes {
  BYTE bytes[3];
  std::size_t length;
};

// Any thread.
constexpr ShortMessageBytes UnpackShortMessage(DWORD packed) noexcept {
  const auto status = static_cast<BYTE>(packed);
  return {{status, static_cast<BYTE>(packed >> 8), static_cast<BYTE>(packed >> 16)},
          1 + ShortMessageDataBytes(status)};
}

// A short message that reached an input which also routed it directly carries to the program
// what the route sent in its place, so that nobody works it out again: bit 31 set, and the
// second data byte that went out in bits 24-30 (a data byte has 7 bits). Bits 0-23 stay the
// message as it arrived. A message the route dropped, or that no route served, is unmarked.
constexpr DWORD kRoutedMark = 0x80000000u;

// Any thread. `received` marked with what the route sent for it (`sent`, not 0).
constexpr DWORD MarkRouted(DWORD received, DWORD sent) noexcept {
  return (received & 0xFFFFFFu) | kRoutedMark | ((sent >> 16 & 0x7Fu) << 24);
}

// Any thread. Whether a route sent something for the message, and its second data byte.
constexpr bool IsRouted(DWORD packed) noexcept {
  return (packed & kRoutedMark) != 0;
}
constexpr BYTE RoutedDataByte2(DWORD packed) noexcept {
  return static_cast<BYTE>(packed >> 24 & 0x7Fu);
}

constexpr BYTE kSysexStart = 0xF0;
constexpr BYTE kSysexEnd = 0xF7;

// Any thread. System real-time bytes (F8..FF) stand alone and may come inside any other
// message, system exclusive data included, without ending it.
constexpr bool IsRealTime(BYTE byte) noexcept {
  return byte >= 0xF8;
}

// Any thread. Whether `byte` ends a system exclusive message in progress: F7, and any other
// status byte but real time (F0 then also starts the next message).
constexpr bool EndsSysex(BYTE byte) noexcept {
  return byte >= 0x80 && !IsRealTime(byte);
}

}  // namespace platform
