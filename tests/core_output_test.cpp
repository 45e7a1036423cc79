// The output component against the virtual driver: selection, open/close, short and long
// messages, completion notices, the release of every long-message buffer on every path, and
// the release of notes and sustain pedals still held when the device closes.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "faulty_midi_driver.h"
#include "midi/MidiOut.h"
#include "platform/midiservice/virtual/VirtualMidi.h"

namespace {

using faults::MidiOp;
using platform::VirtualSentMessage;
using platform::testing::LiveGlobalBlocks;

// Upper bound for each wait on the virtual driver or the notification pump; the waits return as
// soon as their condition holds.
constexpr auto kWait = std::chrono::milliseconds(10000);

// A virtual driver with one input and two outputs, wrapped in the fault injector and installed as
// the platform driver, so a test can make the next call of a given kind, or the n-th shared block
// allocation, fail.
class Output : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = std::make_shared<platform::VirtualMidiDriver>(
        std::vector<std::string>{"In A"}, std::vector<std::string>{"Out A", "Out B"});
    faults_ = std::make_shared<faults::FaultyMidiDriver>(driver_);
    platform::SetMidiDriver(faults_);
    // Counted after setup, so TearDown compares against the blocks that existed before any
    // component of the test.
    blocksBefore_ = LiveGlobalBlocks();
  }
  void TearDown() override {
    // -1 turns the allocation failure off, so the final pump and the leak count run without
    // injected faults.
    platform::testing::FailGlobalAllocAfter(-1);
    faults_->ClearFailures();
    platform::PumpNotifications();  // whatever is still queued must reach nothing destroyed
    EXPECT_EQ(LiveGlobalBlocks(), blocksBefore_) << "shared blocks leaked";
  }
  // Selects by name, then opens; a failed open is reported with the text of LastResult, but the
  // output is still returned so the test can go on.
  std::unique_ptr<TMidiOutput> Opened(const std::string& name = "Out A") {
    auto output = std::make_unique<TMidiOutput>(nullptr);
    output->SetProductName(name);
    EXPECT_TRUE(output->OpenDevice()) << output->ErrorText(output->LastResult());
    return output;
  }
  // The event is kept in events_, so the returned reference stays valid until the fixture is
  // destroyed.
  const TMyMidiEvent& Sysex(const std::vector<BYTE>& bytes) {
    auto& event = events_.emplace_back(std::make_unique<TMyMidiEvent>());
    event->Status = 0xF0;
    event->SysexSize = static_cast<std::uint16_t>(bytes.size());
    event->SysexData = std::make_unique<std::uint8_t[]>(bytes.size());
    std::memcpy(event->SysexData.get(), bytes.data(), bytes.size());
    return *event;
  }
  // Returns what() of a caught Error, or "(no error)" when the action throws nothing, so
  // expectations compare message text; exceptions of other types pass through.
  template <typename Error, typename Action>
  static std::string ErrorOf(Action action) {
    try {
      action();
    } catch (const Error& error) {
      return error.what();
    }
    return "(no error)";
  }

  std::shared_ptr<platform::VirtualMidiDriver> driver_;
  std::shared_ptr<faults::FaultyMidiDriver> faults_;
  std::size_t blocksBefore_ = 0;
  std::vector<std::unique_ptr<TMyMidiEvent>> events_;
};

// Device 0 is selected, yet the name is empty and no shared block exists: construction neither
// reads capabilities nor allocates.
TEST_F(Output, NewComponentIsClosedAndQueriesNoDevice) {
  TMidiOutput output(nullptr);
  EXPECT_EQ(output.State(), TMidiOutputState::Closed);
  EXPECT_EQ(output.DeviceID(), 0);
  EXPECT_EQ(output.ProductName(), "");
  EXPECT_EQ(output.DeviceCount(), 2);
  EXPECT_NE(output.NotifyWindow(), nullptr);
  EXPECT_EQ(LiveGlobalBlocks(), blocksBefore_);
}

