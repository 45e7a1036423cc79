// MIDI through the ALSA sequencer where the machine has one (scripts/alsa-vm.sh gives a machine
// without one a small virtual machine that has it). Two ALSA KESTRA peers
// (tools/alsa_kestra_peer) play the keyboard and the receiving software, TMidiInput and
// TMidiOutput the program's side; the kernel's "Midi Through" port, which sends back everything
// it is sent, makes a loop of its own. Skipped, with the reason, without a sequencer. The tests
// that JACK passes too are in realmidi_suite.h; here they run on ALSA, next to what only ALSA does.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "platform/NotifyWindow.h"
#include "platform/midiservice/MidiSystem.h"
#include "platform/midiservice/driver/Drivers.h"
#include "platform/midiservice/driver/MidiDriver.h"
#include "platform/midiservice/driver/MidiMessage.h"
#include "platform/midiservice/driver/PortNaming.h"
#include "realmidi_alsa_ports.h"
#include "realmidi_helpers.h"
#include "realmidi_peer.h"
#include "realmidi_suite.h"
#include "scoped_environment.h"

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
using realmidi::PortOfClient;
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

// The service switched from ALSA to the virtual system and back, as the window's menu does with
// its devices closed: the lists follow the system in use, a switch waits while a device is open,
// and the loop opened again by name on the new ALSA driver carries.
TEST_F(AlsaThrough, SwitchingToTheVirtualSystemAndBackListsAndOpensEachSystemsDevices) {
  using platform::MidiSwitchResult;
  using platform::MidiSystem;
  ASSERT_FALSE(platform::MidiSystemFixedByEnvironment()) << "MORVANE_MIDI is set";
  ScopedEnvironment virtualInputs("MORVANE_VIRTUAL_INPUTS", "KESTRA");
  ScopedEnvironment virtualOutputs("MORVANE_VIRTUAL_OUTPUTS", "KES");
  ASSERT_EQ(platform::MidiSystemInUse(), MidiSystem::Alsa);
  EXPECT_EQ(platform::SwitchMidiSystem(MidiSystem::Virtual), MidiSwitchResult::DevicesOpen);
  input_->CloseDevice();
  output_->CloseDevice();

  ASSERT_EQ(platform::SwitchMidiSystem(MidiSystem::Virtual), MidiSwitchResult::Switched);
  EXPECT_EQ(DeviceNames(true), std::vector<std::string>{"KESTRA"});
  EXPECT_EQ(DeviceNames(false), std::vector<std::string>{"KES"});

  ASSERT_EQ(platform::SwitchMidiSystem(MidiSystem::Alsa), MidiSwitchResult::Switched);
  EXPECT_TRUE(Listed(kThrough) && Listed(kThrough, false));
  EXPECT_FALSE(Listed("KESTRA"));
  input_->OpenDevice();
  ASSERT_TRUE(input_->IsOpen()) << input_->ErrorText(input_->Error());
  ASSERT_TRUE(output_->OpenDevice()) << output_->ErrorText(output_->LastResult());
  input_->StartInput();
  output_->SendShort(0x90, 0x3D, 0x50);
  ASSERT_TRUE(PumpUntil([&] { return !taken_.empty(); }, 10s));
  EXPECT_EQ(taken_[0]->Status, 0x90);
  EXPECT_EQ(taken_[0]->DataByte1, 0x3D);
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
  bool LossIsListedAsItIsNoticed() const override { return false; }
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

TEST_F(AlsaMidi, PeersThatRestartAfterOurDevicesClosedAreReachedByTheDevicesOpenedAnew) {
  PeersThatRestartAfterOurDevicesClosedAreReachedByTheDevicesOpenedAnew();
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

// The direct route on the input's thread (AlsaInput::RouteTo).
TEST_F(AlsaMidi, TheDirectRouteSendsWhatTheMainThreadRouteSendsOnBothPairs) {
  TheDirectRouteSendsWhatTheMainThreadRouteSendsOnBothPairs();
}

TEST_F(AlsaMidi, WithACalibrationTheBlackKeysFollowItsCurveAndTheRestGoesAsWithout) {
  WithACalibrationTheBlackKeysFollowItsCurveAndTheRestGoesAsWithout();
}

TEST_F(AlsaMidi, NotesPlayedThroughTheDirectRouteAreReleasedWhenTheOutputCloses) {
  NotesPlayedThroughTheDirectRouteAreReleasedWhenTheOutputCloses();
}

TEST_F(AlsaMidi, ClosingARoutedOutputDuringABurstStopsTheRouteFirst) {
  ClosingARoutedOutputDuringABurstStopsTheRouteFirst();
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

// The keyboard killed outright and back under its name after 5 seconds.
TEST_F(AlsaMidi, AKilledKeyboardIsGoneAndItsInputOpensAtTheFirstAttemptOnceListedAgain) {
  AKilledKeyboardIsGoneAndItsInputOpensAtTheFirstAttemptOnceListedAgain(5000ms);
}

// --- Direct routes: an input's thread sends what arrives straight to an output's device ---

// What a routed input's sink got, as the input's thread handed it on.
class RecordingSink final : public platform::InputSink {
 public:
  void ShortMessage(DWORD packed) noexcept override {
    const std::lock_guard<std::mutex> hold(lock_);
    shorts_.push_back(packed);
  }
  void SysexBytes(const BYTE* data, std::size_t count) noexcept override {
    const std::lock_guard<std::mutex> hold(lock_);
    sysex_.insert(sysex_.end(), data, data + count);
  }
  void Lost(std::size_t) noexcept override {}
  void DeliverPending() noexcept override {}

  std::vector<DWORD> Shorts() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return shorts_;
  }
  Bytes Sysex() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return sysex_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<DWORD> shorts_;
  Bytes sysex_;
};

class IgnoringOutputSink final : public platform::OutputSink {
 public:
  void LongDone(MIDIHDR*) noexcept override {}
};

// A filter in the program's manner: Note Ons on channel 1 lose 10 of their velocity (when they
// have more), control changes are dropped, the rest passes as it came. Counts what the input's
// thread reports.
class TestFilter final : public platform::RouteFilter {
 public:
  DWORD Filter(DWORD packed) noexcept override {
    const DWORD status = packed & 0xFF;
    const DWORD velocity = (packed >> 16) & 0x7F;
    if ((status & 0xF0) == 0xB0) return 0;
    if (status == 0x90 && velocity > 10) return packed - (DWORD{10} << 16);
    return packed;
  }
  void Sent(DWORD packed) noexcept override {
    const std::lock_guard<std::mutex> hold(lock_);
    sent_.push_back(packed);
  }
  void Failed(MMRESULT error) noexcept override {
    lastError_.store(error);
    failures_.fetch_add(1);
  }

  std::vector<DWORD> SentMessages() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return sent_;
  }
  std::size_t Failures() const { return failures_.load(); }
  MMRESULT LastError() const { return lastError_.load(); }

 private:
  mutable std::mutex lock_;
  std::vector<DWORD> sent_;
  std::atomic<std::size_t> failures_{0};
  std::atomic<MMRESULT> lastError_{0};
};

DWORD Packed(BYTE status, BYTE data1 = 0, BYTE data2 = 0) {
  return status | (DWORD{data1} << 8) | (DWORD{data2} << 16);
}

// A sequencer client of the test's own: a port "out" that others read from and a port "in"
// that they write to, whose events wait until the test reads them (an input pool of
// `inputPool` events holds them meanwhile).
class TestClient {
 public:
  TestClient(const std::string& name, int inputPool) : name_(name) {
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
      seq_ = nullptr;
      return;
    }
    snd_seq_set_client_name(seq_, name.c_str());
    snd_seq_set_client_pool_input(seq_, inputPool);
    out_ =
        snd_seq_create_simple_port(seq_, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC);
    in_ =
        snd_seq_create_simple_port(seq_, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC);
  }
  ~TestClient() {
    if (seq_ != nullptr) snd_seq_close(seq_);
  }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool Ready() const { return seq_ != nullptr && out_ >= 0 && in_ >= 0; }
  // The device names of its ports as the program lists them.
  std::string Out() const { return platform::AlsaDisplayName(name_, "out"); }
  std::string In() const { return platform::AlsaDisplayName(name_, "in"); }

  // Sends `event` from "out" to its subscribers, at once.
  bool Send(snd_seq_event_t& event) {
    snd_seq_ev_set_source(&event, out_);
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    return snd_seq_event_output_direct(seq_, &event) >= 0;
  }

  // The next event that arrived on "in", waiting up to `timeout` for it; null when none came.
  // Valid until the next call.
  snd_seq_event_t* Next(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      snd_seq_event_t* event = nullptr;
      while (snd_seq_event_input(seq_, &event) >= 0 && event != nullptr) {
        if (event->dest.port == in_) return event;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd fd{};
      snd_seq_poll_descriptors(seq_, &fd, 1, POLLIN);
      poll(&fd, 1, static_cast<int>(left.count()));
    }
  }

 private:
  std::string name_;
  snd_seq_t* seq_ = nullptr;
  int out_ = -1;
  int in_ = -1;
};

