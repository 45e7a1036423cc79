#pragma once
// What the tests against real MIDI systems (JACK, the ALSA sequencer) share: the peer's system
// exclusive pattern, the device lists as the MIDI service gives them, and an input handler
// that takes everything the way the program's handler does.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "platform/midiservice/MidiService.h"

namespace realmidi {

using Bytes = std::vector<std::uint8_t>;

// The system exclusive message a peer sends for "sysex <port> <length> <seed>".
inline Bytes PeerSysex(std::size_t length, unsigned seed) {
  Bytes bytes(length);
  bytes.front() = 0xF0;
  for (std::size_t i = 1; i + 1 < length; ++i) bytes[i] = (seed + i) & 0x7F;
  bytes.back() = 0xF7;
  return bytes;
}

// Main thread. The input (or output) device names, in device-ID order.
inline std::vector<std::string> DeviceNames(bool inputs) {
  std::vector<std::string> names;
  const UINT count = inputs ? midiInGetNumDevs() : midiOutGetNumDevs();
  for (UINT i = 0; i < count; ++i) {
    MIDIINCAPSA inCaps{};
    MIDIOUTCAPSA outCaps{};
    if (inputs && midiInGetDevCapsA(i, &inCaps, sizeof inCaps) == MMSYSERR_NOERROR) {
      names.emplace_back(inCaps.szPname);
    } else if (!inputs && midiOutGetDevCapsA(i, &outCaps, sizeof outCaps) == MMSYSERR_NOERROR) {
      names.emplace_back(outCaps.szPname);
    }
  }
  return names;
}

// Main thread. True when an input device (with `input` false: an output device) has that name.
inline bool Listed(const std::string& name, bool input = true) {
  const std::vector<std::string> names = DeviceNames(input);
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Everything an input hands out, taken the way the program's handler takes it.
struct Taken {
  std::vector<std::unique_ptr<TMyMidiEvent>> events;
  int overflows = 0;
};

// Main thread. Binds the input's events: every event taken goes into `taken` and, with
// `forward`, out through that output as the program routes it.
inline void Collect(TMidiInput& input, Taken& taken, TMidiOutput* forward = nullptr) {
  input.OnMidiInput = [&taken, forward](TMidiInput* sender) {
    while (sender->PendingCount() > 0) {
      std::unique_ptr<TMyMidiEvent> event = sender->TakeEvent();
      if (!event) continue;
      if (forward != nullptr) forward->SendEvent(*event);
      taken.events.push_back(std::move(event));
    }
  };
  input.OnOverflow = [&taken](TMidiInput*) { ++taken.overflows; };
}

// The bytes of a "send" line for the peer.
inline std::string SendCommand(int port, const Bytes& message) {
  std::string line = "send " + std::to_string(port);
  char hex[4];
  for (const std::uint8_t byte : message) {
    std::snprintf(hex, sizeof hex, " %02x", byte);
    line += hex;
  }
  return line;
}

}  // namespace realmidi
