// MIDI through a real JACK server: the KESTRA peer (tools/kestra_peer) plays the keyboard and
// the receiving software, TMidiInput and TMidiOutput the program's side. Needs a running
// server (scripts/test.sh starts a private one and names it in JACK_DEFAULT_SERVER). The tests
// that the ALSA sequencer passes too are in realmidi_suite.h; here they run on JACK, next to
// what only JACK does.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "platform/NotifyWindow.h"
#include "platform/midiservice/MidiService.h"
#include "platform/midiservice/MidiSystem.h"
#include "platform/midiservice/driver/Drivers.h"
#include "platform/midiservice/driver/MidiDriver.h"
#include "platform/midiservice/jack/JackInput.h"
#include "platform/midiservice/jack/JackMidi.h"
#include "platform/midiservice/jack/JackOutput.h"
#include "realmidi_helpers.h"
#include "realmidi_peer.h"
#include "realmidi_suite.h"
#include "scoped_environment.h"

namespace {

using namespace std::chrono_literals;
using realmidi::Bytes;
using realmidi::Collect;
using realmidi::DeviceNames;
using realmidi::Listed;
using realmidi::Loss;
using realmidi::PeerSysex;
using realmidi::PumpFor;
using realmidi::PumpUntil;
using realmidi::SendUntilRefused;
using realmidi::Taken;

class JackMidi : public realmidi::RealMidiTest {
 protected:
  void SetUp() override {
    if (!platform::JackAvailable()) {
      const char* server = std::getenv("JACK_DEFAULT_SERVER");
      GTEST_SKIP() << "no JACK server answers (JACK_DEFAULT_SERVER=" << (server ? server : "unset")
                   << "); scripts/test.sh starts a private one for these tests";
    }
    platform::SetMidiDriver(platform::MakeJackMidiDriver());
    keyboardClient_ = "KESTRA-" + std::to_string(getpid());
    receiverClient_ = keyboardClient_ + "-R";
    StartPeers();
  }

  // Each of the peers' ports has exactly one connection, to a port of the program's client
  // whose name ends in the device's name.
  void ExpectPatchbayShowsOurConnections() override {
    jack_client_t* probe = jack_client_open("realmidi-probe", JackNoStartServer, nullptr);
    ASSERT_NE(probe, nullptr);
    const struct {
      std::string ourSuffix;
      std::string peer;
    } expected[] = {{":in " + KeyboardOutput(1), KeyboardOutput(1)},
                    {":out " + ReceiverInput(), ReceiverInput()}};
    for (const auto& link : expected) {
      jack_port_t* peerPort = jack_port_by_name(probe, link.peer.c_str());
      EXPECT_NE(peerPort, nullptr) << link.peer;
      if (peerPort == nullptr) continue;
      const char** connections = jack_port_get_all_connections(probe, peerPort);
      EXPECT_NE(connections, nullptr) << link.peer << " is connected to nothing";
      if (connections == nullptr) continue;
      const std::string ours = connections[0];
      EXPECT_EQ(connections[1], nullptr);
      jack_free(connections);
      EXPECT_EQ(ours.rfind("Morvane", 0), 0u) << ours;
      EXPECT_EQ(ours.substr(ours.size() - std::min(ours.size(), link.ourSuffix.size())),
                link.ourSuffix);
    }
    jack_client_close(probe);
  }

  // Opens the pair with the input set up as the program sets its own: room for 500 events and
  // ten system exclusive buffers of 200 bytes; everything it hands out goes into `taken`.
  void OpenPairWithTheProgramsBuffers(TMidiInput& input, TMidiOutput& output, Taken& taken) {
    Collect(input, taken);
    input.Capacity = 500;
    input.SetSysexBufferSize(200);
    input.SetSysexBufferCount(10);
    ASSERT_NO_FATAL_FAILURE(OpenPair(input, output));
  }

