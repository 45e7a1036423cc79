#pragma once
// The tests that JACK and the ALSA sequencer pass alike, written once. Two KESTRA peers stand
// in for the keyboard and for the software that the program's output feeds; TMidiInput and
// TMidiOutput are the program's side. Each system's test file derives its fixture from
// RealMidiTest (installing its driver and naming the peers in SetUp) and calls these bodies
// from thin TEST_Fs; what only one system does stays in that system's file.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "midi/RouteFilter.h"
#include "midi/RouteRules.h"
#include "platform/NotifyWindow.h"
#include "platform/midiservice/MidiService.h"
#include "platform/midiservice/driver/DeviceListCache.h"
#include "platform/midiservice/driver/MidiDriver.h"
#include "realmidi_helpers.h"
#include "realmidi_peer.h"

namespace realmidi {

using namespace std::chrono_literals;

// Main thread. Pumps the program's notifications until `done` or the time is up.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  return platform::PumpNotificationsUntil(done, limit);
}

// Main thread. Pumps the program's notifications for `span`, so that what a MIDI system tells
// a moment late has come by then.
inline void PumpFor(std::chrono::milliseconds span) {
  platform::PumpNotificationsUntil([] { return false; }, span);
}

// Main thread. Sends until the output refuses, as it does once the MIDI system has told us
// that the device has gone; the error's text, or empty when it never refused.
inline std::string SendUntilRefused(TMidiOutput& output) {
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

// How the connection to the peers goes: they quit, they are killed outright, or someone
// removes the subscriptions from outside while they stay (ALSA only: JACK has no such thing
// as a subscription that a third party removes without the port going).
enum class Loss { Quits, Killed, Unsubscribed };

inline const char* LossName(Loss loss) {
  switch (loss) {
    case Loss::Quits:
      return "Quits";
    case Loss::Killed:
      return "Killed";
    case Loss::Unsubscribed:
      return "Unsubscribed";
  }
  return "?";
}

inline void PrintTo(Loss loss, std::ostream* out) {
  *out << LossName(loss);
}

// Two peers: one plays the keyboard, the other the software that the output feeds. With only
// one, input and output would make a loop (in JACK's graph, JACK runs the two ends of a loop in
// no fixed order). All of it runs on the main thread.
class RealMidiTest : public ::testing::Test {
 protected:
  // Starts the peers as clients of the names SetUp chose and waits until the program lists
  // the last port they make.
  void StartPeers() {
    keyboard_ = std::make_unique<PeerProcess>(keyboardClient_);
    ASSERT_TRUE(keyboard_->WaitReady(keyboardName_, 20s))
        << "the KESTRA peer (" KESTRA_PEER_PATH ") did not start as " << keyboardClient_;
    receiver_ = std::make_unique<PeerProcess>(receiverClient_);
    ASSERT_TRUE(receiver_->WaitReady(receiverName_, 20s))
        << "the KESTRA peer (" KESTRA_PEER_PATH ") did not start as " << receiverClient_;
    // A peer is ready once its ports are registered; the MIDI system may show them to other
    // clients a moment later (PipeWire does, and so does ALSA for the last port announced).
    ASSERT_TRUE(PumpUntil([&] {
      return Listed(KeyboardOutput(1)) && Listed(KeyboardOutput(2)) && Listed(ReceiverOutput(2)) &&
             Listed(KeyboardInput(1), false) && Listed(ReceiverInput(), false);
    })) << "the peers' ports were never all listed";
  }

  // Starts the peers again once the old ones have gone, under the names they had: a device
  // reopens by name.
  void RestartPeers() {
    const std::string name = keyboardName_;
    ASSERT_NO_FATAL_FAILURE(StartPeers());
    ASSERT_EQ(keyboardName_, name);
  }

  // Device names of the peers' ports, "<client>:<port>" on both systems: the peers' outputs
  // are our inputs and the other way round.
  std::string KeyboardOutput(int port) const { return keyboardName_ + ":out " + Number(port); }
  std::string KeyboardInput(int port) const { return keyboardName_ + ":in " + Number(port); }
  std::string ReceiverInput(int port = 1) const { return receiverName_ + ":in " + Number(port); }
  std::string ReceiverOutput(int port) const { return receiverName_ + ":out " + Number(port); }

  // Opens the pair the way the window does: from the keyboard to the receiver.
  void OpenPair(TMidiInput& input, TMidiOutput& output) {
    input.SetProductName(KeyboardOutput(1));
    output.SetProductName(ReceiverInput());
    input.OpenDevice();
    ASSERT_TRUE(input.IsOpen()) << input.ErrorText(input.Error());
    ASSERT_TRUE(output.OpenDevice()) << output.ErrorText(output.LastResult());
    input.StartInput();
    ASSERT_NO_FATAL_FAILURE(AwaitCarrying(input, output));
  }

  // Main thread. PipeWire makes a connection some time after it is asked for, and what goes
  // through it before is lost. Waits until a probe that the keyboard sends on `port` has
  // reached the started input, and one that the output sends has reached the receiver's
  // `port`: from then on, nothing sent through the pair is lost for want of a connection.
  void AwaitCarrying(TMidiInput& input, TMidiOutput& output, int port = 1) {
    ASSERT_NO_FATAL_FAILURE(AwaitInputCarrying(input, port));
    // Where the input routes directly to the output, the input's probe went there too, and
    // the receiver reads it on the way.
    ASSERT_NO_FATAL_FAILURE(AwaitOutputCarrying(output, port));
  }

  // Main thread. The input's half of AwaitCarrying: its handler does not see the probe.
  void AwaitInputCarrying(TMidiInput& input, int port = 1) {
    std::function<void(TMidiInput*)> handler = std::move(input.OnMidiInput);
    bool taken = false;
    input.OnMidiInput = [&taken](TMidiInput* sender) {
      while (sender->PendingCount() > 0) taken = sender->TakeEvent() != nullptr || taken;
    };
    for (int attempt = 0; attempt < 8 && !taken; ++attempt) {
      keyboard_->Command(SendCommand(port, {0xBF, 0x77, 0x01}));
      PumpUntil([&taken] { return taken; }, 2500ms);
    }
    input.OnMidiInput = std::move(handler);
    ASSERT_TRUE(taken) << "nothing came through " << input.ProductName();
  }

  // Main thread. The output's half of AwaitCarrying: the receiver has read the probe.
  void AwaitOutputCarrying(TMidiOutput& output, int port = 1) {
    const Bytes probe = {0xBF, 0x77, 0x02};
    bool delivered = false;
    for (int attempt = 0; attempt < 8 && !delivered; ++attempt) {
      output.SendShort(probe[0], probe[1], probe[2]);
      for (std::vector<Bytes> events; !delivered;) {
        events = receiver_->Receive(port, 1, 2500);
        if (events.empty()) break;
        delivered = std::find(events.begin(), events.end(), probe) != events.end();
      }
    }
    ASSERT_TRUE(delivered) << "nothing sent through " << output.ProductName() << " came";
  }

  // What a patchbay shows once OpenPair has opened the pair: our input's port is connected to
  // the keyboard's "out 1" and named after it, our output's to the receiver's "in 1".
  virtual void ExpectPatchbayShowsOurConnections() = 0;

  // How a long message goes out once the sysex test's buffers are back: a system's output
  // sends it the way its receivers take it. `done` counts the output's done reports.
  virtual void ExpectLongMessagesGoOut(TMidiOutput& output, const int& done) = 0;

  // Whether the lists leave out a killed peer's ports by the time an open input has noticed that
  // they went (JACK, where the same notice tells both), or only a moment later (ALSA, where the
  // announcement comes through another thread).
  virtual bool LossIsListedAsItIsNoticed() const { return true; }

  // Makes the connection to the peers go, the way `loss` says.
  virtual void Lose(Loss loss) {
    keyboard_->Stop(loss == Loss::Killed);
    receiver_->Stop(loss == Loss::Killed);
  }

  void PeerPortsAreListedTogetherAndOurOwnPortsNameTheDeviceTheyConnectTo();
  void ShortMessagesOfEveryKindArrivePackedAndInOrderWithoutSensingAndClock();
  void SysexArrivesCompleteThrough200ByteBuffersAndGoesBackOutByteForByte();
  void ABurstOf10000NoteOnsWithinOneSecondArrivesCompleteAndInOrder();
  void HeldNotesAndPedalsAreReleasedWhenTheOutputCloses(bool byDestructor);
  void ComponentsReportALostConnectionCloseCleanlyAndReopenByName(Loss loss);
  void PeersThatRestartAfterOurDevicesClosedAreReachedByTheDevicesOpenedAnew();
  void PeersThatComeAndGoChangeTheGenerationAndTheListsButOurOwnPortsDoNot();
  void AStartUpEnumeratesAtMostOnceAndAPeerThatComesOnceMore();
  void ADeviceOpenedByIndexIsTheOneListedThereThoughTheDevicesChangedSince();
  void TheDirectRouteSendsWhatTheMainThreadRouteSendsOnBothPairs();
  void WithACalibrationTheBlackKeysFollowItsCurveAndTheRestGoesAsWithout();
  void NotesPlayedThroughTheDirectRouteAreReleasedWhenTheOutputCloses();
  void ClosingARoutedOutputDuringABurstStopsTheRouteFirst();
  void ASysexLongerThanAPeriodGoesThroughTheDirectRouteWholeAndBeforeWhatFollows(std::size_t piece);
  void AKilledKeyboardIsGoneAndItsInputOpensAtTheFirstAttemptOnceListedAgain(
      std::chrono::milliseconds gap);

  // Main thread. The events that reach the receiver's input `port` up to and including
  // `marker`; the main thread pumps nothing meanwhile.
  std::vector<Bytes> ReceiveThrough(int port, const Bytes& marker) {
    std::vector<Bytes> events;
    for (;;) {
      // The peer hands over everything that has come, at least one event.
      std::vector<Bytes> next = receiver_->Receive(port, 1, 10000);
      if (next.empty()) return events;  // the marker never came
      for (Bytes& event : next) {
        events.push_back(std::move(event));
        if (events.back() == marker) return events;
      }
    }
  }

  // The client names the peers ask for; set by the system's SetUp before StartPeers.
  std::string keyboardClient_;
  std::string receiverClient_;
  std::unique_ptr<PeerProcess> keyboard_;
  std::unique_ptr<PeerProcess> receiver_;
  // The names the peers got.
  std::string keyboardName_;
  std::string receiverName_;

 private:
  static std::string Number(int port) { return std::to_string(port); }
};

inline void RealMidiTest::PeerPortsAreListedTogetherAndOurOwnPortsNameTheDeviceTheyConnectTo() {
  for (const bool inputs : {true, false}) {
    const std::vector<std::string> names = DeviceNames(inputs);
    const std::string first = inputs ? KeyboardOutput(1) : KeyboardInput(1);
    const std::string second = inputs ? KeyboardOutput(2) : KeyboardInput(2);
    const auto at = std::find(names.begin(), names.end(), first);
    ASSERT_NE(at, names.end()) << first;
    ASSERT_NE(at + 1, names.end());
    EXPECT_EQ(*(at + 1), second);
  }

  TMidiInput input(nullptr);
  TMidiOutput output(nullptr);
  ASSERT_NO_FATAL_FAILURE(OpenPair(input, output));
  ExpectPatchbayShowsOurConnections();

  // The program's own ports are no devices.
  for (const bool inputs : {true, false}) {
    for (const std::string& name : DeviceNames(inputs)) {
      EXPECT_NE(name.rfind("Morvane", 0), 0u) << name;
    }
  }
}

inline void RealMidiTest::ShortMessagesOfEveryKindArrivePackedAndInOrderWithoutSensingAndClock() {
  TMidiInput input(nullptr);
  TMidiOutput output(nullptr);
  Taken taken;
  Collect(input, taken, &output);
  ASSERT_NO_FATAL_FAILURE(OpenPair(input, output));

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
  // Running status: two Note Ons in one line.
  keyboard_->Command("send 1 90 40 41 42 43");
  expected.push_back({0x90, 0x40, 0x41});
  expected.push_back({0x90, 0x42, 0x43});

  const auto arrived = [&taken] {
    std::string statuses;
    for (const auto& event : taken.events) {
      statuses += ' ' + std::to_string(event->Status) + '/' + std::to_string(event->DataByte1);
    }
    return statuses;
  };
  ASSERT_TRUE(PumpUntil([&] { return taken.events.size() >= expected.size(); }))
      << taken.events.size() << " of " << expected.size()
      << " arrived (status/data 1):" << arrived();
  // The last one sent came last: nothing else is on its way.
  ASSERT_EQ(taken.events.size(), expected.size()) << arrived();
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

inline void RealMidiTest::SysexArrivesCompleteThrough200ByteBuffersAndGoesBackOutByteForByte() {
  TMidiInput input(nullptr);
  TMidiOutput output(nullptr);
  Taken taken;
  Collect(input, taken, &output);
  int done = 0;
  output.Onmidioutput = [&done](TMidiOutput*) { ++done; };
  input.SetSysexBufferSize(200);
  // JACK hands a message over in one period, so the buffers must hold all of it at once.
  input.SetSysexBufferCount(32);
  ASSERT_NO_FATAL_FAILURE(OpenPair(input, output));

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
    for (const Bytes& event : receiver_->Receive(1, pieces, 20000)) {
      echoed.insert(echoed.end(), event.begin(), event.end());
    }
    EXPECT_EQ(echoed, PeerSysex(length, seed));
  }

  done = 0;
  ExpectLongMessagesGoOut(output, done);
  EXPECT_EQ(output.InFlightCount(), 0u);
}

inline void RealMidiTest::ABurstOf10000NoteOnsWithinOneSecondArrivesCompleteAndInOrder() {
  constexpr std::size_t kNotes = 10000;
  TMidiInput input(nullptr);
  TMidiOutput output(nullptr);
  Taken taken;
  Collect(input, taken, &output);
  input.Capacity = 4000;
  ASSERT_NO_FATAL_FAILURE(OpenPair(input, output));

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

// The releases go out through the same queue as everything else, just before the close: they
// must reach the receiver, not die with the queue.
inline void RealMidiTest::HeldNotesAndPedalsAreReleasedWhenTheOutputCloses(bool byDestructor) {
  auto output = std::make_unique<TMidiOutput>(nullptr);
  output->SetProductName(ReceiverInput());
  ASSERT_TRUE(output->OpenDevice()) << output->ErrorText(output->LastResult());
  ASSERT_NO_FATAL_FAILURE(AwaitOutputCarrying(*output));
  output->SendShort(0x90, 0x3C, 0x64);  // held
  output->SendShort(0x92, 0x40, 0x50);  // held, channel 3
  output->SendShort(0x90, 0x3E, 0x64);
  output->SendShort(0x90, 0x3E, 0x00);  // released by a Note On of velocity 0
  output->SendShort(0xB0, 0x40, 0x7F);  // sustain pedal down on channel 1
  if (byDestructor) {
    output.reset();
  } else {
    output->CloseDevice();
  }
  const std::vector<Bytes> expected = {{0x90, 0x3C, 0x64}, {0x92, 0x40, 0x50}, {0x90, 0x3E, 0x64},
                                       {0x90, 0x3E, 0x00}, {0xB0, 0x40, 0x7F}, {0x80, 0x3C, 0x40},
                                       {0xB0, 0x40, 0x00}, {0x82, 0x40, 0x40}};
  EXPECT_EQ(receiver_->Receive(1, expected.size(), 10000), expected);
  // Nothing else follows: no blanket All Notes Off.
  EXPECT_TRUE(receiver_->Receive(1, 1, 300).empty());
}

inline void RealMidiTest::ComponentsReportALostConnectionCloseCleanlyAndReopenByName(Loss loss) {
  TMidiInput input(nullptr);
  TMidiOutput output(nullptr);
  Taken taken;
  Collect(input, taken);
  ASSERT_NO_FATAL_FAILURE(OpenPair(input, output));
  const int signal = platform::MidiDeviceSetChangeFd();
  ASSERT_GE(signal, 0);
  platform::MidiDeviceSetChangeTaken();

  ASSERT_NO_FATAL_FAILURE(Lose(loss));
  // The main thread, asleep on the device set signal, is woken to look.
  pollfd watched{signal, POLLIN, 0};
  EXPECT_EQ(poll(&watched, 1, 20000), 1) << "the loss woke nobody";
  // The output fails with an error code and its text once the MIDI system has told us.
  const std::string failure = SendUntilRefused(output);
  EXPECT_EQ(output.LastResult(), MMSYSERR_NODRIVER);
  EXPECT_EQ(failure, output.ErrorText(MMSYSERR_NODRIVER));
  EXPECT_THROW(input.StartInput(), EMidiInputError);
  EXPECT_EQ(input.Error(), MMSYSERR_NODRIVER);

  EXPECT_NO_THROW(input.CloseDevice());
  EXPECT_NO_THROW(output.CloseDevice());
  EXPECT_FALSE(input.IsOpen());
  EXPECT_FALSE(output.IsOpen());

  if (loss != Loss::Unsubscribed) {
    // Back under the same name once the MIDI system has let go of the old one.
    ASSERT_TRUE(PumpUntil([&] { return !Listed(KeyboardOutput(1)); }));
    ASSERT_NO_FATAL_FAILURE(RestartPeers());
    ASSERT_TRUE(PumpUntil([&] { return Listed(KeyboardOutput(1)); }));
  }
  // Opened again by name, the pair works as before.
  ASSERT_NO_FATAL_FAILURE(OpenPair(input, output));
  keyboard_->Command("send 1 90 3c 64");
  ASSERT_TRUE(PumpUntil([&] { return !taken.events.empty(); }));
  EXPECT_EQ(taken.events.back()->DataByte1, 0x3C);
  output.SendShort(0x80, 0x3C, 0x00);
  EXPECT_EQ(receiver_->Receive(1, 1, 10000), (std::vector<Bytes>{{0x80, 0x3C, 0x00}}));
}

// The keyboard and the music software quit after the program has closed their devices, and
// come back under the same names (software restarted, a keyboard plugged in again): the
// devices opened anew carry, both ways, each time.
inline void RealMidiTest::PeersThatRestartAfterOurDevicesClosedAreReachedByTheDevicesOpenedAnew() {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      TMidiInput input(nullptr);
      TMidiOutput output(nullptr);
      ASSERT_NO_FATAL_FAILURE(OpenPair(input, output));  // it carries both ways
    }
    if (round == 2) break;
    keyboard_->Stop(false);
    receiver_->Stop(false);
    ASSERT_TRUE(
        PumpUntil([&] { return !Listed(KeyboardOutput(1)) && !Listed(ReceiverInput(), false); }));
    ASSERT_NO_FATAL_FAILURE(RestartPeers());
  }
}