TEST_F(Output, InADesignerItHasNoNotificationWindow) {
  platform::TComponent designer(nullptr);
  designer.SetComponentState(platform::csDesigning);
  TMidiOutput output(&designer);
  EXPECT_EQ(output.NotifyWindow(), nullptr);
}

// With two outputs the valid IDs are -1 (the mapper), 0 and 1; 2 and -2 are refused and leave the
// selection as it was.
TEST_F(Output, DeviceIdAcceptsTheMapperAndTheDevicesOnly) {
  TMidiOutput output(nullptr);
  output.SetDeviceID(-1);
  EXPECT_EQ(output.ProductName(), "MIDI Mapper");
  EXPECT_EQ(output.Technology(), MOD_MAPPER);
  output.SetDeviceID(1);
  EXPECT_EQ(output.ProductName(), "Out B");
  EXPECT_EQ(output.Technology(), MOD_MIDIPORT);
  for (const std::int32_t bad : {2, -2}) {
    EXPECT_EQ(ErrorOf<EmidioutputError>([&] { output.SetDeviceID(bad); }), "Invalid device ID");
    EXPECT_EQ(output.DeviceID(), 1);
    EXPECT_EQ(output.ProductName(), "Out B");
  }
  // A failed capability query keeps the new index 0 but leaves the old name "Out B".
  faults_->FailNext(MidiOp::Caps, MMSYSERR_NODRIVER);
  EXPECT_EQ(ErrorOf<EmidioutputError>([&] { output.SetDeviceID(0); }),
            output.ErrorText(MMSYSERR_NODRIVER));
  EXPECT_EQ(output.LastResult(), MMSYSERR_NODRIVER);
  EXPECT_EQ(output.DeviceID(), 0);
  EXPECT_EQ(output.ProductName(), "Out B");
}

// The search starts at -1, so the mapper's name resolves to -1; the match is case-sensitive, and
// "out a" is refused with the not-installed text.
TEST_F(Output, ProductNameSearchesFromTheMapperForTheExactName) {
  TMidiOutput output(nullptr);
  output.SetProductName("MIDI Mapper");
  EXPECT_EQ(output.DeviceID(), -1);
  output.SetProductName("Out B");
  EXPECT_EQ(output.DeviceID(), 1);
  EXPECT_EQ(ErrorOf<EmidioutputError>([&] { output.SetProductName("out a"); }),
            "MIDI output Device out a not installed");
  EXPECT_EQ(output.DeviceID(), 1);
  // While the component is loading, a name is accepted without moving DeviceID.
  output.SetComponentState(platform::csLoading);
  output.SetProductName("Out A");
  EXPECT_EQ(output.DeviceID(), 1);
  output.SetComponentState(0);
  driver_->RemoveOutput("Out B");
  // For a name whose device has been removed, the error is "Invalid device ID", not the
  // not-installed text.
  EXPECT_EQ(ErrorOf<EmidioutputError>([&] { output.SetProductName("Out B"); }),
            "Invalid device ID");
}

TEST_F(Output, SettersRefuseChangesWhileOpen) {
  auto output = Opened("Out B");
  EXPECT_EQ(ErrorOf<EmidioutputError>([&] { output->SetDeviceID(0); }),
            "Change to DeviceID while device was open");
  EXPECT_EQ(ErrorOf<EmidioutputError>([&] { output->SetProductName("Out A"); }),
            "Change to ProductName while device was open");
  EXPECT_EQ(output->DeviceID(), 1);
  EXPECT_EQ(output->ProductName(), "Out B");
}

