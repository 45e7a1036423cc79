// The route pair and the device watch without a window, over the virtual MIDI system: a pair
// opens, routes, closes releasing what it sent, stops when a device goes and resumes when it is
// back; the watch does that for both pairs as devices go, come back, are replaced, or arrive
// late under a name the lists wanted all along.
#include <gtest/gtest.h>

#include <QComboBox>
#include <array>
#include <memory>

#include "app/DeviceScan.h"
#include "app/DeviceWatch.h"
#include "app/RoutePair.h"
#include "app_event_loop.h"
#include "platform/midiservice/virtual/VirtualMidi.h"
#include "platform/qt/Application.h"

namespace {

using platform::VirtualMidiDriver;
using Bytes = std::vector<BYTE>;

// Each first name is a prefix of the second ("KES" of "KES 2"), so the tests tell apart devices
// that differ only by a suffix.
const std::string kIn1 = "KESTRA", kIn2 = "KESTRA 2", kOut1 = "KES", kOut2 = "KES 2";

// Two pairs over four lists, as the window has them, with what they log and show.
class PairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "Thru" comes first in both lists, so none of the pairs' devices sits at index 0; the driver
    // is installed before the pairs and the watch exist, so every device they open is a virtual
    // one.
    driver_ = std::make_shared<VirtualMidiDriver>(std::vector<std::string>{"Thru", kIn1, kIn2},
                                                  std::vector<std::string>{"Thru", kOut1, kOut2});
    platform::SetMidiDriver(driver_);
    // One log shared by both pairs and the watch, so a test compares all their lines in the order
    // they came.
    const TLogLine log = [this](const QString& line) { log_ << line; };
    for (int i = 0; i < 2; ++i) {
      inputChoice_[i] = new TDeviceChoice(inputList_[i]);
      outputChoice_[i] = new TDeviceChoice(outputList_[i]);
      // Pairs are numbered from 1 (i + 1), which is why Open(int) subtracts 1 to reach pair_.
      pair_[i] =
          std::make_unique<TRoutePair>(i + 1, nullptr, *inputChoice_[i], *outputChoice_[i], log);
      TRoutePair& pair = *pair_[i];
      // Each input notice drains the pair: every event counts into logged_ and every velocity
      // change overwrites shown_, so shown_ holds the last one; &pair stays valid until TearDown
      // resets pair_[i].
      pair.Input().OnMidiInput = [this, &pair](TMidiInput*) {
        pair.Drain([this](const TMyMidiEvent&) { ++logged_; },
                   [this](const TVelocityChange& change) { shown_ = change; });
      };
    }
    // The pump callback runs the application's pending notifications whenever the watch asks for
    // it.
    watch_ = std::make_unique<TDeviceWatch>(std::array{pair_[0].get(), pair_[1].get()}, log,
                                            [this] { application_.PumpNotifications(); });
  }
  void TearDown() override {
    // The watch holds raw pointers to both pairs, so it goes before them; the driver is unset
    // last, once nothing can open a device.
    watch_.reset();
    for (auto& pair : pair_) pair.reset();
    platform::SetMidiDriver(nullptr);
  }

  // Fills the lists from a scan and wants these devices, as a start-up does, then opens both.
  void OpenBoth() {
    // The lists are refilled before Want, so the wanted names are listed and SelectListedDevices
    // can select them.
    const TDeviceSet set = ScanDevices();
    for (int i = 0; i < 2; ++i) {
      pair_[i]->RefillLists(DeviceNames(set.inputs), DeviceNames(set.outputs));
      inputChoice_[i]->Want(i == 0 ? kIn1 : kIn2);
      outputChoice_[i]->Want(i == 0 ? kOut1 : kOut2);
      pair_[i]->SelectListedDevices();
      pair_[i]->Open();
      pair_[i]->AwaitClosedDevices();
    }
  }
  bool Open(int pair) const {
    // True only when both sides of the pair are open.
    return pair_[pair - 1]->Input().IsOpen() && pair_[pair - 1]->Output().IsOpen();
  }
  // Sends a short message into `input` and waits until `output` has sent it on; returns it.
  Bytes RouteOne(const std::string& input, const std::string& output, DWORD packed) {
    // Counting before injecting and then waiting for exactly one more ties the returned bytes to
    // this message; an empty result means the wait timed out.
    const std::size_t before = driver_->SentCount(output);
    EXPECT_TRUE(driver_->InjectShort(input, packed)) << input;
    if (!WaitUntil([&] { return driver_->SentCount(output) == before + 1; })) return {};
    return driver_->Sent(output).back().bytes;
  }
  // Looks until `done`, as the watch's timer would.
  bool CheckUntil(const std::function<bool()>& done) {
    // Check is called on every poll in place of the watch's timer, so the test sets the pace of
    // the looks.
    return WaitUntil([&] {
      watch_->Check();
      return done();
    });
  }

  platform::TApplication application_{"Morvane"};
  std::shared_ptr<VirtualMidiDriver> driver_;
  std::array<QComboBox, 2> inputList_, outputList_;
  std::array<TDeviceChoice*, 2> inputChoice_{}, outputChoice_{};
  std::array<std::unique_ptr<TRoutePair>, 2> pair_;
  std::unique_ptr<TDeviceWatch> watch_;
  QStringList log_;
  int logged_ = 0;
  std::optional<TVelocityChange> shown_;
};