// The names of the ports that send to `clientName`'s port `portName` through a subscription,
// as "<client name>:<port name>".
std::vector<std::string> SendersTo(const std::string& clientName, const std::string& portName) {
  std::vector<std::string> senders;
  const snd_seq_addr_t dest = FindPort(clientName, portName);
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) return senders;
  snd_seq_query_subscribe_t* query;
  snd_seq_client_info_t* client;
  snd_seq_port_info_t* port;
  snd_seq_query_subscribe_alloca(&query);
  snd_seq_client_info_alloca(&client);
  snd_seq_port_info_alloca(&port);
  snd_seq_query_subscribe_set_root(query, &dest);
  snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_WRITE);
  for (int i = 0;; ++i) {
    snd_seq_query_subscribe_set_index(query, i);
    if (snd_seq_query_port_subscribers(seq, query) < 0) break;
    const snd_seq_addr_t* sender = snd_seq_query_subscribe_get_addr(query);
    if (snd_seq_get_any_client_info(seq, sender->client, client) < 0 ||
        snd_seq_get_any_port_info(seq, sender->client, sender->port, port) < 0) {
      continue;
    }
    senders.push_back(std::string(snd_seq_client_info_get_name(client)) + ":" +
                      snd_seq_port_info_get_name(port));
  }
  snd_seq_close(seq);
  return senders;
}