// A peer that starts or quits while the program runs changes the device-set generation and, from
// then on, the lists; the program's own ports and clients coming and going change nothing.
inline void RealMidiTest::PeersThatComeAndGoChangeTheGenerationAndTheListsButOurOwnPortsDoNot() {
  PumpFor(1s);  // the peers' last announcements are in
  const std::uint64_t quiet = platform::MidiDeviceSetGeneration();
  {
    TMidiInput input(nullptr);
    TMidiOutput output(nullptr);
    ASSERT_NO_FATAL_FAILURE(OpenPair(input, output));
    input.CloseDevice();
    output.CloseDevice();
  }
  PumpFor(1s);
  EXPECT_EQ(platform::MidiDeviceSetGeneration(), quiet) << "our own ports counted as a change";
  // Nor do they wake the main thread; another program's ports do.
  const int signal = platform::MidiDeviceSetChangeFd();
  ASSERT_GE(signal, 0);
  EXPECT_TRUE(platform::MidiDeviceSetChangesTold());
  platform::MidiDeviceSetChangeTaken();
  {
    TMidiInput input(nullptr);
    TMidiOutput output(nullptr);
    ASSERT_NO_FATAL_FAILURE(OpenPair(input, output));
  }
  pollfd watched{signal, POLLIN, 0};
  EXPECT_EQ(poll(&watched, 1, 1000), 0) << "our own ports woke the main thread";

  auto extra = std::make_unique<PeerProcess>(keyboardClient_ + "-new");
  std::string extraName;
  ASSERT_TRUE(extra->WaitReady(extraName, 20s)) << "the extra peer did not start";
  EXPECT_EQ(poll(&watched, 1, 20000), 1) << "a peer that started woke nobody";
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(PumpUntil([&] { return platform::MidiDeviceSetGeneration() != quiet; }))
      << "a peer that started went unnoticed";
  const auto noticed = std::chrono::steady_clock::now() - started;
  RecordProperty(
      "peer_noticed_us",
      static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(noticed).count()));
  const std::string extraOutput = extraName + ":out 1";
  const std::string extraInput = extraName + ":in 1";
  ASSERT_TRUE(PumpUntil([&] { return Listed(extraOutput) && Listed(extraInput, false); }));
  PumpFor(1s);
  const std::uint64_t withExtra = platform::MidiDeviceSetGeneration();

  extra->Stop(false);
  ASSERT_TRUE(PumpUntil([&] { return platform::MidiDeviceSetGeneration() != withExtra; }))
      << "a peer that quit went unnoticed";
  ASSERT_TRUE(PumpUntil([&] { return !Listed(extraOutput) && !Listed(extraInput, false); }))
      << "the peer that quit is still listed";
  EXPECT_TRUE(Listed(KeyboardOutput(1)));
}