TEST_F(PairTest, OpensRoutesWithItsTweakAndClosingReleasesWhatItSent) {
  OpenBoth();
  // Pack(0x90, 61, 100) is a Note On for note 61 at velocity 100.
  ASSERT_TRUE(Open(1) && Open(2));
  pair_[0]->SetTweak(10);
  // With tweak 10 that Note On leaves as velocity 90, and shown_ records 100 received and 90 sent.
  EXPECT_EQ(RouteOne(kIn1, kOut1, Pack(0x90, 61, 100)), (Bytes{0x90, 61, 90}));
  ASSERT_TRUE(shown_);
  EXPECT_EQ(shown_->received, 100);
  EXPECT_EQ(shown_->sent, 90);
  // Pair 2 was never given a tweak, yet the same note leaves as 84, so each pair applies its own
  // value.
  EXPECT_EQ(RouteOne(kIn2, kOut2, Pack(0x90, 61, 100)), (Bytes{0x90, 61, 84})) << "its own tweak";
  EXPECT_EQ(logged_, 2);

  // Clearing first leaves only what Close sends: a Note Off (0x80, velocity 64) for note 61, which
  // was still held.
  driver_->ClearSent(kOut1);
  pair_[0]->Close();
  EXPECT_FALSE(pair_[0]->Input().IsOpen() || pair_[0]->Output().IsOpen());
  ASSERT_EQ(driver_->Sent(kOut1).size(), 1u);
  EXPECT_EQ(driver_->Sent(kOut1).front().bytes, (Bytes{0x80, 61, 64}));
  EXPECT_TRUE(Open(2)) << "the other pair goes on";
}

TEST_F(PairTest, StopsWhenItsInputGoesAndResumesWhenItIsBack) {
  OpenBoth();
  ASSERT_EQ(RouteOne(kIn1, kOut1, Pack(0x90, 60, 100)), (Bytes{0x90, 60, 100}));
  driver_->ClearSent(kOut1);
  ASSERT_TRUE(driver_->RemoveInput(kIn1));
  // The device is only suspected here; the pair stops only after a rescan no longer lists it.
  ASSERT_TRUE(WaitUntil([&] { return pair_[0]->DeviceMayBeGone(); }));
  const TDeviceSet set = ScanDevices();
  pair_[0]->RefillLists(DeviceNames(set.inputs), DeviceNames(set.outputs));
  pair_[0]->StopIfGone([this](const QString& line) { log_ << line; });
  EXPECT_FALSE(pair_[0]->Input().IsOpen());
  EXPECT_TRUE(pair_[0]->Output().IsOpen());
  ASSERT_TRUE(driver_->WaitSent(kOut1, 1));
  // Note 60 was still held when its input went, so stopping released it on the output, which stays
  // open.
  EXPECT_EQ(driver_->Sent(kOut1).front().bytes, (Bytes{0x80, 60, 64})) << "its held note let go";
  EXPECT_EQ(log_, QStringList{"KESTRA disconnected"});
  // The device is not back until a later refill lists it again.
  EXPECT_FALSE(pair_[0]->WaitedDeviceBack());

  driver_->AddInput(kIn1);
  const TDeviceSet back = ScanDevices();
  pair_[0]->RefillLists(DeviceNames(back.inputs), DeviceNames(back.outputs));
  ASSERT_TRUE(pair_[0]->WaitedDeviceBack());
  pair_[0]->ResumeIfBack([this](const QString& line) { log_ << line; });
  EXPECT_TRUE(Open(1));
  EXPECT_EQ(log_, (QStringList{"KESTRA disconnected", "KESTRA reconnected"}));
  // No tweak was set on this pair, so velocity 100 leaves as 84, as on pair 2 in the first test.
  EXPECT_EQ(RouteOne(kIn1, kOut1, Pack(0x90, 61, 100)), (Bytes{0x90, 61, 84}));
}