// The peers' ports (and the test's own clients') opened with the ALSA driver itself: the
// input's thread routes straight to the output, the MIDI service is not involved.
class AlsaDirectRoute : public AlsaMidi {
 protected:
  void SetUp() override {
    AlsaMidi::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    driver_ = platform::MakeAlsaMidiDriver();
    ASSERT_NE(driver_, nullptr);
  }

  // Opens and starts the input listed as `name`; waits a while for it to be listed.
  std::unique_ptr<platform::DriverInput> OpenInput(const std::string& name) {
    std::unique_ptr<platform::DriverInput> input;
    const unsigned index = IndexOf(true, name);
    EXPECT_EQ(driver_->OpenInput(index, sink_, input), MMSYSERR_NOERROR) << name;
    if (input) {
      EXPECT_EQ(input->Start(), MMSYSERR_NOERROR);
    }
    return input;
  }
  std::unique_ptr<platform::DriverOutput> OpenOutput(const std::string& name) {
    std::unique_ptr<platform::DriverOutput> output;
    EXPECT_EQ(driver_->OpenOutput(IndexOf(false, name), outputSink_, output), MMSYSERR_NOERROR)
        << name;
    return output;
  }

  unsigned IndexOf(bool inputs, const std::string& name) {
    std::vector<std::string> names;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    do {
      names = inputs ? driver_->InputNames() : driver_->OutputNames();
      const auto found = std::find(names.begin(), names.end(), name);
      if (found != names.end()) return static_cast<unsigned>(found - names.begin());
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << name << " is not listed";
    return static_cast<unsigned>(names.size());
  }

  // The input on `from` (the keyboard's "out 1" unless told) routed to the receiver's "in 1"
  // through `filter_`.
  void RoutePair() { RoutePair(KeyboardOutput(1)); }
  void RoutePair(const std::string& from) {
    input_ = OpenInput(from);
    output_ = OpenOutput(ReceiverInput(1));
    ASSERT_TRUE(input_ && output_);
    ASSERT_EQ(input_->RouteTo(output_.get(), &filter_), MMSYSERR_NOERROR);
  }

  bool SinkHasShorts(std::size_t count) {
    return PumpUntil([&] { return sink_.Shorts().size() >= count; }, 10s);
  }

  std::shared_ptr<platform::MidiDriver> driver_;
  RecordingSink sink_;
  IgnoringOutputSink outputSink_;
  TestFilter filter_;
  std::unique_ptr<platform::DriverOutput> output_;
  std::unique_ptr<platform::DriverOutput> otherOutput_;
  // After the outputs: the input, and with it its route, goes first, as the route's user must
  // end a route before its output closes.
  std::unique_ptr<platform::DriverInput> input_;
};

// Short messages go out as the filter has them, in order; what it drops does not; the sink gets
// every message as it arrived, marked with the velocity that went out where the route sent it;
// the receiver hears them from a port named as the output's.
TEST_F(AlsaDirectRoute, FilteredMessagesReachTheOutputsDeviceAndTheSinkStillGetsEverything) {
  ASSERT_NO_FATAL_FAILURE(RoutePair());
  struct Case {
    Bytes in;
    Bytes out;  // empty: dropped
  };
  const std::vector<Case> cases = {
      {{0x90, 0x3C, 0x64}, {0x90, 0x3C, 0x5A}},  // velocity lowered
      {{0xB0, 0x07, 0x64}, {}},                  // dropped
      {{0xC0, 0x05}, {0xC0, 0x05}},
      {{0x90, 0x3D, 0x05}, {0x90, 0x3D, 0x05}},  // too soft to lower
      {{0x91, 0x3E, 0x64}, {0x91, 0x3E, 0x64}},  // another channel
      {{0xE0, 0x00, 0x40}, {0xE0, 0x00, 0x40}},
      {{0xFA}, {0xFA}},
      {{0x80, 0x3C, 0x40}, {0x80, 0x3C, 0x40}},
  };
  std::vector<Bytes> expected;
  std::vector<DWORD> arrived, sent;
  for (const Case& c : cases) {
    keyboard_->Command(SendCommand(1, c.in));
    const DWORD in = Packed(c.in[0], c.in.size() > 1 ? c.in[1] : 0, c.in.size() > 2 ? c.in[2] : 0);
    if (c.out.empty()) {
      arrived.push_back(in);
      continue;
    }
    expected.push_back(c.out);
    sent.push_back(
        Packed(c.out[0], c.out.size() > 1 ? c.out[1] : 0, c.out.size() > 2 ? c.out[2] : 0));
    arrived.push_back(platform::MarkRouted(in, sent.back()));
  }
  EXPECT_EQ(receiver_->Receive(1, expected.size(), 10000), expected);
  EXPECT_TRUE(receiver_->Receive(1, 1, 300).empty()) << "more went out than the filter passed";
  ASSERT_TRUE(SinkHasShorts(arrived.size()));
  EXPECT_EQ(sink_.Shorts(), arrived);
  EXPECT_EQ(filter_.SentMessages(), sent);
  EXPECT_EQ(filter_.Failures(), 0u);
  // The output's own port and the route's, both named as the output's port is.
  const std::string ours = "Morvane:out " + ReceiverInput(1);
  EXPECT_EQ(SendersTo(receiverName_, "in 1"), (std::vector<std::string>{ours, ours}));
}

// A long message goes out whole and in order with the short messages around it, in pieces that
// any receiver takes, also when it arrived in larger events than that.
TEST_F(AlsaDirectRoute, SysexGoesOutWholeAndInOrderWithTheShortMessages) {
  TestClient sender("Sender-" + std::to_string(getpid()), 200);
  ASSERT_TRUE(sender.Ready());
  ASSERT_NO_FATAL_FAILURE(RoutePair(sender.Out()));

  const Bytes first = PeerSysex(1000, 3);  // one event of 1,000 bytes
  const Bytes second = PeerSysex(40, 9);
  auto sendShort = [&](BYTE status, BYTE data1, BYTE data2) {
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    snd_seq_ev_set_noteon(&event, status & 0x0F, data1, data2);
    if ((status & 0xF0) == 0x80) snd_seq_ev_set_noteoff(&event, status & 0x0F, data1, data2);
    ASSERT_TRUE(sender.Send(event));
  };
  auto sendSysex = [&](const Bytes& message) {
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    snd_seq_ev_set_sysex(&event, static_cast<unsigned>(message.size()),
                         const_cast<std::uint8_t*>(message.data()));
    ASSERT_TRUE(sender.Send(event));
  };
  sendShort(0x90, 0x3C, 0x64);
  sendSysex(first);
  sendShort(0x80, 0x3C, 0x40);
  sendSysex(second);
  sendShort(0x90, 0x3E, 0x50);

  // 90, four pieces of the first, 80, the second, 90.
  const std::vector<Bytes> received = receiver_->Receive(1, 8, 10000);
  ASSERT_EQ(received.size(), 8u);
  EXPECT_EQ(received[0], (Bytes{0x90, 0x3C, 0x5A}));
  Bytes whole;
  for (std::size_t i = 1; i <= 4; ++i) {
    EXPECT_LE(received[i].size(), 256u);
    whole.insert(whole.end(), received[i].begin(), received[i].end());
  }
  EXPECT_EQ(whole, first);
  EXPECT_EQ(received[5], (Bytes{0x80, 0x3C, 0x40}));
  EXPECT_EQ(received[6], second);
  EXPECT_EQ(received[7], (Bytes{0x90, 0x3E, 0x46}));
  ASSERT_TRUE(SinkHasShorts(3));
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(sink_.Sysex(), both);
  EXPECT_EQ(filter_.Failures(), 0u);
}

// Once RouteTo(nullptr) returns, nothing more goes out on the route and its port is gone; the
// sink still gets everything, and closing the output then is safe. Routing again replaces the
// route: what comes next goes to the new output only.
TEST_F(AlsaDirectRoute, EndingOrReplacingTheRouteStopsItBeforeTheOutputCloses) {
  ASSERT_NO_FATAL_FAILURE(RoutePair());
  keyboard_->Command("send 1 90 3c 64");
  EXPECT_EQ(receiver_->Receive(1, 1, 10000), (std::vector<Bytes>{{0x90, 0x3C, 0x5A}}));

  ASSERT_EQ(input_->RouteTo(nullptr, nullptr), MMSYSERR_NOERROR);
  EXPECT_EQ(SendersTo(receiverName_, "in 1"),
            (std::vector<std::string>{"Morvane:out " + ReceiverInput(1)}));
  keyboard_->Command("send 1 80 3c 40");
  ASSERT_TRUE(SinkHasShorts(2));
  EXPECT_TRUE(receiver_->Receive(1, 1, 300).empty()) << "sent after the route ended";
  output_.reset();
  keyboard_->Command("send 1 90 3d 64");
  ASSERT_TRUE(SinkHasShorts(3));

  // Routed to the receiver's "in 1", then at once to the keyboard's own "in 2".
  output_ = OpenOutput(ReceiverInput(1));
  otherOutput_ = OpenOutput(KeyboardInput(2));
  ASSERT_TRUE(output_ && otherOutput_);
  ASSERT_EQ(input_->RouteTo(output_.get(), &filter_), MMSYSERR_NOERROR);
  ASSERT_EQ(input_->RouteTo(otherOutput_.get(), &filter_), MMSYSERR_NOERROR);
  keyboard_->Command("send 1 91 3e 64");
  EXPECT_EQ(keyboard_->Receive(2, 1, 10000), (std::vector<Bytes>{{0x91, 0x3E, 0x64}}));
  EXPECT_TRUE(receiver_->Receive(1, 1, 300).empty()) << "the replaced route still sent";
  EXPECT_EQ(SendersTo(receiverName_, "in 1").size(), 1u) << "the replaced route's port stayed";
  EXPECT_EQ(filter_.Failures(), 0u);
  // The input's destructor ends the route: then the outputs close.
  input_.reset();
  EXPECT_EQ(SendersTo(keyboardName_, "in 2").size(), 1u) << "the route's port outlived its input";
}

TEST_F(AlsaDirectRoute, OnlyAnAlsaOutputWhoseDeviceIsThereIsRoutedTo) {
  input_ = OpenInput(KeyboardOutput(1));
  ASSERT_TRUE(input_);
  std::unique_ptr<platform::DriverOutput> foreign;
  std::shared_ptr<platform::MidiDriver> virtualDriver = platform::MakeVirtualMidiDriver();
  ASSERT_NE(virtualDriver, nullptr);
  ASSERT_FALSE(virtualDriver->OutputNames().empty());
  ASSERT_EQ(virtualDriver->OpenOutput(0, outputSink_, foreign), MMSYSERR_NOERROR);
  EXPECT_EQ(input_->RouteTo(foreign.get(), &filter_), MMSYSERR_NOTSUPPORTED);

  output_ = OpenOutput(ReceiverInput(1));
  ASSERT_TRUE(output_);
  receiver_->Stop(false);
  ASSERT_TRUE(PumpUntil([&] { return !output_->Connected(); }, 10s));
  EXPECT_EQ(input_->RouteTo(output_.get(), &filter_), MMSYSERR_NODRIVER);
}

// What the output cannot take is reported to the filter, once per message, and lost; nothing
// goes silently: once the output's device has gone (the sequencer would take events for it
// and deliver them nowhere), and while a receiver that does not read has its queue full.
TEST_F(AlsaDirectRoute, ARefusedSendIsReportedToTheFilter) {
  ASSERT_NO_FATAL_FAILURE(RoutePair());
  receiver_->Stop(false);
  ASSERT_TRUE(PumpUntil([&] { return !output_->Connected(); }, 10s));
  keyboard_->Command("send 1 90 3c 64");
  ASSERT_TRUE(SinkHasShorts(1));
  EXPECT_EQ(filter_.Failures(), 1u);
  EXPECT_EQ(filter_.LastError(), MMSYSERR_NODRIVER);
  EXPECT_TRUE(filter_.SentMessages().empty());
}

// Someone taking the route's subscription away (aconnect -d, a patchbay) counts as the device
// going, as for the output's own: what the route then sends reaches no one and is reported. A
// new route is linked again, also from a port number handed out again.
TEST_F(AlsaDirectRoute, ARouteWhoseSubscriptionIsTakenAwayReportsWhatItCannotSend) {
  ASSERT_NO_FATAL_FAILURE(RoutePair());
  const snd_seq_addr_t input = FindPort("Morvane", "in " + KeyboardOutput(1));
  const snd_seq_addr_t route = PortOfClient(input.client, "out " + ReceiverInput(1));
  ASSERT_NE(route.client, static_cast<unsigned char>(-1)) << "the route has no port";
  const std::string command =
      "aconnect -d " + Address(route) + " " + Address(FindPort(receiverName_, "in 1"));
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  keyboard_->Command("send 1 90 3c 64");
  ASSERT_TRUE(SinkHasShorts(1));
  EXPECT_EQ(filter_.Failures(), 1u);
  EXPECT_EQ(filter_.LastError(), MMSYSERR_NODRIVER);
  EXPECT_TRUE(filter_.SentMessages().empty());
  EXPECT_TRUE(output_->Connected()) << "the output's own subscription is untouched";

  ASSERT_EQ(input_->RouteTo(nullptr, nullptr), MMSYSERR_NOERROR);
  ASSERT_EQ(input_->RouteTo(output_.get(), &filter_), MMSYSERR_NOERROR);
  keyboard_->Command("send 1 80 3c 40");
  EXPECT_EQ(receiver_->Receive(1, 1, 10000), (std::vector<Bytes>{{0x80, 0x3C, 0x40}}));
  EXPECT_EQ(filter_.Failures(), 1u);
}

// A long message that cannot go out is reported once, not once per piece or per event that it
// arrived in; the next message is tried afresh.
TEST_F(AlsaDirectRoute, ALongMessageThatCannotGoOutIsReportedOnce) {
  TestClient sender("Sender-" + std::to_string(getpid()), 200);
  ASSERT_TRUE(sender.Ready());
  ASSERT_NO_FATAL_FAILURE(RoutePair(sender.Out()));
  receiver_->Stop(false);
  ASSERT_TRUE(PumpUntil([&] { return !output_->Connected(); }, 10s));

  // One message of 1,500 bytes in two events (the first of four pieces' worth), then another.
  const Bytes whole = PeerSysex(1500, 4);
  const Bytes next = PeerSysex(20, 6);
  for (const Bytes& part : {Bytes(whole.begin(), whole.begin() + 1000),
                            Bytes(whole.begin() + 1000, whole.end()), next}) {
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    snd_seq_ev_set_sysex(&event, static_cast<unsigned>(part.size()),
                         const_cast<std::uint8_t*>(part.data()));
    ASSERT_TRUE(sender.Send(event));
  }
  ASSERT_TRUE(PumpUntil([&] { return sink_.Sysex().size() == whole.size() + next.size(); }, 10s));
  EXPECT_EQ(filter_.Failures(), 2u);
  EXPECT_EQ(filter_.LastError(), MMSYSERR_NODRIVER);
}

TEST_F(AlsaDirectRoute, SendsThatAReceiversFullQueueRefusesAreReportedToTheFilter) {
  TestClient stuck("Stuck-" + std::to_string(getpid()), 4);
  ASSERT_TRUE(stuck.Ready());
  input_ = OpenInput(KeyboardOutput(1));
  output_ = OpenOutput(stuck.In());
  ASSERT_TRUE(input_ && output_);
  ASSERT_EQ(input_->RouteTo(output_.get(), &filter_), MMSYSERR_NOERROR);
  constexpr std::size_t kNotes = 50;
  keyboard_->Command("burst 1 " + std::to_string(kNotes) + " 0");
  ASSERT_TRUE(SinkHasShorts(kNotes));
  EXPECT_GT(filter_.Failures(), 0u);
  EXPECT_EQ(filter_.LastError(), MIDIERR_NOTREADY);
  // Each message went out or was reported (the kernel, for its part, empties the receiver's
  // queue once it ran over).
  EXPECT_EQ(filter_.SentMessages().size() + filter_.Failures(), kNotes);
}

// How long a message takes from arriving at our input to arriving at the receiver through the
// route, in this machine: printed, not checked.
TEST_F(AlsaDirectRoute, LatencyFromInputToOutput) {
  TestClient probe("Probe-" + std::to_string(getpid()), 200);
  ASSERT_TRUE(probe.Ready());
  input_ = OpenInput(probe.Out());
  output_ = OpenOutput(probe.In());
  ASSERT_TRUE(input_ && output_);
  ASSERT_EQ(input_->RouteTo(output_.get(), &filter_), MMSYSERR_NOERROR);
  std::vector<double> micros;
  for (int i = 0; i < 200; ++i) {
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    snd_seq_ev_set_noteon(&event, 1, i & 0x7F, 0x40);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(probe.Send(event));
    ASSERT_NE(probe.Next(5s), nullptr) << "message " << i << " never came back";
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(micros.begin(), micros.end());
  std::printf(
      "direct route, input event to output event: median %.0f us, 99%% %.0f us, "
      "max %.0f us (%zu messages)\n",
      micros[micros.size() / 2], micros[micros.size() * 99 / 100], micros.back(), micros.size());
}

}  // namespace
