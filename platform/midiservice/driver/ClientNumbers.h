#pragma once
// Which devices of a list belong to one client, where the client's name alone does not tell:
// two clients may have the same name (two loopback clients both called "KES", a device whose
// name has no ':' on the virtual system, which is a client of its own).
#include <cstddef>
#include <vector>

#include "platform/midiservice/driver/MidiDriver.h"

namespace platform {

// Main thread. Gives each entry its client's number, 1 + the index of the client's first
// entry: entries whose client names are equal share it, except those that `ownClient` marks
// (by index; none when empty), each of which is a client of its own.
void NumberClientsByName(std::vector<MidiDeviceEntry>& entries,
                         const std::vector<bool>& ownClient = {});

}  // namespace platform
