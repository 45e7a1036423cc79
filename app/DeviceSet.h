#pragma once
// The devices a MIDI system lists, as the program sees them when it scans. No window here.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/midiservice/driver/MidiTypes.h"

// One listed device: its name, and the client (program or hardware) whose port it is, as the
// MIDI system reports it: its name, and a number that tells apart two clients of one name (the
// devices of one client share it; 0 when the system gives none, and the name alone tells).
struct TListedDevice {
  std::string name;
  std::string client;
  std::uint32_t clientNumber = 0;
  bool operator==(const TListedDevice&) const = default;
};

// The input and the output devices present, each list in device order (an entry's index is the
// device's index). A list whose scan failed is empty, with the failing query's result.
struct TDeviceSet {
  std::vector<TListedDevice> inputs;
  std::vector<TListedDevice> outputs;
  MMRESULT inputFailure = MMSYSERR_NOERROR;
  MMRESULT outputFailure = MMSYSERR_NOERROR;
  bool Complete() const {
    return inputFailure == MMSYSERR_NOERROR && outputFailure == MMSYSERR_NOERROR;
  }
};