// SendEvent checks the state itself and throws before any platform call, so LastResult stays 0;
// CloseDevice on a closed output returns false.
TEST_F(Output, SendsShortMessagesAndRefusesWhileClosed) {
  TMidiOutput output(nullptr);
  TMyMidiEvent note;
  note.Status = 0x90;
  note.DataByte1 = 0x3C;
  note.DataByte2 = 0x64;
  EXPECT_EQ(ErrorOf<EmidioutputError>([&] { output.SendEvent(note); }),
            "MIDI Output device not open");
  EXPECT_EQ(output.LastResult(), 0) << "no platform call was made";
  EXPECT_FALSE(output.CloseDevice());

  ASSERT_TRUE(output.OpenDevice());
  output.SendEvent(note);
  note.Status = 0xC2;
  note.DataByte1 = 0x05;
  output.SendEvent(note);
  ASSERT_TRUE(driver_->WaitSent("Out A", 2));
  EXPECT_EQ(driver_->Sent("Out A"),
            (std::vector<VirtualSentMessage>{{{0x90, 0x3C, 0x64}, false}, {{0xC2, 0x05}, false}}));
  EXPECT_TRUE(output.CloseDevice());
  // SendShort itself leaves the state check to the platform.
  EXPECT_EQ(ErrorOf<EmidioutputError>([&] { output.SendShort(0x90, 1, 2); }),
            output.ErrorText(MMSYSERR_INVALHANDLE));
}

TEST_F(Output, EventWithoutSysexDataGoesOutAsAShortMessage) {
  // Overrides both virtual send methods, so the test sees which one SendEvent picks without the
  // driver taking part.
  struct Recording : TMidiOutput {
    using TMidiOutput::TMidiOutput;
    void SendShort(std::uint8_t s, std::uint8_t d1, std::uint8_t d2) override {
      shorts.push_back({s, d1, d2});
    }
    void SendLong(const std::uint8_t* data, std::uint16_t size) override {
      longs.emplace_back(data, data + size);
    }
    std::vector<std::vector<std::uint8_t>> shorts, longs;
  } output(nullptr);
  ASSERT_TRUE(output.OpenDevice());
  TMyMidiEvent bare;
  bare.Status = 0xF0;
  output.SendEvent(bare);
  output.SendEvent(Sysex({0xF0, 0x01, 0xF7}));
  // An F0 event without SysexData goes through SendShort with both data bytes 0.
  EXPECT_EQ(output.shorts, (std::vector<std::vector<std::uint8_t>>{{0xF0, 0, 0}}));
  EXPECT_EQ(output.longs, (std::vector<std::vector<std::uint8_t>>{{0xF0, 0x01, 0xF7}}));
}

// The handler checks that the buffer's blocks are already freed when completion is announced:
// nothing in flight, and only the context is above the baseline.
TEST_F(Output, LongMessageIsReleasedBeforeItsCompletionIsAnnounced) {
  auto output = Opened();
  int done = 0;
  output->Onmidioutput = [&](TMidiOutput* sender) {
    EXPECT_EQ(sender, output.get());
    EXPECT_EQ(sender->InFlightCount(), 0u);
    EXPECT_EQ(LiveGlobalBlocks(), blocksBefore_ + 1) << "only the context is left";
    ++done;
  };
  const std::vector<BYTE> bytes = {0xF0, 0x43, 0x12, 0x00, 0xF7};
  output->SendEvent(Sysex(bytes));
  EXPECT_EQ(output->LastResult(), 0);
  ASSERT_TRUE(platform::PumpNotificationsUntil([&] { return done == 1; }, kWait));
  EXPECT_EQ(driver_->Sent("Out A"), (std::vector<VirtualSentMessage>{{bytes, true}}));
  // A further pump shows the completion is announced exactly once.
  platform::PumpNotifications();
  EXPECT_EQ(done, 1);
}

