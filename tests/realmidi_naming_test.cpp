#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/midiservice/driver/PortNaming.h"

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

// Name and client of each named port, in order.
std::vector<std::pair<std::string, std::string>> NamesAndClients(
    const std::vector<NamedPort>& named) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const NamedPort& port : named) pairs.emplace_back(port.name, port.client);
  return pairs;
}

// The client is the sequencer's client name, also where the device name does not show it:
// what tells a keyboard's two ports apart from two keyboards.
TEST(AlsaPortNaming, EachPortCarriesTheSequencerClientItBelongsTo) {
  const std::vector<AlsaPortReport> reports = {
      // A USB keyboard: port names that begin with the client name.
      {"KESTRA-1", "KESTRA-1 MIDI 2", 24, 1},
      {"KESTRA-1", "KESTRA-1 MIDI 1", 24, 0},
      // snd-virmidi: a port name that does not.
      {"Virtual Raw MIDI 1-0", "VirMIDI 1-0", 20, 0},
      // A program whose port names say nothing of it.
      {"KES", "loop 1", 130, 0},
      {"KES", "loop 2", 130, 1},
  };
  EXPECT_EQ(NamesAndClients(platform::NameAlsaPorts(reports)),
            (std::vector<std::pair<std::string, std::string>>{
                {"KES:loop 1", "KES"},
                {"KES:loop 2", "KES"},
                {"KESTRA-1 MIDI 1", "KESTRA-1"},
                {"KESTRA-1 MIDI 2", "KESTRA-1"},
                {"Virtual Raw MIDI 1-0:VirMIDI 1-0", "Virtual Raw MIDI 1-0"},
            }));
}

TEST(PortNaming, TheClientOfANameIsThePartBeforeTheFirstColon) {
  const std::pair<const char*, const char*> cases[] = {
      {"KESTRA:MIDI 1", "KESTRA"},
      {"KES:loop:1", "KES"},
      {"KESTRA-1 MIDI 1", "KESTRA-1 MIDI 1"},
      {":x", ""},
      {"", ""},
  };
  for (const auto& [name, client] : cases) EXPECT_EQ(platform::ClientPart(name), client) << name;
}

