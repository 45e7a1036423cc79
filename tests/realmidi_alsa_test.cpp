// MIDI through the ALSA sequencer where the machine has one (scripts/alsa-vm.sh gives a machine
// without one a small virtual machine that has it). Two ALSA KESTRA peers
// (tools/alsa_kestra_peer) play the keyboard and the receiving software, TMidiInput and
// TMidiOutput the program's side; the kernel's "Midi Through" port, which sends back everything
// it is sent, makes a loop of its own. Skipped, with the reason, without a sequencer. The tests
// that JACK passes too are in realmidi_suite.h; here they run on ALSA, next to what only ALSA does.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "platform/NotifyWindow.h"
#include "platform/midiservice/driver/Drivers.h"
#include "platform/midiservice/driver/MidiDriver.h"
#include "realmidi_alsa_ports.h"
#include "realmidi_helpers.h"
#include "realmidi_peer.h"
#include "realmidi_suite.h"

namespace {

using namespace std::chrono_literals;
using realmidi::Address;
using realmidi::Bytes;
using realmidi::Collect;
using realmidi::DeviceNames;
using realmidi::FindPort;
using realmidi::Listed;
using realmidi::Loss;
using realmidi::PeerSysex;
using realmidi::PumpUntil;
using realmidi::SendCommand;
using realmidi::Taken;

constexpr const char* kThrough = "Midi Through Port-0";

// Why the tests cannot run here, or empty when they can.
std::string WhyNoSequencer() {
  if (!platform::AlsaAvailable()) {
    return "the ALSA sequencer cannot be opened on this machine (no /dev/snd/seq: the kernel has "
           "no sequencer or the sound modules are not loaded); scripts/alsa-vm.sh runs these "
           "tests in a virtual machine that has one";
  }
  return {};
}

// The kernel's loop: what goes out to "Midi Through" comes back from it.
class AlsaThrough : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = WhyNoSequencer(); !why.empty()) GTEST_SKIP() << why;
    driver_ = platform::MakeAlsaMidiDriver();
    ASSERT_NE(driver_, nullptr);
    const std::vector<std::string> inputs = driver_->InputNames();
    const std::vector<std::string> outputs = driver_->OutputNames();
    if (std::find(inputs.begin(), inputs.end(), kThrough) == inputs.end() ||
        std::find(outputs.begin(), outputs.end(), kThrough) == outputs.end()) {
      GTEST_SKIP() << "the sequencer has no \"" << kThrough << "\" (module snd-seq-dummy)";
    }
    platform::SetMidiDriver(driver_);
    input_ = std::make_unique<TMidiInput>(nullptr);
    output_ = std::make_unique<TMidiOutput>(nullptr);
    input_->SetProductName(kThrough);
    output_->SetProductName(kThrough);
    input_->SetSysexBufferSize(200);
    input_->SetSysexBufferCount(32);
    input_->OnMidiInput = [this](TMidiInput* sender) {
      while (sender->PendingCount() > 0) {
        if (auto event = sender->TakeEvent()) taken_.push_back(std::move(event));
      }
    };
    input_->OpenDevice();
    ASSERT_TRUE(input_->IsOpen()) << input_->ErrorText(input_->Error());
    ASSERT_TRUE(output_->OpenDevice()) << output_->ErrorText(output_->LastResult());
    input_->StartInput();
  }

  std::shared_ptr<platform::MidiDriver> driver_;
  std::unique_ptr<TMidiInput> input_;
  std::unique_ptr<TMidiOutput> output_;
  std::vector<std::unique_ptr<TMyMidiEvent>> taken_;
};

TEST_F(AlsaThrough, ShortMessagesComeBackPackedAndInOrderWithoutSensingAndClock) {
  const std::vector<Bytes> sent = {{0x90, 0x3C, 0x64}, {0xF8, 0, 0}, {0xB1, 0x07, 0x64},
                                   {0xC2, 0x05, 0},    {0xFE, 0, 0}, {0xE4, 0x00, 0x40},
                                   {0xF2, 0x10, 0x20}, {0xFA, 0, 0}, {0x80, 0x3C, 0x40}};
  std::vector<Bytes> expected;
  for (const Bytes& message : sent) {
    output_->SendShort(message[0], message[1], message[2]);
    if (message[0] != 0xF8 && message[0] != 0xFE) expected.push_back(message);
  }
  ASSERT_TRUE(PumpUntil([&] { return taken_.size() >= expected.size(); }, 10s));
  ASSERT_EQ(taken_.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(taken_[i]->Status, expected[i][0]);
    EXPECT_EQ(taken_[i]->DataByte1, expected[i][1]);
    EXPECT_EQ(taken_[i]->DataByte2, expected[i][2]);
  }
}

