// MIDI through a real JACK server: the KESTRA peer (tools/kestra_peer) plays the keyboard and
// the receiving software, TMidiInput and TMidiOutput the program's side. Needs a running
// server (scripts/test.sh starts a private one and names it in JACK_DEFAULT_SERVER).
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "platform/Drivers.h"
#include "platform/MidiDriver.h"
#include "platform/NotifyWindow.h"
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
  std::string failure;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (failure.empty() && std::chrono::steady_clock::now() < deadline) {
    try {
      output.SendShort(0x90, 0x3C, 0x64);
      std::this_thread::sleep_for(10ms);
    } catch (const EmidioutputError& error) {
      failure = error.Message();
    }
  }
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

}  // namespace