// What the window does at start-up: the count and then each device's capabilities, on each of
// its four lists, then the pairs opened by name, which looks the names up the same way. While
// the devices stay, all of it takes no more than one enumeration; once a peer has come, the
// next call enumerates, once, and lists it.
inline void RealMidiTest::AStartUpEnumeratesAtMostOnceAndAPeerThatComesOnceMore() {
  const auto startUp = [this] {
    for (const bool inputs : {true, false, true, false}) DeviceNames(inputs);
    TMidiInput input(nullptr);
    TMidiOutput output(nullptr);
    ASSERT_NO_FATAL_FAILURE(OpenPair(input, output));
  };
  PumpFor(1s);  // the peers' last announcements are in
  std::uint64_t before = platform::testing::DeviceEnumerations();
  ASSERT_NO_FATAL_FAILURE(startUp());
  EXPECT_LE(platform::testing::DeviceEnumerations() - before, 1u);

  const std::uint64_t quiet = platform::MidiDeviceSetGeneration();
  PeerProcess extra(keyboardClient_ + "-new");
  std::string extraName;
  ASSERT_TRUE(extra.WaitReady(extraName, 20s)) << "the extra peer did not start";
  ASSERT_TRUE(PumpUntil([&] { return platform::MidiDeviceSetGeneration() != quiet; }));
  PumpFor(1s);  // all its ports are announced
  before = platform::testing::DeviceEnumerations();
  ASSERT_NO_FATAL_FAILURE(startUp());
  EXPECT_EQ(platform::testing::DeviceEnumerations() - before, 1u);
  EXPECT_TRUE(Listed(extraName + ":out 1"));
  EXPECT_TRUE(Listed(extraName + ":in 1", false));
}