TEST_F(PairTest, TheWatchStopsOnlyThePairWhoseOutputWentAndOpensItWhenItIsBack) {
  OpenBoth();
  ASSERT_TRUE(driver_->RemoveOutput(kOut1));
  // Losing the output closes the input too, while pair 2 keeps running.
  ASSERT_TRUE(CheckUntil([&] { return !pair_[0]->Output().IsOpen(); }));
  EXPECT_FALSE(pair_[0]->Input().IsOpen()) << "nothing is routed into a stopped pair";
  EXPECT_TRUE(Open(2));
  EXPECT_EQ(outputList_[0].currentIndex(), -1);
  // The list selects nothing, but the wanted name is kept, and that is what lets the watch reopen
  // KES when it returns.
  EXPECT_EQ(outputChoice_[0]->Wanted(), kOut1);

  driver_->AddOutput(kOut1);
  ASSERT_TRUE(CheckUntil([&] { return Open(1); }));
  EXPECT_EQ(log_, (QStringList{"KES disconnected", "KES reconnected"}));
  EXPECT_EQ(RouteOne(kIn1, kOut1, Pack(0x90, 60, 1)), (Bytes{0x90, 60, 1}));
  EXPECT_EQ(RouteOne(kIn2, kOut2, Pack(0x90, 60, 2)), (Bytes{0x90, 60, 2}));
}

TEST_F(PairTest, TheWatchReopensADeviceReplacedBetweenTwoLooks) {
  OpenBoth();
  // The device is removed and added before any look, so the name is present at every Check, yet
  // the watch still notices the replacement and logs both lines.
  ASSERT_TRUE(driver_->RemoveInput(kIn2));
  driver_->AddInput(kIn2);
  ASSERT_TRUE(CheckUntil([&] { return log_.size() >= 2 && Open(2); }));
  EXPECT_EQ(log_, (QStringList{"KESTRA 2 disconnected", "KESTRA 2 reconnected"}));
  EXPECT_EQ(RouteOne(kIn2, kOut2, Pack(0x90, 60, 3)), (Bytes{0x90, 60, 3}));
  EXPECT_TRUE(Open(1));
}

TEST_F(PairTest, TheWatchOpensAWantedDeviceThatArrivesLate) {
  OpenBoth();
  pair_[1]->Close();
  // A name that is not listed leaves the selection empty while the choice still wants it.
  outputChoice_[1]->Want("Late Loop");  // absent: the list selects nothing and remembers it
  pair_[1]->AwaitClosedDevices();
  // Lets queued events run before the first look, which must leave the output closed while "Late
  // Loop" is absent.
  ProcessEventsFor(50);
  watch_->Check();
  EXPECT_FALSE(pair_[1]->Output().IsOpen());

  driver_->AddOutput("Late Loop");
  ASSERT_TRUE(CheckUntil([&] { return Open(2); }));
  EXPECT_EQ(pair_[1]->Output().ProductName(), "Late Loop");
  // Only "reconnected" is logged: the pair was closed by Close, not lost.
  EXPECT_EQ(log_, QStringList{"Late Loop reconnected"});
  EXPECT_EQ(RouteOne(kIn2, "Late Loop", Pack(0x90, 60, 4)), (Bytes{0x90, 60, 4}));
}

}  // namespace