  // JACK takes a long message whole, as one event, up to what a period's buffer holds; one it
  // cannot take whole is refused and never reported done.
  void ExpectLongMessagesGoOut(TMidiOutput& output, const int& done) override {
    const Bytes whole = PeerSysex(20000, 7);
    output.SendLong(whole.data(), static_cast<std::uint16_t>(whole.size()));
    EXPECT_EQ(receiver_->Receive(1, 1, 10000), std::vector<Bytes>{whole});
    EXPECT_TRUE(PumpUntil([&] { return done == 1; }));

    const Bytes tooLong = PeerSysex(60000, 9);
    EXPECT_THROW(output.SendLong(tooLong.data(), static_cast<std::uint16_t>(tooLong.size())),
                 EmidioutputError);
    EXPECT_NE(output.LastResult(), 0);
    output.SendShort(0xC0, 0x01, 0);  // a marker behind it
    EXPECT_EQ(receiver_->Receive(1, 1, 10000), (std::vector<Bytes>{{0xC0, 0x01}}));
    platform::PumpNotifications();
    EXPECT_EQ(done, 1);
  }
};

TEST_F(JackMidi, PeerPortsAreListedTogetherAndOurOwnPortsNameTheDeviceTheyConnectTo) {
  PeerPortsAreListedTogetherAndOurOwnPortsNameTheDeviceTheyConnectTo();
}

TEST_F(JackMidi, AStartUpEnumeratesAtMostOnceAndAPeerThatComesOnceMore) {
  AStartUpEnumeratesAtMostOnceAndAPeerThatComesOnceMore();
}

TEST_F(JackMidi, ADeviceOpenedByIndexIsTheOneListedThereThoughTheDevicesChangedSince) {
  ADeviceOpenedByIndexIsTheOneListedThereThoughTheDevicesChangedSince();
}

TEST_F(JackMidi, ShortMessagesOfEveryKindArrivePackedAndInOrderWithoutSensingAndClock) {
  ShortMessagesOfEveryKindArrivePackedAndInOrderWithoutSensingAndClock();
}

TEST_F(JackMidi, SysexArrivesCompleteThrough200ByteBuffersAndGoesBackOutByteForByte) {
  SysexArrivesCompleteThrough200ByteBuffersAndGoesBackOutByteForByte();
}

TEST_F(JackMidi, HeldNotesAndPedalsAreReleasedWhenTheOutputCloses) {
  HeldNotesAndPedalsAreReleasedWhenTheOutputCloses(false);
}

TEST_F(JackMidi, HeldNotesAndPedalsAreReleasedWhenTheOutputIsDestroyed) {
  HeldNotesAndPedalsAreReleasedWhenTheOutputCloses(true);
}

TEST_F(JackMidi, ABurstOf10000NoteOnsWithinOneSecondArrivesCompleteAndInOrder) {
  ABurstOf10000NoteOnsWithinOneSecondArrivesCompleteAndInOrder();
}

TEST_F(JackMidi, PeersThatComeAndGoChangeTheGenerationAndTheListsButOurOwnPortsDoNot) {
  PeersThatComeAndGoChangeTheGenerationAndTheListsButOurOwnPortsDoNot();
}

TEST_F(JackMidi, PeersThatRestartAfterOurDevicesClosedAreReachedByTheDevicesOpenedAnew) {
  PeersThatRestartAfterOurDevicesClosedAreReachedByTheDevicesOpenedAnew();
}

// The service switched from JACK to the virtual system and back, as the window's menu does with
// its devices closed: the lists, the generation and the opens follow the system in use each
// time, a switch waits while a device is open, and the pair opened on JACK after the round trip
// carries again.
TEST_F(JackMidi, SwitchingToTheVirtualSystemAndBackListsAndOpensEachSystemsDevices) {
  using platform::MidiSwitchResult;
  using platform::MidiSystem;
  ASSERT_FALSE(platform::MidiSystemFixedByEnvironment()) << "MORVANE_MIDI is set";
  ScopedEnvironment virtualInputs("MORVANE_VIRTUAL_INPUTS", "KESTRA,MIDIIN2 (KESTRA)");
  ScopedEnvironment virtualOutputs("MORVANE_VIRTUAL_OUTPUTS", "KES,KES 2");
  ASSERT_EQ(platform::MidiSystemInUse(), MidiSystem::Jack);
  EXPECT_TRUE(platform::MidiSystemAvailable(MidiSystem::Jack));
  {
    TMidiInput input(nullptr);
    TMidiOutput output(nullptr);
    ASSERT_NO_FATAL_FAILURE(OpenPair(input, output));
    EXPECT_EQ(platform::SwitchMidiSystem(MidiSystem::Virtual), MidiSwitchResult::DevicesOpen);
    output.CloseDevice();
    EXPECT_EQ(platform::SwitchMidiSystem(MidiSystem::Virtual), MidiSwitchResult::DevicesOpen)
        << "the input is still open";
    EXPECT_EQ(platform::MidiSystemInUse(), MidiSystem::Jack);
    ASSERT_NO_FATAL_FAILURE(AwaitInputCarrying(input)) << "a refused switch stopped the input";
  }
  std::uint64_t generation = platform::MidiDeviceSetGeneration();
  EXPECT_EQ(platform::SwitchMidiSystem(MidiSystem::Jack), MidiSwitchResult::AlreadyInUse);
  EXPECT_EQ(platform::MidiDeviceSetGeneration(), generation);

  ASSERT_EQ(platform::SwitchMidiSystem(MidiSystem::Virtual), MidiSwitchResult::Switched);
  EXPECT_EQ(platform::MidiSystemInUse(), MidiSystem::Virtual);
  EXPECT_NE(platform::MidiDeviceSetGeneration(), generation);
  EXPECT_EQ(DeviceNames(true), (std::vector<std::string>{"KESTRA", "MIDIIN2 (KESTRA)"}));
  EXPECT_EQ(DeviceNames(false), (std::vector<std::string>{"KES", "KES 2"}));
  {
    TMidiOutput output(nullptr);
    output.SetProductName("KES 2");
    EXPECT_TRUE(output.OpenDevice()) << output.ErrorText(output.LastResult());
  }

  generation = platform::MidiDeviceSetGeneration();
  ASSERT_EQ(platform::SwitchMidiSystem(MidiSystem::Jack), MidiSwitchResult::Switched);
  EXPECT_EQ(platform::MidiSystemInUse(), MidiSystem::Jack);
  EXPECT_NE(platform::MidiDeviceSetGeneration(), generation);
  EXPECT_TRUE(Listed(KeyboardOutput(1)) && Listed(ReceiverInput(), false));
  EXPECT_FALSE(Listed("KESTRA"));
  TMidiInput input(nullptr);
  TMidiOutput output(nullptr);
  ASSERT_NO_FATAL_FAILURE(OpenPair(input, output));
}

// True when this process's libjack is PipeWire's: a client then reaches the PipeWire that runs,
// whatever server name it asks for, and no jackd started here serves it.
bool LibjackIsPipeWires() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&jack_client_open), &info) == 0) return false;
  return info.dli_fname != nullptr && std::strstr(info.dli_fname, "pipewire") != nullptr;
}

