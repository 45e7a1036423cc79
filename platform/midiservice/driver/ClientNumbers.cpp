#include "platform/midiservice/driver/ClientNumbers.h"

namespace platform {

void NumberClientsByName(std::vector<MidiDeviceEntry>& entries,
                         const std::vector<bool>& ownClient) {
  const auto own = [&ownClient](std::size_t i) { return i < ownClient.size() && ownClient[i]; };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::size_t first = i;
    // Lists are short (a few dozen devices): the first of the same client, by looking back.
    for (std::size_t j = 0; j < i && !own(i); ++j) {
      if (!own(j) && entries[j].client == entries[i].client) {
        first = j;
        break;
      }
    }
    entries[i].clientNumber = static_cast<std::uint32_t>(first + 1);
  }
}

}  // namespace platform