// Counts the short messages that an input opened on the driver itself hands on. Any thread.
struct CountingSink final : platform::InputSink {
  void ShortMessage(DWORD) noexcept override { shortMessages.fetch_add(1); }
  void SysexBytes(const BYTE*, std::size_t) noexcept override {}
  void Lost(std::size_t) noexcept override {}
  void DeliverPending() noexcept override {}
  std::atomic<int> shortMessages{0};
};

// A device ID is an index into the lists the caller last saw: when devices listed before it
// have gone since, opening that index still opens the device listed there, not the one that
// a new enumeration would put there.
inline void RealMidiTest::ADeviceOpenedByIndexIsTheOneListedThereThoughTheDevicesChangedSince() {
  platform::MidiDriver& driver = platform::CurrentMidiDriver();
  const std::vector<std::string> names = driver.InputNames();
  const auto at = std::find(names.begin(), names.end(), ReceiverOutput(2));
  ASSERT_NE(at, names.end());
  ASSERT_NE(std::find(names.begin(), at, KeyboardOutput(1)), at) << "listed after the receiver";
  const auto index = static_cast<unsigned>(at - names.begin());
  const std::uint64_t listed = platform::MidiDeviceSetGeneration();
  keyboard_->Stop(false);
  ASSERT_TRUE(PumpUntil([&] { return platform::MidiDeviceSetGeneration() != listed; }));
  PumpFor(500ms);  // the keyboard's ports are all gone

  CountingSink sink;
  std::unique_ptr<platform::DriverInput> input;
  ASSERT_EQ(driver.OpenInput(index, sink, input), MMSYSERR_NOERROR);
  ASSERT_EQ(input->Start(), MMSYSERR_NOERROR);
  // PipeWire makes the connection some time after it is asked for: what the peer sends before
  // is lost, so it sends until something comes.
  bool arrived = false;
  for (int attempt = 0; attempt < 8 && !arrived; ++attempt) {
    receiver_->Command("send 2 90 3c 64");
    arrived = PumpUntil([&] { return sink.shortMessages.load() > 0; }, 2500ms);
  }
  EXPECT_TRUE(arrived) << "the device opened at " << index << " is not " << ReceiverOutput(2);
}