TEST_F(AlsaThrough, SysexComesBackCompleteThrough200ByteBuffers) {
  for (const std::size_t length : {std::size_t{5}, std::size_t{300}, std::size_t{5000}}) {
    SCOPED_TRACE(length);
    taken_.clear();
    Bytes message(length);
    message.front() = 0xF0;
    for (std::size_t i = 1; i + 1 < length; ++i) message[i] = i & 0x7F;
    message.back() = 0xF7;
    output_->SendLong(message.data(), static_cast<std::uint16_t>(length));
    Bytes received;
    ASSERT_TRUE(PumpUntil(
        [&] {
          received.clear();
          for (const auto& event : taken_) {
            if (event->SysexData) {
              received.insert(received.end(), event->SysexData.get(),
                              event->SysexData.get() + event->SysexSize);
            }
          }
          return received.size() >= length;
        },
        10s));
    EXPECT_EQ(received, message);
  }
}

// Two ALSA peers: the keyboard "KESTRA-<pid>", whose name sorts before the program's clients
// ("Morvane"), and the receiving software "Receiver-<pid>", whose name sorts after them.
class AlsaMidi : public realmidi::RealMidiTest {
 protected:
  void SetUp() override {
    if (const std::string why = WhyNoSequencer(); !why.empty()) GTEST_SKIP() << why;
    platform::SetMidiDriver(platform::MakeAlsaMidiDriver());
    const std::string pid = std::to_string(getpid());
    keyboardClient_ = "KESTRA-" + pid;
    receiverClient_ = "Receiver-" + pid;
    StartPeers();
  }

  // A patchbay (aconnect -l) shows our clients' ports, named after the device each connects to.
  void ExpectPatchbayShowsOurConnections() override {
    const snd_seq_addr_t ours = FindPort("Morvane", "in " + KeyboardOutput(1));
    EXPECT_NE(ours.client, static_cast<unsigned char>(-1));
    const snd_seq_addr_t theirs = FindPort("Morvane", "out " + ReceiverInput(1));
    EXPECT_NE(theirs.client, static_cast<unsigned char>(-1));
  }

  // The sequencer drops what a receiver's pool has no room for: a long message larger than a
  // receiver's pool takes goes out in pieces of at most 256 bytes, complete and in order, and
  // is reported done once.
  void ExpectLongMessagesGoOut(TMidiOutput& output, const int& done) override {
    const Bytes whole = PeerSysex(20000, 7);
    output.SendLong(whole.data(), static_cast<std::uint16_t>(whole.size()));
    Bytes pieces;
    for (const Bytes& event : receiver_->Receive(1, (whole.size() + 255) / 256, 10000)) {
      EXPECT_LE(event.size(), 256u);
      pieces.insert(pieces.end(), event.begin(), event.end());
    }
    EXPECT_EQ(pieces, whole);
    EXPECT_TRUE(PumpUntil([&] { return done == 1; }));
  }
};

// The program's own clients (one per open device) are no devices: opened one after another,
// as the window opens its four, each device is the one chosen, whether its name sorts before
// the program's or after it.
TEST_F(AlsaMidi, BothPairsOpenTheChosenPortsAndTheProgramsOwnPortsAreNeverListed) {
  const std::vector<std::string> inputsBefore = DeviceNames(true);
  const std::vector<std::string> outputsBefore = DeviceNames(false);
  TMidiInput input1(nullptr), input2(nullptr);
  TMidiOutput output1(nullptr), output2(nullptr);
  Taken taken1, taken2;
  Collect(input1, taken1, &output1);
  Collect(input2, taken2, &output2);
  // Pair 1 from a device before "Morvane" to one after it; pair 2 the other way round.
  input1.SetProductName(KeyboardOutput(1));
  output1.SetProductName(ReceiverInput(1));
  input2.SetProductName(ReceiverOutput(2));
  output2.SetProductName(KeyboardInput(2));
  input1.OpenDevice();
  ASSERT_TRUE(output1.OpenDevice()) << output1.ErrorText(output1.LastResult());
  input2.OpenDevice();
  ASSERT_TRUE(output2.OpenDevice()) << output2.ErrorText(output2.LastResult());
  ASSERT_TRUE(input1.IsOpen() && input2.IsOpen());
  input1.StartInput();
  input2.StartInput();

  EXPECT_EQ(DeviceNames(true), inputsBefore);
  EXPECT_EQ(DeviceNames(false), outputsBefore);
  for (const bool inputs : {true, false}) {
    for (const std::string& name : DeviceNames(inputs)) {
      EXPECT_NE(name.rfind("Morvane", 0), 0u) << name;
    }
  }

  keyboard_->Command("send 1 90 3d 64");
  receiver_->Command("send 2 91 3e 65");
  ASSERT_TRUE(PumpUntil([&] { return taken1.events.size() == 1 && taken2.events.size() == 1; }));
  EXPECT_EQ(taken1.events[0]->DataByte1, 0x3D);
  EXPECT_EQ(taken2.events[0]->DataByte1, 0x3E);
  EXPECT_EQ(receiver_->Receive(1, 1, 10000), (std::vector<Bytes>{{0x90, 0x3D, 0x64}}));
  EXPECT_EQ(keyboard_->Receive(2, 1, 10000), (std::vector<Bytes>{{0x91, 0x3E, 0x65}}));
  // Nothing went anywhere else.
  EXPECT_TRUE(receiver_->Receive(2, 1, 300).empty());
  EXPECT_TRUE(keyboard_->Receive(1, 1, 300).empty());
}