TEST_F(Output, FailedLongMessageIsReleasedAtOnceAndNeverAnnounced) {
  auto output = Opened();
  int done = 0;
  output->Onmidioutput = [&](TMidiOutput*) { ++done; };
  // A failed prepare or a failed long-message call both throw the platform text, leave nothing in
  // flight and free the buffer at once, back to baseline plus the context.
  for (const MidiOp op : {MidiOp::Prepare, MidiOp::LongMsg}) {
    faults_->FailNext(op, MIDIERR_NOTREADY);
    EXPECT_EQ(ErrorOf<EmidioutputError>([&] {
                output->SendEvent(Sysex({0xF0, 0x01, 0xF7}));
              }),
              output->ErrorText(MIDIERR_NOTREADY));
    EXPECT_EQ(output->LastResult(), MIDIERR_NOTREADY);
    EXPECT_EQ(output->InFlightCount(), 0u);
    EXPECT_EQ(LiveGlobalBlocks(), blocksBefore_ + 1);
  }
  platform::testing::FailGlobalAllocAfter(1);  // the data block of the next buffer
  EXPECT_THROW(output->SendLong(reinterpret_cast<const std::uint8_t*>("\xF0\xF7"), 2),
               EmidioutputError);
  // A block that cannot be had is reported as MMSYSERR_NOMEM.
  EXPECT_EQ(output->LastResult(), MMSYSERR_NOMEM);
  // A zero-length message with no data is refused as well.
  EXPECT_THROW(output->SendLong(nullptr, 0), EmidioutputError);
  EXPECT_EQ(LiveGlobalBlocks(), blocksBefore_ + 1);
  // The output still works, and nothing of the failures is announced.
  output->SendEvent(Sysex({0xF0, 0x02, 0xF7}));
  ASSERT_TRUE(platform::PumpNotificationsUntil([&] { return done == 1; }, kWait));
  EXPECT_EQ(driver_->SentCount("Out A"), 1u);
}

// HoldLongMessages keeps the buffer queued in the driver, so the close is refused with
// MIDIERR_STILLPLAYING and the output stays open until the completion has arrived.
TEST_F(Output, CloseIsRefusedWhileLongMessagesAreQueued) {
  auto output = Opened();
  int done = 0;
  output->Onmidioutput = [&](TMidiOutput*) { ++done; };
  driver_->HoldLongMessages("Out A", true);
  output->SendEvent(Sysex({0xF0, 0x01, 0xF7}));
  EXPECT_EQ(ErrorOf<EmidioutputError>([&] { output->CloseDevice(); }),
            output->ErrorText(MIDIERR_STILLPLAYING));
  EXPECT_TRUE(output->IsOpen());
  driver_->HoldLongMessages("Out A", false);
  ASSERT_TRUE(platform::PumpNotificationsUntil([&] { return done == 1; }, kWait));
  EXPECT_TRUE(output->CloseDevice());
  EXPECT_EQ(output->State(), TMidiOutputState::Closed);
  EXPECT_EQ(LiveGlobalBlocks(), blocksBefore_ + 1) << "the context is kept for reopening";
}

TEST_F(Output, RefusedCloseKeepsItOpenUntilAClosingSucceeds) {
  auto output = Opened();
  // Only the close call fails; the handle stays open and usable, the next close returns true and
  // the one after it returns false.
  faults_->FailNext(MidiOp::Close, MMSYSERR_ERROR);
  EXPECT_EQ(ErrorOf<EmidioutputError>([&] { output->CloseDevice(); }),
            output->ErrorText(MMSYSERR_ERROR));
  EXPECT_TRUE(output->IsOpen());
  output->SendShort(0xF8, 0, 0);  // the handle is still good
  EXPECT_TRUE(output->CloseDevice());
  EXPECT_FALSE(output->CloseDevice());
}

// Three long messages are held when the output is destroyed: they are withdrawn before being sent,
// and no completion reaches the handler even after the driver lets go and notices are pumped.
TEST_F(Output, DestroyedWithLongMessagesInFlightReclaimsThemSilently) {
  bool announced = false;
  {
    auto output = Opened();
    output->Onmidioutput = [&](TMidiOutput*) { announced = true; };
    driver_->HoldLongMessages("Out A", true);
    for (int i = 0; i < 3; ++i) output->SendEvent(Sysex({0xF0, BYTE(i), 0xF7}));
    EXPECT_EQ(output->InFlightCount(), 3u);
  }
  driver_->HoldLongMessages("Out A", false);
  platform::PumpNotifications();
  EXPECT_FALSE(announced);
  EXPECT_EQ(driver_->SentCount("Out A"), 0u) << "withdrawn, not sent";
}

