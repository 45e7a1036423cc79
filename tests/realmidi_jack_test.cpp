// MIDI through a real JACK server: the KESTRA peer (tools/kestra_peer) plays the keyboard and
// the receiving software, TMidiInput and TMidiOutput the program's side. Needs a running
// server (scripts/test.sh starts a private one and names it in JACK_DEFAULT_SERVER).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "platform/NotifyWindow.h"
#include "platform/midiservice/driver/Drivers.h"
#include "platform/midiservice/driver/MidiDriver.h"
#include "platform/midiservice/jack/JackInput.h"
#include "platform/midiservice/jack/JackMidi.h"
#include "platform/midiservice/jack/JackOutput.h"
#include "realmidi_helpers.h"
#include "realmidi_peer.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

using realmidi::Collect;
using realmidi::DeviceNames;
using realmidi::Listed;
using realmidi::PeerSysex;
using realmidi::SendCommand;
using realmidi::Taken;

class JackMidi : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::JackAvailable()) {
      const char* server = std::getenv("JACK_DEFAULT_SERVER");
      GTEST_SKIP() << "no JACK server answers (JACK_DEFAULT_SERVER=" << (server ? server : "unset")
                   << "); scripts/test.sh starts a private one for these tests";
    }
    platform::SetMidiDriver(platform::MakeJackMidiDriver());
    StartPeers("KESTRA-" + std::to_string(getpid()));
  }

  // Two peers: one plays the keyboard, the other the software that the output feeds. With
  // only one, input and output would make a loop in JACK's graph, and JACK runs the two ends
  // of a loop in no fixed order.
  void StartPeers(const std::string& name) {
    keyboard_ = std::make_unique<realmidi::PeerProcess>(name);
    ASSERT_TRUE(keyboard_->WaitReady(keyboardName_, 20s)) << "the KESTRA peer did not start";
    receiver_ = std::make_unique<realmidi::PeerProcess>(name + "-R");
    ASSERT_TRUE(receiver_->WaitReady(receiverName_, 20s)) << "the KESTRA peer did not start";
  }

  // Device names of the peers' ports: their outputs are our inputs and the other way round.
  std::string PeerOutput(int port) const { return keyboardName_ + ":out " + std::to_string(port); }
  std::string PeerInput(int port) const { return keyboardName_ + ":in " + std::to_string(port); }
  std::string ReceiverInput() const { return receiverName_ + ":in 1"; }

  void OpenPair(TMidiInput& input, TMidiOutput& output) {
    input.SetProductName(PeerOutput(1));
    output.SetProductName(ReceiverInput());
    input.OpenDevice();
    ASSERT_TRUE(input.IsOpen()) << input.ErrorText(input.Error());
    ASSERT_TRUE(output.OpenDevice()) << output.ErrorText(output.LastResult());
    input.StartInput();
  }

  static bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return platform::PumpNotificationsUntil(done, limit);
  }

  // Sends until the output refuses, as it does once JACK has told us that the device has
  // gone; the error's text, or empty when it never refused.
  static std::string SendUntilRefused(TMidiOutput& output) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        output.SendShort(0x90, 0x3C, 0x64);
        std::this_thread::sleep_for(10ms);
      } catch (const EmidioutputError& error) {
        return error.Message();
      }
    }
    return {};
  }

  std::unique_ptr<realmidi::PeerProcess> keyboard_;
  std::unique_ptr<realmidi::PeerProcess> receiver_;
  std::string keyboardName_;
  std::string receiverName_;
};

