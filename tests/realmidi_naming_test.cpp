#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/PortNaming.h"

namespace {

using platform::AlsaPortReport;
using platform::JackPortReport;
using platform::NamedPort;

std::vector<std::string> Names(const std::vector<NamedPort>& named) {
  std::vector<std::string> names;
  for (const NamedPort& port : named) names.push_back(port.name);
  return names;
}

// Two identical keyboards, a synth and the through port, reported as the sequencer lists
// them: by client number, which follows the order they were plugged in.
std::vector<AlsaPortReport> AlsaSample(int firstKeyboard, int secondKeyboard) {
  return {
      {"Midi Through", "Midi Through Port-0", 14, 0},
      {"KESTRA-1", "KESTRA-1 MIDI 1", firstKeyboard, 0},
      {"KESTRA-1", "KESTRA-1 MIDI 2", firstKeyboard, 1},
      {"FLUID Synth (4242)", "Synth input port (4242:0)", 128, 0},
      {"KESTRA-1", "KESTRA-1 MIDI 2", secondKeyboard, 1},
      {"KESTRA-1", "KESTRA-1 MIDI 1", secondKeyboard, 0},
  };
}

TEST(AlsaPortNaming, NamesCarryNoNumbersAndKeepAKeyboardsPortsTogetherFirstPortFirst) {
  const std::vector<std::string> expected = {
      "FLUID Synth (4242):Synth input port (4242:0)",
      "KESTRA-1 MIDI 1",
      "KESTRA-1 MIDI 2",
      "KESTRA-1 MIDI 1 #2",
      "KESTRA-1 MIDI 2 #2",
      "Midi Through Port-0",
  };
  const std::vector<AlsaPortReport> reports = AlsaSample(20, 24);
  const std::vector<NamedPort> named = platform::NameAlsaPorts(reports);
  EXPECT_EQ(Names(named), expected);
  // Each name stands for the port it names: the keyboard plugged in first comes first.
  for (const NamedPort& port : named) {
    const AlsaPortReport& report = reports[port.report];
    if (report.clientName != "KESTRA-1") continue;
    const bool second = port.name.find("#2") != std::string::npos;
    EXPECT_EQ(report.client, second ? 24 : 20) << port.name;
    EXPECT_EQ(report.port, port.name.find("MIDI 2") != std::string::npos ? 1 : 0) << port.name;
  }
  // Re-plugged, the keyboards get new client numbers; the names and their order stay.
  EXPECT_EQ(Names(platform::NameAlsaPorts(AlsaSample(32, 36))), expected);
}

TEST(AlsaPortNaming, DisplayNameJoinsClientAndPortOnlyWhenThePortDoesNotSayTheClient) {
  EXPECT_EQ(platform::AlsaDisplayName("KESTRA-1", "KESTRA-1 MIDI 1"), "KESTRA-1 MIDI 1");
  EXPECT_EQ(platform::AlsaDisplayName("UM-ONE", "UM-ONE MIDI 1"), "UM-ONE MIDI 1");
  EXPECT_EQ(platform::AlsaDisplayName("Virtual Raw MIDI 1-0", "VirMIDI 1-0"),
            "Virtual Raw MIDI 1-0:VirMIDI 1-0");
}

TEST(JackPortNaming, BridgedAndPlainPortsGetStableNamesInAStableOrder) {
  const std::vector<JackPortReport> reports = {
      // PipeWire's bridge lists ALSA ports as it finds them.
      {"Midi-Bridge:KESTRA-1:(capture_1) KESTRA-1 MIDI 2", {}},
      {"Midi-Bridge:Midi Through:(capture_0) Midi Through Port-0", {}},
      {"Midi-Bridge:KESTRA-1:(capture_0) KESTRA-1 MIDI 1", {}},
      // A plain JACK client's ports, in the order it registered them.
      {"KESTRA:out 1", {}},
      {"KESTRA:out 2", {}},
      // a2jmidid puts the ALSA client number into the name, older and newer forms.
      {"a2j:UM-ONE [28] (capture): UM-ONE MIDI 1", {}},
      {"a2j:Arturia [32] (capture): [1] Arturia MIDI 2", {}},
      {"a2j:Arturia [32] (capture): [0] Arturia MIDI 1", {}},
      // A port shown under a system name, with the bridge's name as its alias.
      {"system:midi_capture_3", {"alsa_pcm:hw-3", "a2j:Roland [40] (capture): Port 1"}},
  };
  EXPECT_EQ(Names(platform::NameJackPorts(reports)),
            (std::vector<std::string>{"Arturia MIDI 1", "Arturia MIDI 2", "KESTRA:out 1",
                                      "KESTRA:out 2", "KESTRA-1 MIDI 1", "KESTRA-1 MIDI 2",
                                      "Midi Through Port-0", "Roland:Port 1", "UM-ONE MIDI 1"}));
}

TEST(JackPortNaming, TheSameDeviceThroughTwoBridgesGetsASuffixedSecondName) {
  const std::vector<NamedPort> named = platform::NameJackPorts({
      {"a2j:KESTRA-1 [24] (capture): KESTRA-1 MIDI 1", {}},
      {"Midi-Bridge:KESTRA-1:(capture_0) KESTRA-1 MIDI 1", {}},
  });
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(named[0].name, "KESTRA-1 MIDI 1");
  EXPECT_EQ(named[1].name, "KESTRA-1 MIDI 1 #2");
}

TEST(PortNaming, SuffixesStayUniqueAndNamesFitTheCapabilityRecord) {
  // A real port already carries the name the first duplicate would get.
  const std::vector<NamedPort> clash =
      platform::NameAlsaPorts({{"A", "A", 20, 0}, {"A", "A", 21, 0}, {"A", "A #2", 22, 0}});
  EXPECT_EQ(Names(clash), (std::vector<std::string>{"A", "A #2", "A #2 #2"}));

  // Long names are cut at a character boundary, leaving room for the suffix.
  const std::string longName = std::string(126, 'x') + "\xC3\xA9" + "tail";  // an e-acute
  const std::vector<NamedPort> named =
      platform::NameAlsaPorts({{longName, longName, 20, 0}, {longName, longName, 21, 0}});
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(named[0].name, std::string(126, 'x'));
  EXPECT_EQ(named[1].name, std::string(124, 'x') + " #2");
  for (const NamedPort& port : named) EXPECT_LE(port.name.size(), platform::kMaxPortNameBytes);
  EXPECT_NE(named[0].name, named[1].name);
}

}  // namespace