// One pair set up as the window sets up its own (a ring of 500 events, ten system exclusive
// buffers of 200 bytes), routed the way the window routes: directly where the MIDI system
// can, else on the main thread, with the window's rules. Main thread.
struct RoutedPair {
  TMidiInput input{nullptr};
  TMidiOutput output{nullptr};
  TRouteFilter filter;
  Taken taken;
  int tweak = kDefaultTweak;

  RoutedPair() {
    input.Capacity = 500;
    input.SetSysexBufferSize(200);
    input.SetSysexBufferCount(10);
    // What the window's handler does with each event: log it (here: keep it) and, unless the
    // direct route has sent it already, correct it (by the tweak or the filter's calibration)
    // and send it.
    input.OnMidiInput = [this](TMidiInput* sender) {
      const bool sentDirectly = sender->RoutesTo(output);
      while (sender->PendingCount() > 0) {
        std::unique_ptr<TMyMidiEvent> event = sender->TakeEvent();
        if (!event) continue;
        // A closed output refuses (the window reports that); the test only looks at what
        // arrives.
        if (!sentDirectly && output.IsOpen()) {
          const std::uint8_t velocity = event->DataByte2;
          if (const auto corrected = CorrectedVelocity(event->Status, event->DataByte1, velocity,
                                                       tweak, filter.Calibration())) {
            event->DataByte2 = *corrected;
          }
          output.SendEvent(*event);
          event->DataByte2 = velocity;  // kept as it arrived
        }
        taken.events.push_back(std::move(event));
      }
    };
    input.OnOverflow = [this](TMidiInput*) { ++taken.overflows; };
  }
  void SetTweak(int value) {
    tweak = value;
    filter.SetTweak(value);
  }
};

// The events as a receiver reads them: a system exclusive message that came in pieces (a
// piece after the first begins with a data byte) joined into one.
inline std::vector<Bytes> JoinSysexPieces(const std::vector<Bytes>& events) {
  std::vector<Bytes> joined;
  for (const Bytes& event : events) {
    if (!event.empty() && event.front() < 0x80 && !joined.empty() &&
        joined.back().front() == 0xF0 && joined.back().back() != 0xF7) {
      joined.back().insert(joined.back().end(), event.begin(), event.end());
    } else {
      joined.push_back(event);
    }
  }
  return joined;
}

// Every status kind, the black keys at the edges of the keyboard and of the velocity window,
// and system exclusive data, with what the receiver gets at tweaks 0, 16 and 32 (empty:
// dropped; a sysex message is named by its length and sent by the peer's "sysex" command).
struct RouteCase {
  Bytes played;
  Bytes atTweak0, atTweak16, atTweak32;
};

inline const std::vector<RouteCase>& RouteCases() {
  static const std::vector<RouteCase> cases = {
      {{0x90, 61, 100}, {0x90, 61, 100}, {0x90, 61, 84}, {0x90, 61, 68}},
      {{0x90, 22, 17}, {0x90, 22, 17}, {0x90, 22, 1}, {0x90, 22, 1}},
      {{0x90, 106, 111}, {0x90, 106, 111}, {0x90, 106, 95}, {0x90, 106, 79}},
      {{0x90, 61, 16}, {0x90, 61, 16}, {0x90, 61, 16}, {0x90, 61, 16}},
      {{0x90, 61, 112}, {0x90, 61, 112}, {0x90, 61, 112}, {0x90, 61, 112}},
      {{0x90, 60, 100}, {0x90, 60, 100}, {0x90, 60, 100}, {0x90, 60, 100}},
      {{0x90, 21, 100}, {0x90, 21, 100}, {0x90, 21, 100}, {0x90, 21, 100}},
      {{0x90, 108, 100}, {0x90, 108, 100}, {0x90, 108, 100}, {0x90, 108, 100}},
      {{0x91, 61, 100}, {0x91, 61, 100}, {0x91, 61, 100}, {0x91, 61, 100}},
      {{0x90, 61, 0}, {0x90, 61, 0}, {0x90, 61, 0}, {0x90, 61, 0}},
      {{0x80, 61, 64}, {0x80, 61, 64}, {0x80, 61, 64}, {0x80, 61, 64}},
      {{0xA0, 61, 100}, {0xA0, 61, 100}, {0xA0, 61, 100}, {0xA0, 61, 100}},
      {{0xB0, 7, 100}, {0xB0, 7, 100}, {0xB0, 7, 100}, {0xB0, 7, 100}},
      {{0xC0, 5}, {0xC0, 5}, {0xC0, 5}, {0xC0, 5}},
      {{0xF8}, {}, {}, {}},
      {{0xD0, 32}, {0xD0, 32}, {0xD0, 32}, {0xD0, 32}},
      {{0xE0, 0, 64}, {0xE0, 0, 64}, {0xE0, 0, 64}, {0xE0, 0, 64}},
      {{0xF0, 5}, {0xF0, 5}, {0xF0, 5}, {0xF0, 5}},
      {{0xF1, 0x23}, {0xF1, 0x23}, {0xF1, 0x23}, {0xF1, 0x23}},
      {{0xFE}, {}, {}, {}},
      {{0xF2, 0x10, 0x20}, {0xF2, 0x10, 0x20}, {0xF2, 0x10, 0x20}, {0xF2, 0x10, 0x20}},
      {{0xF3, 5}, {0xF3, 5}, {0xF3, 5}, {0xF3, 5}},
      {{0xF6}, {0xF6}, {0xF6}, {0xF6}},
      {{0xF0, 0x01, 0x2C}, {0xF0, 0x01, 0x2C}, {0xF0, 0x01, 0x2C}, {0xF0, 0x01, 0x2C}},
      {{0xFA}, {0xFA}, {0xFA}, {0xFA}},
      {{0xFB}, {0xFB}, {0xFB}, {0xFB}},
      {{0xFC}, {0xFC}, {0xFC}, {0xFC}},
      {{0xFF}, {0xFF}, {0xFF}, {0xFF}},
  };
  return cases;
}