// A port of a client that stays, registered, renamed and unregistered while the program runs:
// each step changes the device-set generation and shows in the lists. PipeWire's JACK (0.3.65)
// renames a port without telling the other clients, so there the rename is left out.
TEST_F(JackMidi, APortThatIsRegisteredRenamedOrUnregisteredChangesTheGenerationAndTheLists) {
  const std::string wanted = "probe-" + std::to_string(getpid());
  jack_client_t* probe = jack_client_open(wanted.c_str(), JackNoStartServer, nullptr);
  ASSERT_NE(probe, nullptr);
  ASSERT_EQ(jack_activate(probe), 0);
  const std::string client = jack_get_client_name(probe);
  jack_port_t* port = nullptr;
  struct Step {
    const char* what;
    std::function<int()> act;  // 0 when it worked
    std::vector<std::string> listed;
    std::vector<std::string> gone;
    bool onPipeWire;  // PipeWire tells of it
  };
  const std::vector<Step> steps = {
      {"registered",
       [&] {
         port = jack_port_register(probe, "before", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
         return port != nullptr ? 0 : -1;
       },
       {client + ":before"},
       {},
       true},
      {"renamed",
       [&] { return jack_port_rename(probe, port, "after"); },
       {client + ":after"},
       {client + ":before"},
       false},
      {"unregistered",
       [&] { return jack_port_unregister(probe, port); },
       {},
       {client + ":before", client + ":after"},
       true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (LibjackIsPipeWires() && !step.onPipeWire) continue;
    PumpFor(300ms);
    const std::uint64_t before = platform::MidiDeviceSetGeneration();
    ASSERT_EQ(step.act(), 0);
    EXPECT_TRUE(PumpUntil([&] { return platform::MidiDeviceSetGeneration() != before; }));
    EXPECT_TRUE(PumpUntil([&] {
      return std::all_of(step.listed.begin(), step.listed.end(),
                         [](const std::string& name) { return Listed(name); }) &&
             std::none_of(step.gone.begin(), step.gone.end(),
                          [](const std::string& name) { return Listed(name); });
    })) << "the lists do not show it";
  }
  jack_client_close(probe);
}

TEST_F(JackMidi, TheDirectRouteSendsWhatTheMainThreadRouteSendsOnBothPairs) {
  TheDirectRouteSendsWhatTheMainThreadRouteSendsOnBothPairs();
}

TEST_F(JackMidi, WithACalibrationTheBlackKeysFollowItsCurveAndTheRestGoesAsWithout) {
  WithACalibrationTheBlackKeysFollowItsCurveAndTheRestGoesAsWithout();
}

TEST_F(JackMidi, NotesPlayedThroughTheDirectRouteAreReleasedWhenTheOutputCloses) {
  NotesPlayedThroughTheDirectRouteAreReleasedWhenTheOutputCloses();
}

TEST_F(JackMidi, ClosingARoutedOutputDuringABurstStopsTheRouteFirst) {
  ClosingARoutedOutputDuringABurstStopsTheRouteFirst();
}

// The bytes of every system exclusive buffer taken so far, joined in order.
Bytes JoinedSysex(const Taken& taken) {
  Bytes joined;
  for (const auto& event : taken.events) {
    if (event->Status != 0xF0 || event->SysexData == nullptr) continue;
    joined.insert(joined.end(), event->SysexData.get(), event->SysexData.get() + event->SysexSize);
  }
  return joined;
}

Bytes Concatenated(const std::vector<Bytes>& messages) {
  Bytes all;
  for (const Bytes& message : messages) all.insert(all.end(), message.begin(), message.end());
  return all;
}

// JACK hands a message over whole, at once: the program's ten buffers of 200 bytes take what
// they can and the driver holds the rest until they come back, so that every message arrives
// whole and byte for byte, however long (up to what the driver holds) and however many share
// a period.
TEST_F(JackMidi, SysexLongerThanTheWindowsBuffersArrivesWholeThroughThem) {
  TMidiInput input(nullptr);
  TMidiOutput output(nullptr);
  Taken taken;
  ASSERT_NO_FATAL_FAILURE(OpenPairWithTheProgramsBuffers(input, output, taken));

  struct Case {
    const char* what;
    std::string command;
    std::vector<Bytes> expected;
  };
  std::vector<Bytes> shared;
  for (unsigned i = 0; i < 12; ++i) shared.push_back(PeerSysex(244, 20 + i));
  const std::vector<Case> cases{
      {"a lone 3,000-byte message", "sysex 1 3000 3", {PeerSysex(3000, 3)}},
      {"twelve of 244 bytes in one period", "sysexmany 1 12 244 20", shared},
      {"65,536 bytes in events of 4,096", "sysexsplit 1 65536 5 4096", {PeerSysex(65536, 5)}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    taken.events.clear();
    keyboard_->Command(test.command);
    const Bytes expected = Concatenated(test.expected);
    EXPECT_TRUE(PumpUntil([&] { return JoinedSysex(taken).size() >= expected.size(); }, 20s))
        << JoinedSysex(taken).size() << " of " << expected.size() << " bytes";
    platform::PumpNotifications();
    EXPECT_EQ(JoinedSysex(taken), expected);
    EXPECT_EQ(taken.overflows, 0);
  }
}

// While the program takes nothing, more than the driver can hold arrives: the message loses
// its rest, which is reported once, and what came of it has no gap.
TEST_F(JackMidi, SysexBeyondWhatTheDriverHoldsIsReportedAsLost) {
  TMidiInput input(nullptr);
  TMidiOutput output(nullptr);
  Taken taken;
  ASSERT_NO_FATAL_FAILURE(OpenPairWithTheProgramsBuffers(input, output, taken));

  keyboard_->Command("sysexsplit 1 100000 9 4096");
  keyboard_->Command("send 1 c0 05");  // a marker behind it
  // Not pumping: the buffers stay with the program while JACK delivers it all.
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(PumpUntil([&] {
    return !taken.events.empty() && taken.events.back()->Status == 0xC0 && taken.overflows > 0;
  }));
  const Bytes sent = PeerSysex(100000, 9);
  const std::size_t held = 10 * 200 + 64 * 1024;
  EXPECT_EQ(JoinedSysex(taken), Bytes(sent.begin(), sent.begin() + held));
  EXPECT_EQ(taken.overflows, 1);
  EXPECT_EQ(taken.events.back()->DataByte1, 0x05);
}

// JACK takes a system exclusive message whole as one event: the direct route gathers one that
// arrives in pieces and writes it whole, in order with the short messages around it, where the
// main thread's route would send it in the input's 200-byte buffers.
TEST_F(JackMidi, TheDirectRouteSendsSysexThatArrivesInPiecesWholeAndInOrder) {
  realmidi::RoutedPair pair;
  ASSERT_NO_FATAL_FAILURE(OpenPair(pair.input, pair.output));
  pair.input.CloseDevice();
  pair.input.OpenDevice();
  ASSERT_TRUE(pair.input.RouteTo(pair.output, pair.filter));
  pair.input.StartInput();
  ASSERT_NO_FATAL_FAILURE(AwaitCarrying(pair.input, pair.output));
  keyboard_->Command("send 1 c0 01");
  keyboard_->Command("sysexsplit 1 3000 5 1000");
  keyboard_->Command("send 1 90 3d 64");
  keyboard_->Command("sysex 1 300 6");
  keyboard_->Command("send 1 c0 02");
  const std::vector<Bytes> expected = {
      {0xC0, 0x01}, PeerSysex(3000, 5), {0x90, 0x3D, 0x54}, PeerSysex(300, 6), {0xC0, 0x02}};
  EXPECT_EQ(ReceiveThrough(1, {0xC0, 0x02}), expected);
  ASSERT_TRUE(PumpUntil(
      [&] { return !pair.taken.events.empty() && pair.taken.events.back()->DataByte1 == 0x02; }));
  EXPECT_EQ(JoinedSysex(pair.taken), Concatenated({PeerSysex(3000, 5), PeerSysex(300, 6)}));
}

// The period's length and the events a long message arrives in.
struct LongSysexCase {
  jack_nframes_t frames;
  std::size_t piece;  // 0: one event, as far as the sender's buffer allows
};

std::string LongSysexName(const ::testing::TestParamInfo<LongSysexCase>& info) {
  return std::to_string(info.param.frames) + "Frames" +
         (info.param.piece == 0 ? std::string("OneEvent")
                                : "EventsOf" + std::to_string(info.param.piece));
}

// Runs at the period length of its case, on the server the other tests share, and sets the
// length back afterwards.
class JackLongSysex : public JackMidi, public ::testing::WithParamInterface<LongSysexCase> {
 protected:
  void SetUp() override {
    JackMidi::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    client_ = platform::JackClient::Current(platform::kJackClientName);
    ASSERT_NE(client_, nullptr);
    before_ = jack_get_buffer_size(client_->Handle());
    ASSERT_NO_FATAL_FAILURE(SetPeriod(GetParam().frames));
  }
  void TearDown() override {
    if (before_ != 0) SetPeriod(before_);
  }
  // PipeWire's JACK takes the request and keeps its quantum: there the graph's is forced.
  void SetPeriod(jack_nframes_t frames) {
    if (LibjackIsPipeWires()) {
      const std::string force =
          "timeout 5 pw-metadata -n settings 0 clock.force-quantum " + std::to_string(frames);
      ASSERT_EQ(std::system((force + " >/dev/null").c_str()), 0) << force;
    } else {
      ASSERT_EQ(jack_set_buffer_size(client_->Handle(), frames), 0)
          << "the server does not change its period to " << frames;
    }
    ASSERT_TRUE(PumpUntil([&] { return jack_get_buffer_size(client_->Handle()) == frames; }, 5s))
        << "the period stays " << jack_get_buffer_size(client_->Handle());
  }

  std::shared_ptr<platform::JackClient> client_;
  jack_nframes_t before_ = 0;
};

TEST_P(JackLongSysex, GoesThroughTheDirectRouteWholeAndBeforeWhatFollows) {
  ASysexLongerThanAPeriodGoesThroughTheDirectRouteWholeAndBeforeWhatFollows(GetParam().piece);
}

INSTANTIATE_TEST_SUITE_P(Periods, JackLongSysex,
                         ::testing::Values(LongSysexCase{64, 256}, LongSysexCase{64, 0},
                                           LongSysexCase{256, 256}, LongSysexCase{256, 0},
                                           LongSysexCase{1024, 256}, LongSysexCase{1024, 0}),
                         LongSysexName);

// How the peer goes: it quits, or it is killed outright.
class JackPeerGoesAway : public JackMidi, public ::testing::WithParamInterface<Loss> {};

TEST_P(JackPeerGoesAway, ComponentsReportItCloseCleanlyAndReopenByNameOnceItIsBack) {
  ComponentsReportALostConnectionCloseCleanlyAndReopenByName(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Ways, JackPeerGoesAway, ::testing::Values(Loss::Quits, Loss::Killed),
                         [](const ::testing::TestParamInfo<Loss>& info) {
                           return realmidi::LossName(info.param);
                         });

// How long a killed keyboard stays away before it comes back under its name.
class JackKeyboardKilled : public JackMidi,
                           public ::testing::WithParamInterface<std::chrono::milliseconds> {};

TEST_P(JackKeyboardKilled, ItsInputIsGoneAndOpensAtTheFirstAttemptOnceListedAgain) {
  AKilledKeyboardIsGoneAndItsInputOpensAtTheFirstAttemptOnceListedAgain(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Gaps, JackKeyboardKilled, ::testing::Values(1000ms, 5000ms),
                         [](const ::testing::TestParamInfo<std::chrono::milliseconds>& info) {
                           return std::to_string(info.param.count()) + "ms";
                         });

// Runs scripts/jack-server.sh `command` for the server `name`; true when it succeeded.
bool JackServerScript(const std::string& name, const std::string& command) {
  const std::string line =
      "MORVANE_JACK_SERVER='" + name + "' '" JACK_SERVER_SCRIPT "' " + command + " >/dev/null";
  return std::system(line.c_str()) == 0;
}

// Sinks for opens that are to fail: nothing arrives.
struct UnusedSinks final : platform::InputSink, platform::OutputSink {
  void ShortMessage(DWORD) noexcept override {}
  void SysexBytes(const BYTE*, std::size_t) noexcept override {}
  void DeliverPending() noexcept override {}
  void Lost(std::size_t) noexcept override {}
  void LongDone(MIDIHDR*) noexcept override {}
};

// How the server goes away under open devices, and when it comes back.
struct ServerLoss {
  const char* how;         // "stop" (SIGTERM, the server says goodbye) or "kill" (SIGKILL)
  bool backBeforeClosing;  // the server and its clients are back before the devices close
};

std::string LossName(const ServerLoss& loss) {
  return std::string(loss.how == std::string_view("kill") ? "Killed" : "Stopped") +
         (loss.backBeforeClosing ? "BackBeforeClosing" : "ClosedWhileGone");
}

void PrintTo(const ServerLoss& loss, std::ostream* out) {
  *out << LossName(loss);
}

// These tests run a server of their own, which they stop or kill and then start again under
// the same name; the server the other tests share is not touched.
class JackServerGoesAway : public JackMidi, public ::testing::WithParamInterface<ServerLoss> {
 protected:
  void SetUp() override {
    if (LibjackIsPipeWires()) {
      GTEST_SKIP() << "libjack is PipeWire's: the test cannot stop and restart the server its "
                      "clients reach";
    }
    const char* shared = std::getenv("JACK_DEFAULT_SERVER");
    if (shared != nullptr) sharedServer_ = shared;
    // Named after the shared server, so that one left behind by a crashed run is stopped by
    // the next run's start.
    ownServer_ =
        (shared != nullptr ? sharedServer_ : "morvane-" + std::to_string(getpid())) + "-restart";
    ASSERT_TRUE(StartOwnServer()) << "scripts/jack-server.sh could not start " << ownServer_;
    JackMidi::SetUp();
  }

  void TearDown() override {
    if (ownServer_.empty()) return;  // skipped before anything started
    keyboard_.reset();
    receiver_.reset();
    JackServerScript(ownServer_, "stop");
    if (sharedServer_.empty()) {
      unsetenv("JACK_DEFAULT_SERVER");
    } else {
      setenv("JACK_DEFAULT_SERVER", sharedServer_.c_str(), 1);
    }
  }

  // Starts the server and points this process (and the peers it starts) at it.
  bool StartOwnServer() {
    setenv("JACK_DEFAULT_SERVER", ownServer_.c_str(), 1);
    return JackServerScript(ownServer_, "start 256");
  }

  void LoseServer() {
    ASSERT_TRUE(JackServerScript(ownServer_, GetParam().how));
    // The peers end by themselves when their server goes; this makes sure they have.
    keyboard_->Stop(true);
    receiver_->Stop(true);
  }

  // Starts the server and the peers again, under the names they had.
  void BringServerBack() {
    ASSERT_TRUE(StartOwnServer()) << "scripts/jack-server.sh could not start " << ownServer_;
    ASSERT_NO_FATAL_FAILURE(RestartPeers());
  }

  // A client whose server has gone lists no ports, and opening a device on it fails with the
  // code of a device that has gone.
  void ExpectRefusesEverything(const std::shared_ptr<platform::JackClient>& client) {
    EXPECT_FALSE(client->Alive());
    EXPECT_EQ(client->ForeignMidiPorts(JackPortIsOutput).size(), 0u);
    EXPECT_EQ(client->ForeignMidiPorts(JackPortIsInput).size(), 0u);
    UnusedSinks sinks;
    MMRESULT result = MMSYSERR_NOERROR;
    EXPECT_EQ(platform::JackInput::Open(
                  client, {KeyboardOutput(1), KeyboardOutput(1), keyboardName_}, sinks, result),
              nullptr);
    EXPECT_EQ(result, MMSYSERR_NODRIVER);
    result = MMSYSERR_NOERROR;
    EXPECT_EQ(platform::JackOutput::Open(client, {ReceiverInput(), ReceiverInput(), receiverName_},
                                         sinks, result),
              nullptr);
    EXPECT_EQ(result, MMSYSERR_NODRIVER);
  }

  std::string sharedServer_;
  std::string ownServer_;
};

TEST_P(JackServerGoesAway, EveryCallFailsCleanlyAndDevicesOpenOnTheServerThatComesBack) {
  TMidiInput input(nullptr);
  TMidiOutput output(nullptr);
  Taken taken;
  Collect(input, taken);
  OpenPair(input, output);
  const std::shared_ptr<platform::JackClient> oldClient =
      platform::JackClient::Current(platform::kJackClientName);
  ASSERT_NE(oldClient, nullptr);
  ASSERT_NO_FATAL_FAILURE(LoseServer());

  // The open devices fail with the code for a device that has gone, and its text.
  const std::string failure = SendUntilRefused(output);
  EXPECT_EQ(output.LastResult(), MMSYSERR_NODRIVER);
  EXPECT_EQ(failure, output.ErrorText(MMSYSERR_NODRIVER));
  EXPECT_THROW(input.StartInput(), EMidiInputError);
  EXPECT_EQ(input.Error(), MMSYSERR_NODRIVER);
  ExpectRefusesEverything(oldClient);

  if (GetParam().backBeforeClosing) {
    ASSERT_NO_FATAL_FAILURE(BringServerBack());
  }
  EXPECT_NO_THROW(input.CloseDevice());
  EXPECT_NO_THROW(output.CloseDevice());
  EXPECT_FALSE(input.IsOpen());
  EXPECT_FALSE(output.IsOpen());

  if (!GetParam().backBeforeClosing) {
    // Without a server there are no devices, and none opens.
    EXPECT_EQ(DeviceNames(true), std::vector<std::string>{});
    EXPECT_EQ(DeviceNames(false), std::vector<std::string>{});
    EXPECT_THROW(input.SetProductName(KeyboardOutput(1)), EMidiInputError);
    input.OpenDevice();
    EXPECT_FALSE(input.IsOpen());
    EXPECT_EQ(input.Error(), MMSYSERR_BADDEVICEID);
    EXPECT_FALSE(output.OpenDevice());
    EXPECT_EQ(output.LastResult(), MMSYSERR_BADDEVICEID);
    ASSERT_NO_FATAL_FAILURE(BringServerBack());
  }

  // The devices open on the new server, without a restart of the program, and MIDI passes.
  ASSERT_TRUE(PumpUntil([&] { return Listed(KeyboardOutput(1)); }));
  OpenPair(input, output);
  keyboard_->Command("send 1 90 3c 64");
  ASSERT_TRUE(PumpUntil([&] { return !taken.events.empty(); }));
  EXPECT_EQ(taken.events.back()->DataByte1, 0x3C);
  output.SendShort(0x80, 0x3C, 0x00);
  EXPECT_EQ(receiver_->Receive(1, 1, 10000), (std::vector<Bytes>{{0x80, 0x3C, 0x00}}));

  // On a new client; the old one, closed by now, still refuses cleanly.
  EXPECT_NE(platform::JackClient::Current(platform::kJackClientName), oldClient);
  ExpectRefusesEverything(oldClient);
}

// Asked for nothing but the device-set generation, the driver notices the server going and
// coming back; the lists follow.
class JackServerComesAndGoes : public JackServerGoesAway {};

TEST_P(JackServerComesAndGoes, TheGenerationTellsOfItAndTheListsFollow) {
  PumpFor(1s);
  const std::uint64_t running = platform::MidiDeviceSetGeneration();
  ASSERT_NO_FATAL_FAILURE(LoseServer());
  ASSERT_TRUE(PumpUntil([&] { return platform::MidiDeviceSetGeneration() != running; }))
      << "the server's end went unnoticed";
  EXPECT_EQ(DeviceNames(true), std::vector<std::string>{});
  EXPECT_EQ(DeviceNames(false), std::vector<std::string>{});

  // Looking for a server that is not there changes nothing.
  const std::uint64_t gone = platform::MidiDeviceSetGeneration();
  EXPECT_FALSE(PumpUntil([&] { return platform::MidiDeviceSetGeneration() != gone; }, 2500ms));

  ASSERT_TRUE(StartOwnServer()) << "scripts/jack-server.sh could not start " << ownServer_;
  ASSERT_TRUE(PumpUntil([&] { return platform::MidiDeviceSetGeneration() != gone; }))
      << "the server that came back went unnoticed";
  ASSERT_NO_FATAL_FAILURE(RestartPeers());
  EXPECT_TRUE(Listed(KeyboardOutput(1)));
}

INSTANTIATE_TEST_SUITE_P(Ways, JackServerComesAndGoes,
                         ::testing::Values(ServerLoss{"stop", false}, ServerLoss{"kill", false}),
                         [](const ::testing::TestParamInfo<ServerLoss>& info) {
                           return LossName(info.param);
                         });

INSTANTIATE_TEST_SUITE_P(Ways, JackServerGoesAway,
                         ::testing::Values(ServerLoss{"stop", false}, ServerLoss{"kill", false},
                                           ServerLoss{"stop", true}, ServerLoss{"kill", true}),
                         [](const ::testing::TestParamInfo<ServerLoss>& info) {
                           return LossName(info.param);
                         });

}  // namespace