TEST_F(Output, FailedOpenReleasesTheContextAndALaterOpenMakesANewOne) {
  TMidiOutput output(nullptr);
  faults_->FailNext(MidiOp::Open, MMSYSERR_ALLOCATED);
  EXPECT_FALSE(output.OpenDevice());
  EXPECT_EQ(output.State(), TMidiOutputState::Closed);
  EXPECT_EQ(output.LastResult(), MMSYSERR_ALLOCATED);
  EXPECT_EQ(LiveGlobalBlocks(), blocksBefore_);
  // 0 fails the very first shared block, the context, giving MMSYSERR_NOMEM with nothing left
  // allocated.
  platform::testing::FailGlobalAllocAfter(0);
  EXPECT_FALSE(output.OpenDevice());
  EXPECT_EQ(output.LastResult(), MMSYSERR_NOMEM);
  EXPECT_EQ(LiveGlobalBlocks(), blocksBefore_);
  EXPECT_TRUE(output.OpenDevice());
  // A successful open holds exactly one block, the context, and a close and reopen keep that same
  // count.
  EXPECT_EQ(LiveGlobalBlocks(), blocksBefore_ + 1);
  EXPECT_TRUE(output.CloseDevice());
  EXPECT_TRUE(output.OpenDevice());  // reopening reuses the context
  EXPECT_EQ(LiveGlobalBlocks(), blocksBefore_ + 1);
}

TEST_F(Output, ErrorTextComesFromThePlatformOrSaysOutOfRange) {
  TMidiOutput output(nullptr);
  char text[128];
  ASSERT_EQ(midiOutGetErrorTextA(MIDIERR_STILLPLAYING, text, sizeof text), MMSYSERR_NOERROR);
  EXPECT_EQ(output.ErrorText(MIDIERR_STILLPLAYING), text);
  EXPECT_EQ(output.ErrorText(999), "Specified error number is out of range");
}

// What an output sent after the first `skip` messages, as plain bytes.
std::vector<std::vector<BYTE>> SentAfter(platform::VirtualMidiDriver& driver,
                                         const std::string& output, std::size_t skip) {
  std::vector<std::vector<BYTE>> bytes;
  // Sent gives every message of that output in order; the first skip entries, which the test
  // itself played, are dropped.
  const auto sent = driver.Sent(output);
  for (std::size_t i = skip; i < sent.size(); ++i) bytes.push_back(sent[i].bytes);
  return bytes;
}

struct HeldCase {
  const char* name;
  // Short messages of two bytes get 0 as their second data byte when played.
  std::vector<std::vector<BYTE>> played;    // short messages sent while open
  std::vector<std::vector<BYTE>> released;  // what closing must send, in this order
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const HeldCase& c, std::ostream* os) {
  *os << c.name;
}