TEST_F(JackMidi, PeerPortsAreListedTogetherAndOurOwnPortsNameTheDeviceTheyConnectTo) {
  for (const bool inputs : {true, false}) {
    const std::vector<std::string> names = DeviceNames(inputs);
    const std::string first = inputs ? PeerOutput(1) : PeerInput(1);
    const std::string second = inputs ? PeerOutput(2) : PeerInput(2);
    const auto at = std::find(names.begin(), names.end(), first);
    ASSERT_NE(at, names.end()) << first;
    ASSERT_NE(at + 1, names.end());
    EXPECT_EQ(*(at + 1), second);
  }

  TMidiInput input(nullptr);
  TMidiOutput output(nullptr);
  OpenPair(input, output);

  // A patchbay shows what the program is connected to.
  jack_client_t* probe = jack_client_open("realmidi-probe", JackNoStartServer, nullptr);
  ASSERT_NE(probe, nullptr);
  const struct {
    std::string ourSuffix;
    std::string peer;
  } expected[] = {{":in " + PeerOutput(1), PeerOutput(1)},
                  {":out " + ReceiverInput(), ReceiverInput()}};
  for (const auto& link : expected) {
    jack_port_t* peerPort = jack_port_by_name(probe, link.peer.c_str());
    ASSERT_NE(peerPort, nullptr);
    const char** connections = jack_port_get_all_connections(probe, peerPort);
    ASSERT_NE(connections, nullptr) << link.peer << " is connected to nothing";
    const std::string ours = connections[0];
    EXPECT_EQ(connections[1], nullptr);
    jack_free(connections);
    EXPECT_EQ(ours.rfind("Morvane", 0), 0u) << ours;
    EXPECT_EQ(ours.substr(ours.size() - std::min(ours.size(), link.ourSuffix.size())),
              link.ourSuffix);
  }
  jack_client_close(probe);

  // The program's own ports are no devices.
  for (const bool inputs : {true, false}) {
    for (const std::string& name : DeviceNames(inputs)) {
      EXPECT_NE(name.rfind("Morvane", 0), 0u) << name;
    }
  }
}

TEST_F(JackMidi, ShortMessagesOfEveryKindArrivePackedAndInOrderWithoutSensingAndClock) {
  TMidiInput input(nullptr);
  TMidiOutput output(nullptr);
  Taken taken;
  Collect(input, taken, &output);
  OpenPair(input, output);

  const std::vector<Bytes> sent = {{0x80, 0x3C, 0x40},
                                   {0x90, 0x3C, 0x64},
                                   {0xA0, 0x3C, 0x10},
                                   {0xB1, 0x07, 0x64},
                                   {0xC2, 0x05},
                                   {0xF8},
                                   {0xD3, 0x20},
                                   {0xE4, 0x00, 0x40},
                                   {0xF1, 0x23},
                                   {0xFE},
                                   {0xF2, 0x10, 0x20},
                                   {0xF3, 0x05},
                                   {0xF6},
                                   {0xFA},
                                   {0xFB},
                                   {0xFC},
                                   {0xFF},
                                   {0x9F, 0x3E, 0x00}};
  std::vector<Bytes> expected;
  for (const Bytes& message : sent) {
    keyboard_->Command(SendCommand(1, message));
    if (message != Bytes{0xF8} && message != Bytes{0xFE}) expected.push_back(message);
  }
  // Running status: two Note Ons in one event.
  keyboard_->Command("send 1 90 40 41 42 43");
  expected.push_back({0x90, 0x40, 0x41});
  expected.push_back({0x90, 0x42, 0x43});

  ASSERT_TRUE(PumpUntil([&] { return taken.events.size() >= expected.size(); }))
      << taken.events.size() << " of " << expected.size() << " arrived";
  // The last one sent came last: nothing else is on its way.
  ASSERT_EQ(taken.events.size(), expected.size());
  DWORD previousTime = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const TMyMidiEvent& event = *taken.events[i];
    const Bytes& message = expected[i];
    EXPECT_EQ(event.Status, message[0]) << "message " << i;
    EXPECT_EQ(event.DataByte1, message.size() > 1 ? message[1] : 0) << "message " << i;
    EXPECT_EQ(event.DataByte2, message.size() > 2 ? message[2] : 0) << "message " << i;
    EXPECT_EQ(event.SysexData, nullptr);
    EXPECT_GE(event.Timestamp, previousTime);
    previousTime = event.Timestamp;
  }
  EXPECT_EQ(taken.overflows, 0);

  // Passed on, each goes out with the length its status calls for.
  EXPECT_EQ(receiver_->Receive(1, expected.size(), 10000), expected);
}