// A case whose first byte is F0 stands for a sysex message of (second byte << 8 | third
// byte) bytes, or of the second byte's count when it has two bytes.
inline std::size_t SysexLength(const Bytes& message) {
  return message.size() == 2 ? message[1] : std::size_t{message[1]} << 8 | message[2];
}

inline void RealMidiTest::TheDirectRouteSendsWhatTheMainThreadRouteSendsOnBothPairs() {
  const Bytes marker = {0xCF, 0x7F};
  std::vector<Bytes> releases[2][2];  // by route (main thread, direct) and pair
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "direct route" : "main thread's route");
    for (const int port : {1, 2}) {
      SCOPED_TRACE("pair " + std::to_string(port));
      RoutedPair pair;
      pair.input.SetProductName(KeyboardOutput(port));
      pair.output.SetProductName(ReceiverInput(port));
      pair.input.OpenDevice();
      ASSERT_TRUE(pair.input.IsOpen()) << pair.input.ErrorText(pair.input.Error());
      ASSERT_TRUE(pair.output.OpenDevice()) << pair.output.ErrorText(pair.output.LastResult());
      if (direct) {
        ASSERT_TRUE(pair.input.RouteTo(pair.output, pair.filter))
            << "the MIDI system did not route directly: "
            << pair.input.ErrorText(pair.input.Error());
      }
      pair.input.StartInput();
      ASSERT_NO_FATAL_FAILURE(AwaitCarrying(pair.input, pair.output, port));
      unsigned seed = 40;
      for (const int tweak : {0, 16, 32}) {
        SCOPED_TRACE("tweak " + std::to_string(tweak));
        pair.SetTweak(tweak);
        pair.taken.events.clear();
        std::vector<Bytes> expected;
        for (const RouteCase& c : RouteCases()) {
          if (c.played.front() == 0xF0) {
            const std::size_t length = SysexLength(c.played);
            keyboard_->Command("sysex " + std::to_string(port) + " " + std::to_string(length) +
                               " " + std::to_string(++seed));
            expected.push_back(PeerSysex(length, seed));
            continue;
          }
          keyboard_->Command(SendCommand(port, c.played));
          const Bytes& sent = tweak == 0 ? c.atTweak0 : tweak == 16 ? c.atTweak16 : c.atTweak32;
          if (!sent.empty()) expected.push_back(sent);
        }
        keyboard_->Command(SendCommand(port, marker));
        expected.push_back(marker);
        const auto takenMarker = [&pair, &marker] {
          return !pair.taken.events.empty() && pair.taken.events.back()->Status == marker[0];
        };
        std::vector<Bytes> received;
        if (direct) {
          // Sent on the MIDI system's thread: the main thread takes nothing meanwhile.
          received = ReceiveThrough(port, marker);
          ASSERT_TRUE(PumpUntil(takenMarker)) << "the window's side did not see it all";
        } else {
          ASSERT_TRUE(PumpUntil(takenMarker));
          received = ReceiveThrough(port, marker);
        }
        EXPECT_EQ(JoinSysexPieces(received), expected);
        EXPECT_EQ(pair.taken.overflows, 0);
        // The window's side sees every message as it arrived, whichever way it was routed.
        std::size_t shortMessages = 0;
        for (const auto& event : pair.taken.events) shortMessages += event->SysexData ? 0 : 1;
        // All but the two sysex messages, clock and sensing, and the marker.
        EXPECT_EQ(shortMessages, RouteCases().size() - 4 + 1);
      }
      // Closing releases what is still held, the same either way.
      EXPECT_NO_THROW(pair.output.CloseDevice());
      EXPECT_NO_THROW(pair.input.CloseDevice());
      releases[direct][port - 1] = receiver_->Receive(port, 1000, 300);
    }
  }
  for (const int port : {1, 2}) {
    EXPECT_FALSE(releases[false][port - 1].empty());
    EXPECT_EQ(releases[true][port - 1], releases[false][port - 1]) << "pair " << port;
  }
}

// A calibration as the window applies one: the black keys through a curve that takes a third
// off (never below 1), white key 64 trimmed up by 5, every other white key as played.
inline std::shared_ptr<const TCalibrationTable> TestCalibration() {
  auto table = std::make_shared<TCalibrationTable>();
  for (int velocity = 1; velocity <= 127; ++velocity) {
    for (int note = kLowestCalibratedNote; note <= kHighestCalibratedNote; ++note) {
      if (IsBlackKey(note)) table->Set(note, velocity, velocity * 2 / 3);
    }
    table->Set(64, velocity, velocity + 5);
  }
  return table;
}