// Releases are Note Offs with velocity 64, ordered by channel and then by note, with a channel's
// sustain release (controller 64, value 0) after that channel's notes. A pedal value of 64 or more
// holds and 63 releases, so B4 ends released while B2 and B9 stay held. Note On with velocity 0
// releases a note, and a release on another channel does not.
const std::vector<HeldCase> kHeldCases = {
    {"nothing played", {}, {}},
    {"only non-note traffic", {{0xC0, 5}, {0xB3, 7, 100}, {0xE0, 0, 64}}, {}},
    {"notes on several channels, by channel then note",
     {{0x95, 72, 90}, {0x90, 64, 100}, {0x90, 60, 80}, {0x9F, 0, 1}, {0x95, 127, 10}},
     {{0x80, 60, 64}, {0x80, 64, 64}, {0x85, 72, 64}, {0x85, 127, 64}, {0x8F, 0, 64}}},
    {"released by Note Off or by Note On with velocity 0",
     {{0x90, 60, 100}, {0x90, 62, 100}, {0x93, 70, 100}, {0x80, 60, 0}, {0x93, 70, 0}},
     {{0x80, 62, 64}}},
    {"a note played again after its release is held again",
     {{0x91, 50, 100}, {0x81, 50, 30}, {0x91, 50, 20}},
     {{0x81, 50, 64}}},
    {"a note off for another channel releases nothing here",
     {{0x92, 40, 100}, {0x82, 41, 0}, {0x83, 40, 0}},
     {{0x82, 40, 64}}},
    {"sustain held: its release on that channel only, after the channel's notes",
     {{0xB2, 64, 127}, {0x92, 40, 100}, {0xB4, 64, 64}, {0xB4, 64, 63}, {0xB9, 64, 64}},
     {{0x82, 40, 64}, {0xB2, 64, 0}, {0xB9, 64, 0}}},
    {"sustain already released", {{0xB0, 64, 100}, {0xB0, 64, 0}}, {}},
};

// Parameterized over kHeldCases, reusing the Output fixture's driver, fault injector and leak
// check.
class HeldNotesAtClose : public Output, public ::testing::WithParamInterface<HeldCase> {
 protected:
  // Returns once the output's worker has taken all of it.
  void Play(TMidiOutput& output) {
    for (const auto& message : GetParam().played) {
      output.SendShort(message[0], message[1], message.size() > 2 ? message[2] : 0);
    }
    // Waiting here makes the SentCount read right after Play include every played message.
    ASSERT_TRUE(driver_->WaitSent("Out A", GetParam().played.size()));
  }
};

TEST_P(HeldNotesAtClose, CloseDeviceReleasesExactlyWhatIsHeld) {
  auto output = Opened();
  Play(*output);
  const std::size_t before = driver_->SentCount("Out A");
  ASSERT_TRUE(output->CloseDevice());
  EXPECT_EQ(SentAfter(*driver_, "Out A", before), GetParam().released);
  // The held set is emptied by the close.
  EXPECT_TRUE(output->HeldNotes().Empty());
}

TEST_P(HeldNotesAtClose, DestroyingAnOpenOutputReleasesExactlyWhatIsHeld) {
  std::size_t before = 0;
  {
    auto output = Opened();
    Play(*output);
    before = driver_->SentCount("Out A");
  }
  // The destructor sends the same releases, read once the output is gone.
  EXPECT_EQ(SentAfter(*driver_, "Out A", before), GetParam().released);
}

// What played the notes has gone (the paired input), but the output stays open.
TEST_P(HeldNotesAtClose, ReleasingWhileOpenSendsExactlyWhatIsHeldAndKeepsTheDeviceOpen) {
  auto output = Opened();
  Play(*output);
  const std::size_t before = driver_->SentCount("Out A");
  // Releases are sent while the device stays open, so the test waits for them before comparing.
  output->ReleaseHeldNotes();
  ASSERT_TRUE(driver_->WaitSent("Out A", before + GetParam().released.size()));
  EXPECT_EQ(SentAfter(*driver_, "Out A", before), GetParam().released);
  EXPECT_TRUE(output->HeldNotes().Empty());
  EXPECT_TRUE(output->IsOpen());
  const std::size_t afterRelease = driver_->SentCount("Out A");
  ASSERT_TRUE(output->CloseDevice());
  EXPECT_EQ(driver_->SentCount("Out A"), afterRelease) << "nothing is released twice";
}