TEST_F(AlsaMidi, PeerPortsAreListedTogetherAndOurPortsNameTheDeviceTheyConnectTo) {
  PeerPortsAreListedTogetherAndOurOwnPortsNameTheDeviceTheyConnectTo();
}

TEST_F(AlsaMidi, PeersThatComeAndGoChangeTheGenerationAndTheListsButOurOwnPortsDoNot) {
  PeersThatComeAndGoChangeTheGenerationAndTheListsButOurOwnPortsDoNot();
}

TEST_F(AlsaMidi, AStartUpEnumeratesAtMostOnceAndAPeerThatComesOnceMore) {
  AStartUpEnumeratesAtMostOnceAndAPeerThatComesOnceMore();
}

TEST_F(AlsaMidi, ADeviceOpenedByIndexIsTheOneListedThereThoughTheDevicesChangedSince) {
  ADeviceOpenedByIndexIsTheOneListedThereThoughTheDevicesChangedSince();
}

TEST_F(AlsaMidi, ShortMessagesOfEveryKindArrivePackedAndInOrderWithoutSensingAndClock) {
  ShortMessagesOfEveryKindArrivePackedAndInOrderWithoutSensingAndClock();
}

TEST_F(AlsaMidi, SysexArrivesCompleteThrough200ByteBuffersAndGoesBackOutByteForByte) {
  SysexArrivesCompleteThrough200ByteBuffersAndGoesBackOutByteForByte();
}

TEST_F(AlsaMidi, HeldNotesAndPedalsAreReleasedWhenTheOutputCloses) {
  HeldNotesAndPedalsAreReleasedWhenTheOutputCloses(false);
}

TEST_F(AlsaMidi, HeldNotesAndPedalsAreReleasedWhenTheOutputIsDestroyed) {
  HeldNotesAndPedalsAreReleasedWhenTheOutputCloses(true);
}

TEST_F(AlsaMidi, ABurstOf10000NoteOnsWithinOneSecondArrivesCompleteAndInOrder) {
  ABurstOf10000NoteOnsWithinOneSecondArrivesCompleteAndInOrder();
}

// A message far longer than the buffers queued at any moment: its bytes wait for the buffers
// that the main thread hands back, and none is lost.
TEST_F(AlsaMidi, ASysexOf65536BytesArrivesWholeThrough200ByteBuffers) {
  constexpr std::size_t kLength = 65536;
  constexpr std::size_t kPieces = (kLength + 199) / 200;
  TMidiInput input(nullptr);
  TMidiOutput output(nullptr);
  Taken taken;
  Collect(input, taken, &output);
  input.SetSysexBufferSize(200);
  input.SetSysexBufferCount(32);
  OpenPair(input, output);

  keyboard_->Command("sysex 1 " + std::to_string(kLength) + " 3");
  ASSERT_TRUE(PumpUntil([&] { return taken.events.size() >= kPieces; }))
      << taken.events.size() << " of " << kPieces << " buffers arrived";
  Bytes received;
  for (const auto& event : taken.events) {
    ASSERT_NE(event->SysexData, nullptr);
    received.insert(received.end(), event->SysexData.get(),
                    event->SysexData.get() + event->SysexSize);
  }
  EXPECT_EQ(received, PeerSysex(kLength, 3));
  Bytes echoed;
  for (const Bytes& event : receiver_->Receive(1, kPieces, 30000)) {
    echoed.insert(echoed.end(), event.begin(), event.end());
  }
  EXPECT_EQ(echoed, PeerSysex(kLength, 3));
}