// With a calibration on, on either route and pair: channel 1's Note Ons of notes 22 to 106 go
// out at the table's velocity, over the whole velocity range; every other message goes out
// exactly as it does without one (RouteCases at any tweak: what they leave unchanged).
inline void RealMidiTest::WithACalibrationTheBlackKeysFollowItsCurveAndTheRestGoesAsWithout() {
  const auto table = TestCalibration();
  const Bytes marker = {0xCF, 0x7F};
  // The cases, and every velocity class on the keys at the edges, the trimmed key and those
  // just outside the window.
  std::vector<RouteCase> cases = RouteCases();
  for (const std::uint8_t note : {21, 22, 60, 61, 64, 106, 108}) {
    for (const std::uint8_t velocity : {1, 16, 17, 64, 111, 112, 127}) {
      const Bytes played = {0x90, note, velocity};
      const Bytes byTheTweak = {
          0x90, note, IsSoftened(0x90, note, velocity) ? SoftenedVelocity(velocity, 16) : velocity};
      cases.push_back({played, played, byTheTweak, played});
    }
  }
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "direct route" : "main thread's route");
    for (const int port : {1, 2}) {
      SCOPED_TRACE("pair " + std::to_string(port));
      RoutedPair pair;
      pair.SetTweak(16);
      pair.filter.SetCalibration(table);
      pair.input.SetProductName(KeyboardOutput(port));
      pair.output.SetProductName(ReceiverInput(port));
      pair.input.OpenDevice();
      ASSERT_TRUE(pair.input.IsOpen()) << pair.input.ErrorText(pair.input.Error());
      ASSERT_TRUE(pair.output.OpenDevice()) << pair.output.ErrorText(pair.output.LastResult());
      if (direct) {
        ASSERT_TRUE(pair.input.RouteTo(pair.output, pair.filter))
            << "the MIDI system did not route directly: "
            << pair.input.ErrorText(pair.input.Error());
      }
      pair.input.StartInput();
      ASSERT_NO_FATAL_FAILURE(AwaitCarrying(pair.input, pair.output, port));
      std::vector<Bytes> expected;
      unsigned seed = 70;
      int calibrated = 0;
      for (const RouteCase& c : cases) {
        if (c.played.front() == 0xF0) {
          const std::size_t length = SysexLength(c.played);
          keyboard_->Command("sysex " + std::to_string(port) + " " + std::to_string(length) + " " +
                             std::to_string(++seed));
          expected.push_back(PeerSysex(length, seed));
          continue;
        }
        keyboard_->Command(SendCommand(port, c.played));
        if (c.played.size() == 3 && IsCalibrated(c.played[0], c.played[1], c.played[2])) {
          expected.push_back({c.played[0], c.played[1], table->Sent(c.played[1], c.played[2])});
          ++calibrated;
        } else if (!c.atTweak0.empty()) {
          // Left alone by the fixed correction at any tweak: the same bytes with a calibration.
          EXPECT_EQ(c.atTweak16, c.atTweak0);
          expected.push_back(c.atTweak16);
        }
      }
      EXPECT_GT(calibrated, 30);
      keyboard_->Command(SendCommand(port, marker));
      expected.push_back(marker);
      const auto takenMarker = [&pair, &marker] {
        return !pair.taken.events.empty() && pair.taken.events.back()->Status == marker[0];
      };
      std::vector<Bytes> received;
      if (direct) {
        received = ReceiveThrough(port, marker);
        ASSERT_TRUE(PumpUntil(takenMarker));
      } else {
        ASSERT_TRUE(PumpUntil(takenMarker));
        received = ReceiveThrough(port, marker);
      }
      EXPECT_EQ(JoinSysexPieces(received), expected);
      EXPECT_EQ(pair.taken.overflows, 0);
      EXPECT_NO_THROW(pair.output.CloseDevice());
      EXPECT_NO_THROW(pair.input.CloseDevice());
      receiver_->Receive(port, 1000, 300);  // the releases at the close
    }
  }
}

// The route keeps the output's held-note table on its own thread: what it played is released
// when the output closes, also while the route still runs; the close ends the route first.
inline void RealMidiTest::NotesPlayedThroughTheDirectRouteAreReleasedWhenTheOutputCloses() {
  RoutedPair pair;
  ASSERT_NO_FATAL_FAILURE(OpenPair(pair.input, pair.output));
  pair.input.CloseDevice();
  pair.input.OpenDevice();
  ASSERT_TRUE(pair.input.RouteTo(pair.output, pair.filter))
      << pair.input.ErrorText(pair.input.Error());
  pair.input.StartInput();
  ASSERT_NO_FATAL_FAILURE(AwaitCarrying(pair.input, pair.output));
  const std::vector<Bytes> played = {
      {0x90, 61, 100}, {0x90, 60, 100}, {0x90, 62, 90}, {0x90, 62, 0}, {0xB0, 64, 127}};
  for (const Bytes& message : played) keyboard_->Command(SendCommand(1, message));
  const std::vector<Bytes> routed = {
      {0x90, 61, 84}, {0x90, 60, 100}, {0x90, 62, 90}, {0x90, 62, 0}, {0xB0, 64, 127}};
  ASSERT_EQ(receiver_->Receive(1, routed.size(), 10000), routed);
  // The route's thread notes a message as held just after sending it: the receiver may be first.
  EXPECT_TRUE(PumpUntil([&] {
    return pair.output.HeldNotes().IsHeld(0, 61) && pair.output.HeldNotes().IsSustained(0);
  }));

  ASSERT_TRUE(pair.output.CloseDevice());
  EXPECT_FALSE(pair.input.RoutesTo(pair.output));
  const std::vector<Bytes> releases = {{0x80, 60, 64}, {0x80, 61, 64}, {0xB0, 64, 0}};
  EXPECT_EQ(receiver_->Receive(1, releases.size(), 10000), releases);
  // The input goes on: what it takes now is no longer sent anywhere.
  keyboard_->Command(SendCommand(1, {0x90, 63, 100}));
  ASSERT_TRUE(PumpUntil(
      [&] { return !pair.taken.events.empty() && pair.taken.events.back()->DataByte1 == 63; }));
  EXPECT_TRUE(receiver_->Receive(1, 1, 300).empty());
}

// While a burst streams through the route, the output closes: the route stops before the
// output goes, so the receiver sees the burst in order up to some note and then only the
// releases of the notes still held, and nothing crashes.
inline void RealMidiTest::ClosingARoutedOutputDuringABurstStopsTheRouteFirst() {
  RoutedPair pair;
  pair.input.Capacity = 4000;
  pair.input.SetProductName(KeyboardOutput(1));
  pair.output.SetProductName(ReceiverInput());
  pair.input.OpenDevice();
  ASSERT_TRUE(pair.output.OpenDevice());
  ASSERT_TRUE(pair.input.RouteTo(pair.output, pair.filter))
      << pair.input.ErrorText(pair.input.Error());
  pair.input.StartInput();
  ASSERT_NO_FATAL_FAILURE(AwaitCarrying(pair.input, pair.output));
  keyboard_->Command("burst 1 5000 500");
  ASSERT_TRUE(PumpUntil([&] { return pair.taken.events.size() >= 500; }));
  ASSERT_TRUE(pair.output.CloseDevice());
  ASSERT_TRUE(PumpUntil([&] { return pair.taken.events.size() >= 5000; }, 30s));

  const std::vector<Bytes> received = receiver_->Receive(1, 100000, 2000);
  std::size_t notes = 0;
  while (notes < received.size() && received[notes][0] == 0x90) ++notes;
  ASSERT_GE(notes, 500u);
  ASSERT_LT(notes, 5000u) << "the close came after the burst";
  THeldNotes held;
  for (std::size_t n = 0; n < notes; ++n) {
    const Bytes note = {0x90, static_cast<std::uint8_t>((n >> 7) & 0x7F),
                        static_cast<std::uint8_t>(n & 0x7F)};
    // The burst's notes 0x90 n>>7 n&7F are Note Ons on channel 1: black keys in the window
    // are softened on their way.
    Bytes routed = note;
    if (IsSoftened(note[0], note[1], note[2])) routed[2] = SoftenedVelocity(note[2], 16);
    ASSERT_EQ(received[n], routed) << "note " << n;
    held.Track(routed[0], routed[1], routed[2]);
  }
  std::vector<Bytes> releases;
  for (std::uint8_t note = 0; note < THeldNotes::kNotes; ++note) {
    if (held.IsHeld(0, note)) releases.push_back({0x80, note, 64});
  }
  EXPECT_EQ(std::vector<Bytes>(received.begin() + static_cast<long>(notes), received.end()),
            releases);
}