// On JACK the client is the part of the full name before the first ':', and for a bridged ALSA
// port the ALSA client that the naming groups it by, whichever name shows the bridge.
TEST(JackPortNaming, EachPortCarriesTheClientItIsGroupedBy) {
  const std::vector<JackPortReport> reports = {
      {"KESTRA:out 1", {}},
      {"Midi-Bridge:KESTRA-1:(capture_0) KESTRA-1 MIDI 1", {}},
      {"a2j:UM-ONE [28] (capture): UM-ONE MIDI 1", {}},
      {"system:midi_capture_3", {"alsa_pcm:hw-3", "a2j:Roland [40] (capture): Port 1"}},
      {"system:midi_capture_4", {"alsa_pcm:hw-4"}},
  };
  EXPECT_EQ(NamesAndClients(platform::NameJackPorts(reports)),
            (std::vector<std::pair<std::string, std::string>>{
                {"KESTRA:out 1", "KESTRA"},
                {"KESTRA-1 MIDI 1", "KESTRA-1"},
                {"Roland:Port 1", "Roland"},
                {"system:midi_capture_4", "system"},
                {"UM-ONE MIDI 1", "UM-ONE"},
            }));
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

// Names come from other programs: whatever bytes they hold, naming returns a name and throws
// nothing. Each case is one port alone; `expected` is the name it gets.
struct OddName {
  const char* what;
  JackPortReport report;
  std::string expected;
};

// A name of `size` bytes made of `piece` repeated after `head`, ending in `tail`.
std::string Repeated(std::string_view head, std::string_view piece, std::size_t size,
                     std::string_view tail = {}) {
  std::string text(head);
  while (text.size() + tail.size() < size) text += piece;
  text += tail;
  return text;
}

std::string FirstBytes(const std::string& text) {
  return text.substr(0, platform::kMaxPortNameBytes);
}

std::vector<OddName> OddNames() {
  using namespace std::string_literals;
  const std::string longClient(100 * 1024, 'c');
  const std::string longPlain = Repeated("Midi-Bridge:", "x", 100 * 1024);
  const std::string longA2j = Repeated("a2j:", "y", 100 * 1024);
  // Markers all the way: the hardest input for a matcher that tries every split.
  const std::string manyMarkers = Repeated("a2j:", " [1] (capture): ", 100 * 1024, "\n");
  const std::string manyBridges = Repeated("Midi-Bridge:", ":(capture_1) ", 100 * 1024, "\n");
  const std::string continuation(300, '\x80');
  return {
      // Numbers too big for any port or client number: not a bridge port, a plain name.
      {"a2j client number past the largest",
       {"a2j: [9999999999999999994] (capture): x", {}},
       "a2j: [9999999999999999994] (capture): x"},
      {"PipeWire port number past the largest",
       {"Midi-Bridge:K:(capture_99999999999999999999) P", {}},
       "Midi-Bridge:K:(capture_99999999999999999999) P"},
      {"a2j port number past the largest",
       {"a2j:K [3] (playback): [99999999999999999999] K MIDI 1", {}},
       "a2j:K [3] (playback): [99999999999999999999] K MIDI 1"},
      {"a2j client number one past the largest",
       {"a2j:K [9223372036854775808] (capture): K MIDI 1", {}},
       "a2j:K [9223372036854775808] (capture): K MIDI 1"},
      {"a2j client number at the largest",
       {"a2j:K [9223372036854775807] (capture): K MIDI 1", {}},
       "K MIDI 1"},
      {"a port number of many leading zeros",
       {"Midi-Bridge:K:(capture_000000000000000000000001) K MIDI 2", {}},
       "K MIDI 2"},
      {"an unusable alias, then a usable one",
       {"system:midi_capture_1",
        {"a2j:X [99999999999999999999] (capture): P", "a2j:Roland [40] (capture): Port 1"}},
       "Roland:Port 1"},
      // Shapes that are close to a bridge port but are not one.
      {"no number", {"a2j:K [] (capture): P", {}}, "a2j:K [] (capture): P"},
      {"a sign before the number",
       {"Midi-Bridge:K:(capture_-1) P", {}},
       "Midi-Bridge:K:(capture_-1) P"},
      {"a line break", {"a2j:K [1] (capture): P\n", {}}, "a2j:K [1] (capture): P\n"},
      {"a2j port with a client and no port", {"a2j:K [1] (capture): [2:] P", {}}, "K:[2:] P"},
      {"the last of two markers splits the name",
       {"a2j:A [1] (capture): B [2] (capture): [3:4] C", {}},
       "A [1] (capture): B:C"},
      // Bytes that are no text.
      {"an embedded zero", {"a2j:K\0X [1] (capture): P"s, {}}, "K\0X:P"s},
      {"only a zero", {"\0"s, {}}, "\0"s},
      {"an empty name", {"", {""}}, ""},
      {"invalid UTF-8", {"\xFF\xFE:\xC3", {"a2j:\xC0 [1] (capture): \xFF"}}, "\xC0:\xFF"},
      {"a long run of continuation bytes is cut, not emptied",
       {continuation, {}},
       std::string(platform::kMaxPortNameBytes, '\x80')},
      // 100 KB names: cut to the longest name, whatever shape they have.
      {"a long bridge client",
       {"a2j:" + longClient + " [1] (capture): P", {}},
       FirstBytes(longClient + ":P")},
      {"a long PipeWire prefix", {longPlain, {}}, FirstBytes(longPlain)},
      {"a long a2j prefix", {longA2j, {}}, FirstBytes(longA2j)},
      {"a long run of a2j markers", {manyMarkers, {}}, FirstBytes(manyMarkers)},
      {"a long run of PipeWire markers", {manyBridges, {}}, FirstBytes(manyBridges)},
      {"a long alias", {"K:out", {longA2j, longPlain}}, "K:out"},
  };
}

TEST(JackPortNaming, OddNamesFromOtherProgramsNeverThrowAndBecomeTheExpectedName) {
  for (const OddName& odd : OddNames()) {
    SCOPED_TRACE(odd.what);
    std::vector<NamedPort> named;
    EXPECT_NO_THROW(named = platform::NameJackPorts({odd.report}));
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].name, odd.expected);
    EXPECT_EQ(named[0].report, 0u);
  }
  // All of them at once, twice over: each gets a name of its own.
  std::vector<JackPortReport> all;
  for (int copy = 0; copy < 2; ++copy) {
    for (const OddName& odd : OddNames()) all.push_back(odd.report);
  }
  std::vector<NamedPort> named;
  EXPECT_NO_THROW(named = platform::NameJackPorts(all));
  ASSERT_EQ(named.size(), all.size());
  std::set<std::string> unique;
  for (const NamedPort& port : named) {
    EXPECT_LE(port.name.size(), platform::kMaxPortNameBytes);
    unique.insert(port.name);
  }
  EXPECT_EQ(unique.size(), named.size());
}

}  // namespace
