#include "app/FirstRunChoice.h"

#include <string_view>

namespace {

bool IsKeyboard(std::string_view client) {
  return client.starts_with("KESTRA");
}

bool IsLoopback(std::string_view client) {
  return client == "KES";
}

// Two clients of one name are told apart by their numbers, where the system gives them.
bool SameClient(const TListedDevice& a, const TListedDevice& b) {
  return a.client == b.client && a.clientNumber == b.clientNumber;
}

// The first port of the last client that `matches`. A later match replaces an earlier one only
// when it belongs to another client, so that a device's second port never displaces its first.
// The client is the one the MIDI system reports, not read from the device name: on ALSA a
// keyboard's ports are listed by their port names alone ("KESTRA-1 MIDI 1", "KESTRA-1 MIDI 2",
// client "KESTRA-1").
int FirstPortOfLastMatch(const std::vector<TListedDevice>& devices,
                         bool (*matches)(std::string_view client)) {
  int found = -1;
  for (int i = 0; i < static_cast<int>(devices.size()); ++i) {
    if (!matches(devices[i].client) || (found >= 0 && SameClient(devices[i], devices[found]))) {
      continue;
    }
    found = i;
  }
  return found;
}

// `index` when the list has that entry, else -1.
int Entry(int index, std::size_t count) {
  return index >= 0 && index < static_cast<int>(count) ? index : -1;
}

}  // namespace

TFirstRunChoice ChooseFirstRunDevices(const std::vector<TListedDevice>& inputs,
                                      const std::vector<TListedDevice>& outputs) {
  int in1 = 0, in2 = 0, out1 = 0, out2 = 0;
  if (const int keyboard = FirstPortOfLastMatch(inputs, IsKeyboard); keyboard >= 0) {
    const int loopback = FirstPortOfLastMatch(outputs, IsLoopback);
    in1 = keyboard;
    in2 = keyboard + 1;
    out1 = loopback;
    out2 = loopback + 1;
  }
  return {Entry(in1, inputs.size()), Entry(in2, inputs.size()), Entry(out1, outputs.size()),
          Entry(out2, outputs.size())};
}