// 65,536 bytes of system exclusive data, more than a JACK period's buffer holds, arrive as
// events of `piece` bytes (0: as one event, as far as the sender's buffer allows) through the
// direct route: they reach the receiver byte for byte, in pieces as large as the output's
// buffer allows rather than the input's events, and a Note On played right after the message
// comes after it. Nothing is reported lost.
inline void RealMidiTest::ASysexLongerThanAPeriodGoesThroughTheDirectRouteWholeAndBeforeWhatFollows(
    std::size_t piece) {
  constexpr std::size_t kLength = 65536;
  RoutedPair pair;
  // The window's side gets it too, in its 200-byte buffers: the driver holds what waits.
  ASSERT_NO_FATAL_FAILURE(OpenPair(pair.input, pair.output));
  pair.input.CloseDevice();
  pair.input.OpenDevice();
  ASSERT_TRUE(pair.input.RouteTo(pair.output, pair.filter))
      << pair.input.ErrorText(pair.input.Error());
  pair.input.StartInput();
  ASSERT_NO_FATAL_FAILURE(AwaitCarrying(pair.input, pair.output));

  for (unsigned seed : {11u, 12u}) {  // twice: the route is ready for the next one
    SCOPED_TRACE("seed " + std::to_string(seed));
    keyboard_->Command("sysexsplit 1 " + std::to_string(kLength) + " " + std::to_string(seed) +
                       " " + std::to_string(piece));
    keyboard_->Command("send 1 90 3d 64");
    const Bytes note = {0x90, 0x3D, 0x54};  // softened by the default tweak
    const std::vector<Bytes> received = ReceiveThrough(1, note);
    const std::vector<Bytes> joined = JoinSysexPieces(received);
    std::string sizes;
    for (std::size_t i = 0; i < received.size() && i < 12; ++i) {
      sizes += " " + std::to_string(received[i].size());
      if (received[i].size() < 8) {
        for (const std::uint8_t byte : received[i]) sizes += ":" + std::to_string(byte);
      }
    }
    ASSERT_EQ(joined.size(), 2u) << received.size() << " events came, of bytes" << sizes;
    EXPECT_EQ(joined[0], PeerSysex(kLength, seed));
    EXPECT_EQ(joined[1], note);
    // Not in the input's events of 256 bytes: each piece fills what the period left.
    EXPECT_LE(received.size() - 1, 8u);
    EXPECT_EQ(pair.filter.TakeFailure(), MMSYSERR_NOERROR);
    EXPECT_EQ(pair.filter.TakeDroppedBytes(), 0u);
    ASSERT_TRUE(PumpUntil(
        [&] { return !pair.taken.events.empty() && pair.taken.events.back()->DataByte1 == 0x3D; }));
    pair.taken.events.clear();
  }
}

// The keyboard's client is killed outright and started again under the same name after
// a gap, three times over (a race shows in some runs only). Watching as the window does (the
// device-set generation, then the lists), the program sees its input gone and its device no
// longer listed, and once the device is listed again the first attempt to open it succeeds
// and carries.
inline void RealMidiTest::AKilledKeyboardIsGoneAndItsInputOpensAtTheFirstAttemptOnceListedAgain(
    std::chrono::milliseconds gap) {
  TMidiInput input(nullptr);
  TMidiOutput output(nullptr);
  Taken taken;
  Collect(input, taken);
  ASSERT_NO_FATAL_FAILURE(OpenPair(input, output));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    keyboard_->Stop(true);
    ASSERT_TRUE(PumpUntil([&] { return !input.Connected(); })) << "the kill went unnoticed";
    // Told that its ports have gone, the program lists them no more, though jackd2 still does
    // for a while: a window that opens what is listed would fail now and give up. On ALSA the
    // input can hear of its loss a moment before the announcement reaches the device watch's
    // thread, so there the lists are waited for.
    const auto unlisted = [&] { return !Listed(KeyboardOutput(1)) && !Listed(KeyboardOutput(2)); };
    if (LossIsListedAsItIsNoticed()) {
      EXPECT_TRUE(unlisted()) << "the killed keyboard is still listed";
    } else {
      EXPECT_TRUE(PumpUntil(unlisted)) << "the killed keyboard stayed listed";
    }
    EXPECT_NO_THROW(input.CloseDevice());
    // The window's watch: at each change of the device set, the lists.
    std::uint64_t seen = platform::MidiDeviceSetGeneration();
    const auto changed = [&seen] {
      const std::uint64_t now = platform::MidiDeviceSetGeneration();
      if (now == seen) return false;
      seen = now;
      return true;
    };
    PumpFor(gap);
    keyboard_ = std::make_unique<PeerProcess>(keyboardClient_);
    // One attempt once the device is listed.
    bool attempted = false;
    ASSERT_TRUE(PumpUntil([&] {
      if (!changed() || !Listed(KeyboardOutput(1))) return false;
      input.SetProductName(KeyboardOutput(1));
      input.OpenDevice();
      attempted = true;
      return true;
    })) << "the keyboard never came back";
    ASSERT_TRUE(attempted);
    ASSERT_TRUE(input.IsOpen()) << "the first attempt failed: " << input.ErrorText(input.Error());
    std::string name;
    ASSERT_TRUE(keyboard_->WaitReady(name, 20s));
    ASSERT_EQ(name, keyboardName_);
    input.StartInput();
    ASSERT_NO_FATAL_FAILURE(AwaitInputCarrying(input));
    PumpFor(500ms);  // a late word of the old client's end must not take the new one
    EXPECT_TRUE(input.Connected());
  }
}

}  // namespace realmidi