TEST_F(JackMidi, SysexArrivesCompleteThrough200ByteBuffersAndGoesBackOutByteForByte) {
  TMidiInput input(nullptr);
  TMidiOutput output(nullptr);
  Taken taken;
  Collect(input, taken, &output);
  int done = 0;
  output.Onmidioutput = [&done](TMidiOutput*) { ++done; };
  input.SetSysexBufferSize(200);
  // JACK hands a message over in one period, so the buffers must hold all of it at once.
  input.SetSysexBufferCount(32);
  OpenPair(input, output);

  unsigned seed = 0;
  for (const std::size_t length : {std::size_t{5}, std::size_t{300}, std::size_t{5000}}) {
    SCOPED_TRACE(length);
    taken.events.clear();
    done = 0;
    ++seed;
    keyboard_->Command("sysex 1 " + std::to_string(length) + " " + std::to_string(seed));
    const std::size_t pieces = (length + 199) / 200;
    ASSERT_TRUE(PumpUntil([&] { return taken.events.size() >= pieces && done >= int(pieces); }))
        << taken.events.size() << " buffers arrived, " << done << " sent";
    Bytes received;
    for (const auto& event : taken.events) {
      EXPECT_EQ(event->Status, 0xF0);
      ASSERT_NE(event->SysexData, nullptr);
      EXPECT_LE(event->SysexSize, 200);
      received.insert(received.end(), event->SysexData.get(),
                      event->SysexData.get() + event->SysexSize);
    }
    EXPECT_EQ(received, PeerSysex(length, seed));
    EXPECT_EQ(output.InFlightCount(), 0u);
    // Each buffer went out as one long message, in order.
    Bytes echoed;
    for (const Bytes& event : receiver_->Receive(1, pieces, 10000)) {
      echoed.insert(echoed.end(), event.begin(), event.end());
    }
    EXPECT_EQ(echoed, PeerSysex(length, seed));
  }

  // A long message goes out whole, as one event.
  done = 0;
  const Bytes whole = PeerSysex(20000, 7);
  output.SendLong(whole.data(), static_cast<std::uint16_t>(whole.size()));
  EXPECT_EQ(receiver_->Receive(1, 1, 10000), std::vector<Bytes>{whole});
  EXPECT_TRUE(PumpUntil([&] { return done == 1; }));

  // One that JACK cannot take whole is refused and never reported done.
  const Bytes tooLong = PeerSysex(60000, 9);
  EXPECT_THROW(output.SendLong(tooLong.data(), static_cast<std::uint16_t>(tooLong.size())),
               EmidioutputError);
  EXPECT_NE(output.LastResult(), 0);
  output.SendShort(0xC0, 0x01, 0);  // a marker behind it
  EXPECT_EQ(receiver_->Receive(1, 1, 10000), (std::vector<Bytes>{{0xC0, 0x01}}));
  platform::PumpNotifications();
  EXPECT_EQ(done, 1);
  EXPECT_EQ(output.InFlightCount(), 0u);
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
  Collect(input, taken);
  input.Capacity = 500;
  input.SetSysexBufferSize(200);
  input.SetSysexBufferCount(10);
  OpenPair(input, output);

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
  Collect(input, taken);
  input.Capacity = 500;
  input.SetSysexBufferSize(200);
  input.SetSysexBufferCount(10);
  OpenPair(input, output);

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

TEST_F(JackMidi, ABurstOf10000NoteOnsWithinOneSecondArrivesCompleteAndInOrder) {
  constexpr std::size_t kNotes = 10000;
  TMidiInput input(nullptr);
  TMidiOutput output(nullptr);
  Taken taken;
  Collect(input, taken, &output);
  input.Capacity = 4000;
  OpenPair(input, output);

  keyboard_->Command("burst 1 " + std::to_string(kNotes) + " 800");
  ASSERT_TRUE(PumpUntil([&] { return taken.events.size() >= kNotes; }, 60s))
      << taken.events.size() << " arrived";
  EXPECT_EQ(taken.overflows, 0);
  ASSERT_EQ(taken.events.size(), kNotes);
  std::size_t outOfPlace = 0;
  for (std::size_t i = 0; i < kNotes; ++i) {
    const TMyMidiEvent& event = *taken.events[i];
    if (event.Status != 0x90 || event.DataByte1 != ((i >> 7) & 0x7F) ||
        event.DataByte2 != (i & 0x7F)) {
      ++outOfPlace;
    }
  }
  EXPECT_EQ(outOfPlace, 0u);

  // And passed on, none is lost on the way out either.
  const std::vector<Bytes> echoed = receiver_->Receive(1, kNotes, 30000);
  ASSERT_EQ(echoed.size(), kNotes);
  for (std::size_t i = 0; i < kNotes; ++i) {
    const Bytes note = {0x90, static_cast<std::uint8_t>((i >> 7) & 0x7F),
                        static_cast<std::uint8_t>(i & 0x7F)};
    if (echoed[i] != note) ++outOfPlace;
  }
  EXPECT_EQ(outOfPlace, 0u);
}

// How the peer goes: it quits, or it is killed outright.
class JackPeerGoesAway : public JackMidi, public ::testing::WithParamInterface<bool> {};

TEST_P(JackPeerGoesAway, ComponentsReportItCloseCleanlyAndReopenByNameOnceItIsBack) {
  const bool killed = GetParam();
  TMidiInput input(nullptr);
  TMidiOutput output(nullptr);
  Taken taken;
  Collect(input, taken);
  OpenPair(input, output);

  keyboard_->Stop(killed);
  receiver_->Stop(killed);
  // The output fails with an error code and its text once JACK has told us.
  const std::string failure = SendUntilRefused(output);
  EXPECT_EQ(output.LastResult(), MMSYSERR_NODRIVER);
  EXPECT_EQ(failure, output.ErrorText(MMSYSERR_NODRIVER));
  EXPECT_THROW(input.StartInput(), EMidiInputError);
  EXPECT_EQ(input.Error(), MMSYSERR_NODRIVER);

  EXPECT_NO_THROW(input.CloseDevice());
  EXPECT_NO_THROW(output.CloseDevice());
  EXPECT_FALSE(input.IsOpen());
  EXPECT_FALSE(output.IsOpen());

  // Back under the same name once JACK has let go of the old one.
  const std::string name = keyboardName_;
  ASSERT_TRUE(PumpUntil([&] { return !Listed(PeerOutput(1)); }));
  StartPeers(name);
  ASSERT_EQ(keyboardName_, name);
  ASSERT_TRUE(PumpUntil([&] { return Listed(PeerOutput(1)); }));
  OpenPair(input, output);
  keyboard_->Command("send 1 90 3c 64");
  ASSERT_TRUE(PumpUntil([&] { return !taken.events.empty(); }));
  EXPECT_EQ(taken.events.back()->DataByte1, 0x3C);
  output.SendShort(0x80, 0x3C, 0x00);
  EXPECT_EQ(receiver_->Receive(1, 1, 10000), (std::vector<Bytes>{{0x80, 0x3C, 0x00}}));
}

INSTANTIATE_TEST_SUITE_P(Ways, JackPeerGoesAway, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Killed" : "Quits";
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
// True when this process's libjack is PipeWire's: a client then reaches the PipeWire that runs,
// whatever server name it asks for, and no jackd started here serves it.
bool LibjackIsPipeWires() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&jack_client_open), &info) == 0) return false;
  return info.dli_fname != nullptr && std::strstr(info.dli_fname, "pipewire") != nullptr;
}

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
    const std::string name = keyboardName_;
    ASSERT_TRUE(StartOwnServer()) << "scripts/jack-server.sh could not start " << ownServer_;
    StartPeers(name);
    ASSERT_EQ(keyboardName_, name);
  }

  // A client whose server has gone lists no ports, and opening a device on it fails with the
  // code of a device that has gone.
  void ExpectRefusesEverything(const std::shared_ptr<platform::JackClient>& client) {
    EXPECT_FALSE(client->Alive());
    EXPECT_EQ(client->ForeignMidiPorts(JackPortIsOutput).size(), 0u);
    EXPECT_EQ(client->ForeignMidiPorts(JackPortIsInput).size(), 0u);
    UnusedSinks sinks;
    MMRESULT result = MMSYSERR_NOERROR;
    EXPECT_EQ(platform::JackInput::Open(client, {PeerOutput(1), PeerOutput(1), keyboardName_},
                                        sinks, result),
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
    EXPECT_THROW(input.SetProductName(PeerOutput(1)), EMidiInputError);
    input.OpenDevice();
    EXPECT_FALSE(input.IsOpen());
    EXPECT_EQ(input.Error(), MMSYSERR_BADDEVICEID);
    EXPECT_FALSE(output.OpenDevice());
    EXPECT_EQ(output.LastResult(), MMSYSERR_BADDEVICEID);
    ASSERT_NO_FATAL_FAILURE(BringServerBack());
  }

  // The devices open on the new server, without a restart of the program, and MIDI passes.
  ASSERT_TRUE(PumpUntil([&] { return Listed(PeerOutput(1)); }));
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

INSTANTIATE_TEST_SUITE_P(Ways, JackServerGoesAway,
                         ::testing::Values(ServerLoss{"stop", false}, ServerLoss{"kill", false},
                                           ServerLoss{"stop", true}, ServerLoss{"kill", true}),
                         [](const ::testing::TestParamInfo<ServerLoss>& info) {
                           return LossName(info.param);
                         });

}  // namespace
