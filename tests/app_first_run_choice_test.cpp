// The first-run choice of the four devices, from the device lists alone: the examples the
// program was described with, where a device's client is its name, and the way Linux lists
// keyboards and loopbacks (ALSA's port names, JACK's "client:port", USB names).
#include <gtest/gtest.h>

#include "app/FirstRunChoice.h"

namespace {

struct Case {
  const char* what;
  std::vector<TListedDevice> inputs;
  std::vector<TListedDevice> outputs;
  TFirstRunChoice chosen;
};

// A device whose client is its own name, as on a system that names no clients.
TListedDevice Alone(const char* name) {
  return {name, name};
}

TEST(FirstRunChoice, TakesTheKeyboardsAndTheLoopbacksTwoPorts) {
  const Case cases[] = {
      {"the keyboard at 1, the loopback at 3",
       {Alone("Thru"), Alone("KESTRA"), Alone("MIDIIN2 (KESTRA)")},
       {Alone("Thru"), Alone("A"), Alone("B"), Alone("KES"), Alone("KES 2")},
       {1, 2, 3, 4}},
      {"two keyboards: the later one",
       {Alone("KESTRA A"), Alone("KESTRA B"), Alone("after B")},
       {Alone("KES"), Alone("KES 2")},
       {1, 2, 0, 1}},
      {"another case, or the letters further on, is no keyboard; \"KES 2\" is no loopback",
       {Alone("kestra"), Alone("My KESTRA")},
       {Alone("KES 2"), Alone("KESx")},
       {0, 0, 0, 0}},
      {"the keyboard but no loopback: output 1 selects nothing, output 2 the first",
       {Alone("KESTRA"), Alone("MIDIIN2 (KESTRA)")},
       {Alone("Synth"), Alone("Other")},
       {0, 1, -1, 0}},
      {"the keyboard as the last input: its second port is no entry",
       {Alone("Thru"), Alone("KESTRA")},
       {Alone("KES")},
       {1, -1, 0, -1}},
      {"no devices at all", {}, {}, {-1, -1, -1, -1}},
      {"two outputs named exactly KES, two clients of one name: the later",
       {Alone("KESTRA"), Alone("MIDIIN2 (KESTRA)")},
       {{"KES", "KES", 1}, {"KES", "KES", 2}, {"after", "after", 3}},
       {0, 1, 1, 2}},
      {"ALSA: a USB keyboard's ports by their port names, one client",
       {{"Midi Through Port-0", "Midi Through"},
        {"KESTRA-1 MIDI 1", "KESTRA-1"},
        {"KESTRA-1 MIDI 2", "KESTRA-1"}},
       {{"Midi Through Port-0", "Midi Through"}, {"KES:1", "KES"}, {"KES:2", "KES"}},
       {1, 2, 1, 2}},
      {"JACK: client:port names; the second port never displaces the first",
       {{"system:midi_capture_1", "system"}, {"KESTRA:in 1", "KESTRA"}, {"KESTRA:in 2", "KESTRA"}},
       {{"KES:out 1", "KES"}, {"KES:out 2", "KES"}},
       {1, 2, 0, 1}},
      {"two keyboards of two clients: the later client, at its first port",
       {{"KESTRA-1 MIDI 1", "KESTRA-1"},
        {"KESTRA-1 MIDI 2", "KESTRA-1"},
        {"KESTRA-2 MIDI 1", "KESTRA-2"},
        {"KESTRA-2 MIDI 2", "KESTRA-2"}},
       {{"KES:1", "KES"}, {"KES:2", "KES"}},
       {2, 3, 0, 1}},
  };
  for (const Case& c : cases) {
    const TFirstRunChoice chosen = ChooseFirstRunDevices(c.inputs, c.outputs);
    EXPECT_EQ(chosen, c.chosen) << c.what << ": got " << chosen.input1 << " " << chosen.input2
                                << " " << chosen.output1 << " " << chosen.output2;
  }
}

}  // namespace