// The input pool's failed allocations of a sequencer client, as the kernel shows them: each is
// an event that found the client's queue full. -1 when the kernel does not show the client.
long InputPoolFailures(int client) {
  std::ifstream clients("/proc/asound/seq/clients");
  const std::string heading =
      "Client " + std::string(client < 100 ? " " : "") + std::to_string(client) + " : ";
  bool inClient = false, inInputPool = false;
  for (std::string line; std::getline(clients, line);) {
    if (line.rfind("Client ", 0) == 0) inClient = line.rfind(heading, 0) == 0;
    if (!inClient) continue;
    if (line.find("Input pool") != std::string::npos) inInputPool = true;
    const std::size_t label = line.find("Alloc failures");
    if (inInputPool && label != std::string::npos) {
      return std::stol(line.substr(line.find(':', label) + 1));
    }
  }
  return -1;
}

// What one input's callback saw. The first short message holds the input's thread inside the
// callback for as long as `hold` is set, as a program too slow to take its input would.
struct HeldInput {
  std::atomic<bool> hold{true};
  std::atomic<bool> holding{false};
  std::atomic<std::uint64_t> data{0};
  std::atomic<std::uint64_t> dropped{0};

  static void Callback(HDRVR, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
    auto& self = *reinterpret_cast<HeldInput*>(instance);
    if (message == MIM_DROPPED) self.dropped.fetch_add(param1);
    if (message != MIM_DATA) return;
    self.data.fetch_add(1);
    while (self.hold.load()) {
      self.holding.store(true);
      std::this_thread::sleep_for(1ms);
    }
  }
};

// When our input's thread falls behind, the kernel's queue for it fills and the kernel drops
// events. That loss is reported like any other (the kernel says that it dropped, not how many).
TEST_F(AlsaMidi, EventsTheKernelDropsForASlowInputAreReportedAsLost) {
  const std::vector<std::string> inputs = DeviceNames(true);
  const auto found = std::find(inputs.begin(), inputs.end(), KeyboardOutput(1));
  ASSERT_NE(found, inputs.end());
  HeldInput held;
  HMIDIIN in = nullptr;
  ASSERT_EQ(midiInOpen(&in, static_cast<UINT>(found - inputs.begin()),
                       reinterpret_cast<DWORD_PTR>(&HeldInput::Callback),
                       reinterpret_cast<DWORD_PTR>(&held), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  ASSERT_EQ(midiInStart(in), MMSYSERR_NOERROR);
  const snd_seq_addr_t ours = FindPort("Morvane", "in " + KeyboardOutput(1));
  ASSERT_GE(InputPoolFailures(ours.client), 0) << "the kernel shows no pool figures";

  // More notes than the kernel's queue (2,000 events) and our read buffer (2,001) hold
  // together: the peer sends each again while the queue is full, and each try that finds it
  // full is a failed allocation.
  constexpr int kNotes = 6000;
  keyboard_->Command("burst 1 " + std::to_string(kNotes) + " 0");
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (InputPoolFailures(ours.client) <= 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  const bool overran = InputPoolFailures(ours.client) > 0;
  EXPECT_TRUE(held.holding.load());
  held.hold.store(false);
  ASSERT_TRUE(overran) << "the kernel's queue never ran over";
  keyboard_->Receive(1, 0, 0);  // answered once the burst is out
  ASSERT_TRUE(PumpUntil([&] { return held.dropped.load() > 0; }, 20s))
      << "the kernel's drop was never reported; " << held.data.load() << " of " << kNotes
      << " arrived";
  EXPECT_LT(held.data.load(), static_cast<std::uint64_t>(kNotes)) << "nothing was lost";
  EXPECT_EQ(midiInReset(in), MMSYSERR_NOERROR);
  EXPECT_EQ(midiInClose(in), MMSYSERR_NOERROR);
}

// How the connection goes: the peer quits, it is killed outright, or someone removes the
// subscriptions from outside (aconnect -d) while the peer stays.
class AlsaConnectionLost : public AlsaMidi, public ::testing::WithParamInterface<Loss> {
 protected:
  void Lose(Loss loss) override {
    if (loss != Loss::Unsubscribed) {
      AlsaMidi::Lose(loss);
      return;
    }
    Disconnect(FindPort(keyboardName_, "out 1"), FindPort("Morvane", "in " + KeyboardOutput(1)));
    Disconnect(FindPort("Morvane", "out " + ReceiverInput(1)), FindPort(receiverName_, "in 1"));
  }

  static void Disconnect(const snd_seq_addr_t& sender, const snd_seq_addr_t& dest) {
    const std::string command = "aconnect -d " + Address(sender) + " " + Address(dest);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
};

TEST_P(AlsaConnectionLost, ComponentsReportItCloseCleanlyAndReopenByName) {
  ComponentsReportALostConnectionCloseCleanlyAndReopenByName(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Ways, AlsaConnectionLost,
                         ::testing::Values(Loss::Quits, Loss::Killed, Loss::Unsubscribed),
                         [](const ::testing::TestParamInfo<Loss>& info) {
                           return realmidi::LossName(info.param);
                         });

}  // namespace