// Parameter names may hold only letters, digits and underscores, so everything else is stripped
// from the case name.
INSTANTIATE_TEST_SUITE_P(Cases, HeldNotesAtClose, ::testing::ValuesIn(kHeldCases),
                         [](const auto& info) {
                           std::string name;
                           for (const char c : std::string(info.param.name)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

TEST_F(Output, EventsSentThroughSendEventAreReleasedToo) {
  auto output = Opened();
  TMyMidiEvent note;
  note.Status = 0x94;
  note.DataByte1 = 61;
  note.DataByte2 = 99;
  output->SendEvent(note);
  // The sysex must finish before the close, hence the wait for InFlightCount 0; SentAfter then
  // skips the note and the sysex.
  output->SendEvent(Sysex({0xF0, 0x90, 0x3C, 0x7F, 0xF7}));  // bytes inside a sysex hold nothing
  ASSERT_TRUE(
      platform::PumpNotificationsUntil([&] { return output->InFlightCount() == 0; }, kWait));
  ASSERT_TRUE(output->CloseDevice());
  EXPECT_EQ(SentAfter(*driver_, "Out A", 2), (std::vector<std::vector<BYTE>>{{0x84, 61, 64}}));
}

TEST_F(Output, AFailedReleaseNeitherStopsTheOthersNorTheClose) {
  auto output = Opened();
  output->SendShort(0x90, 60, 100);
  output->SendShort(0x90, 62, 100);
  output->SendShort(0xB0, 64, 127);
  // The failure hits the first release, the Note Off for 60; the Note Off for 62 and the pedal
  // release still go out, and the close still succeeds.
  faults_->FailNext(MidiOp::ShortMsg, MMSYSERR_ERROR);
  EXPECT_TRUE(output->CloseDevice());
  EXPECT_EQ(output->LastResult(), MMSYSERR_NOERROR) << "the close's own result";
  EXPECT_FALSE(output->IsOpen());
  EXPECT_EQ(SentAfter(*driver_, "Out A", 3),
            (std::vector<std::vector<BYTE>>{{0x80, 62, 64}, {0xB0, 64, 0}}));
}

TEST_F(Output, AReopenedOutputStartsWithNothingHeld) {
  auto output = Opened("Out A");
  output->SendShort(0x90, 60, 100);
  output->SendShort(0xB0, 64, 127);
  ASSERT_TRUE(output->CloseDevice());
  // Two played messages plus their two releases.
  EXPECT_EQ(driver_->SentCount("Out A"), 4u) << "Note Off and pedal release";
  output->SetProductName("Out B");
  ASSERT_TRUE(output->OpenDevice());
  EXPECT_TRUE(output->HeldNotes().Empty());
  ASSERT_TRUE(output->CloseDevice());
  // The held set is cleared at close, so the reopen on Out B releases nothing.
  EXPECT_EQ(driver_->SentCount("Out B"), 0u) << "what Out A held is not released on Out B";
  EXPECT_EQ(driver_->SentCount("Out A"), 4u);
}

TEST_F(Output, ConnectedWhileOpenOnADeviceThatIsThere) {
  TMidiOutput output(nullptr);
  EXPECT_FALSE(output.Connected()) << "closed";
  output.SetProductName("Out B");
  ASSERT_TRUE(output.OpenDevice());
  EXPECT_TRUE(output.Connected());
  output.SendShort(0x90, 60, 100);
  ASSERT_TRUE(driver_->RemoveOutput("Out B"));
  EXPECT_FALSE(output.Connected());
  EXPECT_TRUE(output.IsOpen());
  // Once the device is removed, Connected turns false while the output stays open, and a send
  // fails with MMSYSERR_NODRIVER.
  EXPECT_THROW(output.SendShort(0x90, 61, 100), EmidioutputError);
  EXPECT_EQ(output.LastResult(), MMSYSERR_NODRIVER);
  // A device that has gone closes all the same; its releases fail and are skipped.
  EXPECT_TRUE(output.CloseDevice());
  EXPECT_FALSE(output.Connected());
  driver_->AddOutput("Out B");
  output.SetProductName("Out B");
  ASSERT_TRUE(output.OpenDevice());
  EXPECT_TRUE(output.Connected()) << "the device that came back";
  EXPECT_TRUE(output.CloseDevice());
}

}  // namespace
