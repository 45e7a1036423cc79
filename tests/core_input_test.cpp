// The input component against the virtual driver: selection, open/close, capture, sysex
// buffers, overflow and every failure path, with no shared block left behind.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "faulty_midi_driver.h"
#include "midi/MidiIn.h"
#include "platform/midiservice/virtual/VirtualMidi.h"

namespace {

using faults::MidiOp;
using platform::testing::LiveGlobalBlocks;
using std::chrono::seconds;
using Events = std::vector<std::unique_ptr<TMyMidiEvent>>;

constexpr auto kWait = std::chrono::milliseconds(10000);

class Input : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = std::make_shared<platform::VirtualMidiDriver>(
        std::vector<std::string>{"In A", "In B", "In C"}, std::vector<std::string>{"Out A"});
    faults_ = std::make_shared<faults::FaultyMidiDriver>(driver_);
    platform::SetMidiDriver(faults_);
    blocksBefore_ = LiveGlobalBlocks();
  }
  void TearDown() override {
    platform::testing::FailGlobalAllocAfter(-1);
    faults_->ClearFailures();
    platform::PumpNotifications();  // whatever is still queued must reach nothing destroyed
    EXPECT_EQ(LiveGlobalBlocks(), blocksBefore_) << "shared blocks leaked";
  }

  // An open, started input whose OnMidiInput drains everything into `events`.
  std::unique_ptr<TMidiInput> Listening(Events& events, std::uint16_t capacity = 1024,
                                        std::uint16_t bufferSize = 200,
                                        std::uint16_t bufferCount = 10) {
    auto input = std::make_unique<TMidiInput>(nullptr);
    input->Capacity = capacity;
    input->SetSysexBufferSize(bufferSize);
    input->SetSysexBufferCount(bufferCount);
    input->OnMidiInput = [&events](TMidiInput* sender) {
      while (sender->PendingCount() > 0) events.push_back(sender->TakeEvent());
    };
    input->OpenDevice();
    EXPECT_TRUE(input->IsOpen()) << input->ErrorText(input->Error());
    input->StartInput();
    return input;
  }
  bool Receive(Events& events, std::size_t count) {
    return platform::PumpNotificationsUntil([&] { return events.size() >= count; }, kWait);
  }
  // True when nobody holds the device open: the virtual input allows one open at a time.
  bool DeviceIsFree(std::uint16_t id = 0) {
    TMidiInput probe(nullptr);
    probe.SetDeviceID(id);
    probe.OpenDevice();
    return probe.IsOpen();
  }

  std::shared_ptr<platform::VirtualMidiDriver> driver_;
  std::shared_ptr<faults::FaultyMidiDriver> faults_;
  std::size_t blocksBefore_ = 0;
};

TEST_F(Input, NewComponentSelectsDeviceZeroWithTheDefaults) {
  TMidiInput input(nullptr);
  EXPECT_EQ(input.State(), TMidiInputState::Closed);
  EXPECT_EQ(input.DeviceID(), 0);
  EXPECT_EQ(input.ProductName(), "In A");
  EXPECT_EQ(input.DeviceCount(), 3);
  EXPECT_EQ(input.Capacity, 1024);
  EXPECT_EQ(input.SysexBufferSize(), 4096);
  EXPECT_EQ(input.SysexBufferCount(), 16);
  EXPECT_FALSE(input.SysexOnly());
  EXPECT_EQ(input.Error(), 0);
  EXPECT_NE(input.NotifyWindow(), nullptr);
  EXPECT_EQ(input.PendingCount(), 0);
  EXPECT_EQ(input.TakeEvent(), nullptr);
}

TEST_F(Input, InADesignerItHasNoNotificationWindow) {
  platform::TComponent designer(nullptr);
  designer.SetComponentState(platform::csDesigning);
  TMidiInput input(&designer);
  EXPECT_EQ(input.Owner(), &designer);
  EXPECT_EQ(input.NotifyWindow(), nullptr);
  EXPECT_EQ(input.State(), TMidiInputState::Closed);
}

TEST_F(Input, CannotBeMadeWithoutAnyInputDevice) {
  platform::SetMidiDriver(std::make_shared<platform::VirtualMidiDriver>());
  try {
    TMidiInput input(nullptr);
    FAIL() << "constructed";
  } catch (const EMidiInputError& error) {
    EXPECT_STREQ(error.what(), "Invalid device ID");
  }
}

TEST_F(Input, DeviceIdSelectsByIndexAndRefusesWhatIsNotThere) {
  TMidiInput input(nullptr);
  input.SetDeviceID(2);
  EXPECT_EQ(input.ProductName(), "In C");
  EXPECT_THROW(input.SetDeviceID(3), EMidiInputError);
  EXPECT_EQ(input.DeviceID(), 2);
  EXPECT_EQ(input.ProductName(), "In C");

  // A failed capability query keeps the new index with the old name.
  faults_->FailNext(MidiOp::Caps, MMSYSERR_NODRIVER);
  try {
    input.SetDeviceID(1);
    FAIL();
  } catch (const EMidiInputError& error) {
    EXPECT_EQ(error.Message(), input.ErrorText(MMSYSERR_NODRIVER));
  }
  EXPECT_EQ(input.Error(), MMSYSERR_NODRIVER);
  EXPECT_EQ(input.DeviceID(), 1);
  EXPECT_EQ(input.ProductName(), "In C");
}

TEST_F(Input, ProductNameSelectsTheExactNameOnly) {
  TMidiInput input(nullptr);
  input.SetProductName("In C");
  EXPECT_EQ(input.DeviceID(), 2);
  try {
    input.SetProductName("in b");
    FAIL();
  } catch (const EMidiInputError& error) {
    EXPECT_STREQ(error.what(), "MIDI Input Device in b not installed ");
  }
  EXPECT_EQ(input.DeviceID(), 2);
  EXPECT_EQ(input.ProductName(), "In C");

  // Its own name, whose device has gone: the search ends at the count.
  driver_->RemoveInput("In C");
  try {
    input.SetProductName("In C");
    FAIL();
  } catch (const EMidiInputError& error) {
    EXPECT_STREQ(error.what(), "Invalid device ID");
  }

  input.SetComponentState(platform::csLoading);
  input.SetProductName("In B");
  EXPECT_EQ(input.DeviceID(), 2);
  EXPECT_EQ(input.ProductName(), "In C");
  input.SetComponentState(0);

  driver_->RemoveInput("In A");
  driver_->RemoveInput("In B");
  EXPECT_THROW(input.SetProductName("In A"), EMidiInputError);
}

TEST_F(Input, SettersRefuseChangesWhileOpenAndCapacityWaitsForTheNextOpen) {
  Events events;
  auto input = Listening(events, 4);
  const auto refuses = [&](auto change, const char* message) {
    try {
      change();
      ADD_FAILURE() << "no error for " << message;
    } catch (const EMidiInputError& error) {
      EXPECT_STREQ(error.what(), message);
    }
  };
  refuses([&] { input->SetDeviceID(1); }, "Change to DeviceID while device was open");
  refuses([&] { input->SetProductName("In B"); }, "Change to ProductName while device was open");
  refuses([&] { input->SetSysexBufferSize(10); },
          "Change to SysexBufferSize while device was open");
  refuses([&] { input->SetSysexBufferCount(1); },
          "Change to SysexBuffercount while device was open");
  EXPECT_EQ(input->DeviceID(), 0);
  EXPECT_EQ(input->ProductName(), "In A");
  EXPECT_EQ(input->SysexBufferSize(), 200);
  EXPECT_EQ(input->SysexBufferCount(), 10);

  input->Capacity = 2;
  for (DWORD note = 0; note < 4; ++note) driver_->InjectShort("In A", 0x400090 | note << 8);
  ASSERT_TRUE(driver_->WaitIdle("In A"));
  EXPECT_EQ(input->PendingCount(), 4);  // still the ring of 4
  int lost = 0;
  input->OnOverflow = [&](TMidiInput* sender) {
    EXPECT_EQ(sender, input.get());
    ++lost;
  };
  input->CloseDevice();  // the reset's returned buffers overflow the full ring
  platform::PumpNotifications();
  EXPECT_EQ(lost, 0) << "a closed component reports no overflow";
  input->OpenDevice();
  input->StartInput();
  for (DWORD note = 0; note < 4; ++note) driver_->InjectShort("In A", 0x400090 | note << 8);
  ASSERT_TRUE(driver_->WaitIdle("In A"));
  EXPECT_EQ(input->PendingCount(), 2);
  EXPECT_TRUE(platform::PumpNotificationsUntil([&] { return lost == 2; }, kWait));
}

TEST_F(Input, ShortMessagesBecomeEventsInArrivalOrder) {
  const auto start = std::chrono::steady_clock::now();  // before input starts its clock
  Events events;
  auto input = Listening(events);
  driver_->InjectShort("In A", 0x00643C90);
  driver_->InjectShort("In A", 0xFE);        // active sensing: dropped
  driver_->InjectShort("In A", 0x7F0040B0);  // a non-zero fourth byte changes nothing
  driver_->InjectShort("In A", 0xF8);        // timing clock: dropped
  driver_->InjectShort("In A", 0x000005C3);
  ASSERT_TRUE(Receive(events, 3));
  ASSERT_TRUE(driver_->WaitIdle("In A"));
  platform::PumpNotifications();
  ASSERT_EQ(events.size(), 3u);
  const std::uint8_t expected[3][3] = {{0x90, 0x3C, 0x64}, {0xB0, 0x40, 0x00}, {0xC3, 0x05, 0x00}};
  const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i]->Status, expected[i][0]);
    EXPECT_EQ(events[i]->DataByte1, expected[i][1]);
    EXPECT_EQ(events[i]->DataByte2, expected[i][2]);
    EXPECT_EQ(events[i]->SysexSize, 0);
    EXPECT_EQ(events[i]->SysexData, nullptr);
    EXPECT_LE(events[i]->Timestamp, elapsedMs);
  }
  EXPECT_EQ(input->PendingCount(), 0);
}

TEST_F(Input, SysexFillsTwoHundredByteBuffersThatAreRecycled) {
  Events events;
  auto input = Listening(events, 1024, 200, 10);
  ASSERT_EQ(input->SysexBufferListSize(), 10u);

  // Short ones, more than there are buffers: each buffer must have gone back to the driver.
  const std::vector<BYTE> small = {0xF0, 0x7E, 0x01, 0x02, 0xF7};
  for (int round = 0; round < 12; ++round) {
    driver_->InjectSysex("In A", small);
    ASSERT_TRUE(Receive(events, round + 1u));
    const TMyMidiEvent& event = *events.back();
    EXPECT_EQ(event.Status, 0xF0);
    EXPECT_EQ(event.DataByte1, 0);
    EXPECT_EQ(event.DataByte2, 0);
    ASSERT_EQ(event.SysexSize, 5);
    EXPECT_EQ(std::vector<BYTE>(event.SysexData.get(), event.SysexData.get() + 5), small);
  }
  events.clear();

  // A long one arrives as one event per filled buffer. It goes in pieces that the buffers can
  // hold while the main thread recycles them, as a real device's pace allows.
  std::vector<BYTE> large(5000);
  std::iota(large.begin(), large.end(), 0);
  for (auto& byte : large) byte &= 0x7F;
  large.front() = 0xF0;
  large.back() = 0xF7;
  for (std::size_t offset = 0; offset < large.size(); offset += 1000) {
    driver_->InjectSysex("In A", large.data() + offset, 1000);
    ASSERT_TRUE(Receive(events, (offset + 1000) / 200 - (offset + 1000 < large.size())));
  }
  ASSERT_TRUE(Receive(events, 25));
  std::vector<BYTE> joined;
  for (const auto& event : events) {
    EXPECT_EQ(event->SysexSize, 200);
    joined.insert(joined.end(), event->SysexData.get(), event->SysexData.get() + event->SysexSize);
  }
  EXPECT_EQ(joined, large);
}

TEST_F(Input, SysexOnlyLetsOnlySystemExclusiveDataThroughAndSwitchesWhileOpen) {
  Events events;
  auto input = Listening(events);
  input->SetSysexOnly(true);
  driver_->InjectShort("In A", 0x643C90);
  driver_->InjectSysex("In A", {0xF0, 0x01, 0xF7});
  ASSERT_TRUE(Receive(events, 1));
  ASSERT_TRUE(driver_->WaitIdle("In A"));
  platform::PumpNotifications();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->Status, 0xF0);
  input->SetSysexOnly(false);
  driver_->InjectShort("In A", 0x643C90);
  ASSERT_TRUE(Receive(events, 2));
  EXPECT_EQ(events[1]->Status, 0x90);

  // Set while closed, it holds from the next open on.
  input->CloseDevice();
  input->SetSysexOnly(true);
  input->OpenDevice();
  input->StartInput();
  driver_->InjectShort("In A", 0x643C90);
  driver_->InjectSysex("In A", {0xF0, 0x02, 0xF7});
  ASSERT_TRUE(Receive(events, 3));
  ASSERT_TRUE(driver_->WaitIdle("In A"));
  platform::PumpNotifications();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2]->Status, 0xF0);
}

TEST_F(Input, WithoutSysexBuffersTheDeviceOpensAndReceivesNoSysex) {
  for (const auto& [size, count] : {std::pair<int, int>{0, 10}, {200, 0}}) {
    Events events;
    auto input = Listening(events, 1024, size, count);
    EXPECT_EQ(input->SysexBufferListSize(), 0u);
    driver_->InjectSysex("In A", {0xF0, 0x01, 0xF7});
    driver_->InjectShort("In A", 0x643C90);
    ASSERT_TRUE(Receive(events, 1));
    ASSERT_TRUE(driver_->WaitIdle("In A"));
    platform::PumpNotifications();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->Status, 0x90);
  }
}

TEST_F(Input, AFullRingLosesEntriesAndReportsEachLoss) {
  Events events;
  auto input = Listening(events, 4);
  int lost = 0;
  input->OnOverflow = [&](TMidiInput*) { ++lost; };
  int handlerCalls = 0;
  input->OnMidiInput = [&](TMidiInput* sender) {
    ++handlerCalls;
    while (sender->PendingCount() > 0) events.push_back(sender->TakeEvent());
  };
  // Everything goes through the callback before the main thread looks.
  for (DWORD i = 0; i < 10; ++i) driver_->InjectShort("In A", 0x400090 | i << 8);
  ASSERT_TRUE(driver_->WaitIdle("In A"));
  EXPECT_EQ(input->PendingCount(), 4);
  ASSERT_TRUE(platform::PumpNotificationsUntil([&] { return lost == 6; }, kWait));
  ASSERT_EQ(events.size(), 4u);
  // The first of the four notices drained the ring; the other three found it empty.
  EXPECT_EQ(handlerCalls, 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(events[i]->DataByte1, i);
}

// Ten buffers whose entries a full ring lost: each comes back into use, so sysex still flows.
TEST_F(Input, ABufferWhoseEntryWasLostIsQueuedAgain) {
  Events events;
  auto input = Listening(events, 4);
  int lost = 0;
  input->OnOverflow = [&](TMidiInput*) { ++lost; };
  for (DWORD i = 0; i < 4; ++i) driver_->InjectShort("In A", 0x400090 | i << 8);
  for (int i = 0; i < 10; ++i) driver_->InjectSysex("In A", {0xF0, 0x01, 0xF7});
  ASSERT_TRUE(driver_->WaitIdle("In A"));
  ASSERT_TRUE(platform::PumpNotificationsUntil([&] { return lost == 10; }, kWait));
  ASSERT_EQ(events.size(), 4u);

  for (BYTE i = 0; i < 12; ++i) {  // one at a time: this ring holds four
    driver_->InjectSysex("In A", {0xF0, i, 0xF7});
    ASSERT_TRUE(Receive(events, 5u + i)) << "sysex " << int(i) << " did not arrive";
  }
  for (BYTE i = 0; i < 12; ++i) {
    const TMyMidiEvent& event = *events[4 + i];
    ASSERT_EQ(event.SysexSize, 3);
    EXPECT_EQ(event.SysexData[1], i);
  }
  EXPECT_EQ(lost, 10);
}

// A loss notice still queued from before a close names a buffer of that open: after a reopen
// it must not be queued again (its memory is gone, or belongs to a new buffer).
TEST_F(Input, ALossNoticeFromAnEarlierOpenTouchesNoBuffer) {
  Events events;
  auto input = Listening(events, 2);
  int lost = 0;
  input->OnOverflow = [&](TMidiInput*) { ++lost; };
  driver_->InjectShort("In A", 0x400090);
  driver_->InjectShort("In A", 0x400190);
  for (int i = 0; i < 10; ++i) driver_->InjectSysex("In A", {0xF0, 0x01, 0xF7});
  ASSERT_TRUE(driver_->WaitIdle("In A"));
  input->CloseDevice();
  input->OpenDevice();
  ASSERT_TRUE(input->IsOpen());
  input->StartInput();
  EXPECT_NO_THROW(platform::PumpNotifications());
  EXPECT_EQ(input->Error(), 0);
  EXPECT_EQ(lost, 10);
  EXPECT_TRUE(events.empty());
  for (BYTE i = 0; i < 2; ++i) driver_->InjectSysex("In A", {0xF0, i, 0xF7});
  ASSERT_TRUE(Receive(events, 2));
  EXPECT_EQ(events[1]->SysexData[1], 1);
}

// The driver holds a long message for the program's few buffers; what exceeds what it can hold
// is lost, the loss reaches OnOverflow, and what comes out has no gap and ends where the loss
// began, followed by the messages that came after it.
TEST_F(Input, SysexBeyondWhatTheDriverHoldsIsReportedAsLoss) {
  Events events;
  auto input = Listening(events, 1024, 200, 10);
  int lost = 0;
  input->OnOverflow = [&](TMidiInput*) { ++lost; };
  std::vector<BYTE> big(80000);
  std::iota(big.begin(), big.end(), 0);
  for (BYTE& byte : big) byte &= 0x7F;
  big.front() = 0xF0;
  big.back() = 0xF7;
  driver_->InjectSysex("In A", big);
  driver_->InjectShort("In A", 0x403C90);
  ASSERT_TRUE(driver_->WaitIdle("In A"));  // the main thread took nothing meanwhile
  ASSERT_TRUE(platform::PumpNotificationsUntil(
      [&] { return !events.empty() && events.back()->Status == 0x90; }, kWait));
  std::vector<BYTE> joined;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i]->Status, 0xF0);
    joined.insert(joined.end(), events[i]->SysexData.get(),
                  events[i]->SysexData.get() + events[i]->SysexSize);
  }
  const std::size_t held = 10 * 200 + 64 * 1024;
  EXPECT_EQ(joined, std::vector<BYTE>(big.begin(), big.begin() + held));
  EXPECT_EQ(lost, 1);
}

TEST_F(Input, ClosedComponentHandsOutNothingEvenWithNoticesQueued) {
  Events events;
  auto input = Listening(events);
  int overflows = 0;
  input->OnOverflow = [&](TMidiInput*) { ++overflows; };
  driver_->InjectShort("In A", 0x643C90);
  ASSERT_TRUE(driver_->WaitIdle("In A"));
  input->CloseDevice();
  EXPECT_EQ(input->State(), TMidiInputState::Closed);
  EXPECT_EQ(input->PendingCount(), 0);
  EXPECT_EQ(input->TakeEvent(), nullptr);
  EXPECT_GT(platform::PumpNotifications(), 0u);
  EXPECT_TRUE(events.empty());
  input->CloseDevice();  // closed already: nothing happens
  input->StartInput();
  EXPECT_EQ(input->State(), TMidiInputState::Closed);
  EXPECT_TRUE(DeviceIsFree());
}

TEST_F(Input, RefusedOpenLeavesItClosedWithTheCodeAndNothingAllocated) {
  TMidiInput input(nullptr);
  faults_->FailNext(MidiOp::Open, MMSYSERR_ALLOCATED);
  input.OpenDevice();
  EXPECT_EQ(input.State(), TMidiInputState::Closed);
  EXPECT_EQ(input.Error(), MMSYSERR_ALLOCATED);
  EXPECT_EQ(LiveGlobalBlocks(), blocksBefore_);
  input.OpenDevice();
  EXPECT_TRUE(input.IsOpen());
  input.CloseDevice();
  input.OpenDevice();  // reopen
  EXPECT_TRUE(input.IsOpen());
}

TEST_F(Input, CapacityBeyondTheLargestRingFailsTheOpenCleanly) {
  TMidiInput input(nullptr);
  input.Capacity = kMaxRingCapacity + 1;
  input.OpenDevice();
  EXPECT_EQ(input.State(), TMidiInputState::Closed);
  EXPECT_EQ(input.Error(), MMSYSERR_NOMEM);
  EXPECT_EQ(LiveGlobalBlocks(), blocksBefore_);
  input.Capacity = kMaxRingCapacity;
  input.OpenDevice();
  EXPECT_TRUE(input.IsOpen());
}

// Every step of opening that can fail after the ring exists, by platform code or by a shared
// block that cannot be had: the open fails, the driver lets go of the device and every block
// made so far is released.
TEST_F(Input, FailedOpenStepClosesTheDeviceAndReleasesEverything) {
  struct Step {
    const char* what;
    MidiOp op;              // injected platform failure, or
    int failingAllocation;  // the n-th shared block (0: ring record, 1: slots, 2: context,
                            // then header and data of each buffer)
    MMRESULT expected;
  };
  const Step steps[] = {
      {"first prepare", MidiOp::Prepare, -1, MIDIERR_NOTREADY},
      {"first add", MidiOp::AddBuffer, -1, MIDIERR_NOTREADY},
      {"ring record", MidiOp::Open, 0, MMSYSERR_NOMEM},
      {"ring slots", MidiOp::Open, 1, MMSYSERR_NOMEM},
      {"context", MidiOp::Open, 2, MMSYSERR_NOMEM},
      {"first buffer header", MidiOp::Open, 3, MMSYSERR_NOMEM},
      {"first buffer data", MidiOp::Open, 4, MMSYSERR_NOMEM},
      {"last buffer data", MidiOp::Open, 3 + 2 * 3 + 1, MMSYSERR_NOMEM},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    {
      TMidiInput input(nullptr);
      input.SetSysexBufferSize(200);
      input.SetSysexBufferCount(4);
      if (step.failingAllocation < 0) {
        faults_->FailNext(step.op, step.expected);
      } else {
        platform::testing::FailGlobalAllocAfter(step.failingAllocation);
      }
      input.OpenDevice();
      platform::testing::FailGlobalAllocAfter(-1);
      EXPECT_EQ(input.State(), TMidiInputState::Closed);
      EXPECT_EQ(input.Error(), step.expected);
      EXPECT_EQ(input.SysexBufferListSize(), 0u);
      EXPECT_TRUE(DeviceIsFree());
      // Only the blocks of a probe's own come and go; this component holds none.
      EXPECT_EQ(LiveGlobalBlocks(), blocksBefore_);
      input.OpenDevice();
      EXPECT_TRUE(input.IsOpen()) << "the component is usable again";
    }
    EXPECT_EQ(LiveGlobalBlocks(), blocksBefore_);
    faults_->ClearFailures();
  }
}

TEST_F(Input, FailedCloseStepRaisesLeavesItClosedAndNothingLeaks) {
  for (const MidiOp op : {MidiOp::Reset, MidiOp::Unprepare, MidiOp::Close}) {
    SCOPED_TRACE(static_cast<int>(op));
    {
      Events events;
      auto input = Listening(events, 16, 200, 3);
      faults_->FailNext(op, MMSYSERR_NOTENABLED);
      try {
        input->CloseDevice();
        ADD_FAILURE() << "no error";
      } catch (const EMidiInputError& error) {
        EXPECT_EQ(error.Message(), input->ErrorText(MMSYSERR_NOTENABLED));
      }
      EXPECT_EQ(input->State(), TMidiInputState::Closed);
      EXPECT_EQ(input->Error(), MMSYSERR_NOTENABLED);
      EXPECT_EQ(input->PendingCount(), 0);
      // Reopening finishes a close the driver refused and opens afresh.
      input->OpenDevice();
      EXPECT_TRUE(input->IsOpen());
      faults_->FailNext(op, MMSYSERR_NOTENABLED);
      EXPECT_THROW(input->CloseDevice(), EMidiInputError);
    }  // the destructor finishes whatever the refused close left
    EXPECT_TRUE(DeviceIsFree());
    EXPECT_EQ(LiveGlobalBlocks(), blocksBefore_);
  }
}

TEST_F(Input, FailedRecyclingRaisesAndKeepsTheEntryForTheNextTake) {
  Events unused;
  auto input = Listening(unused, 16, 200, 2);
  input->OnMidiInput = nullptr;
  driver_->InjectSysex("In A", {0xF0, 0x11, 0x22, 0xF7});
  ASSERT_TRUE(driver_->WaitIdle("In A"));
  ASSERT_EQ(input->PendingCount(), 1);
  faults_->FailNext(MidiOp::AddBuffer, MIDIERR_NOTREADY);
  EXPECT_THROW(input->TakeEvent(), EMidiInputError);
  EXPECT_EQ(input->Error(), MIDIERR_NOTREADY);
  EXPECT_EQ(input->PendingCount(), 1);
  const auto event = input->TakeEvent();
  ASSERT_NE(event, nullptr);
  ASSERT_EQ(event->SysexSize, 4);
  EXPECT_EQ(event->SysexData[1], 0x11);
  EXPECT_EQ(input->PendingCount(), 0);
}

// Unplugged while its system exclusive data waits: a gone device takes no buffer back and
// needs none, so neither handing out the data nor the notice of an entry that the full ring
// lost raises an error, and no data that had arrived is kept back.
TEST_F(Input, BuffersThatAGoneDeviceCannotTakeBackRaiseNothingAndTheirDataIsHandedOut) {
  Events unused;
  auto input = Listening(unused, 2, 200, 5);
  input->OnMidiInput = nullptr;
  int lost = 0;
  input->OnOverflow = [&](TMidiInput*) { ++lost; };
  for (const BYTE data : {0x11, 0x22, 0x33}) driver_->InjectSysex("In A", {0xF0, data, 0xF7});
  ASSERT_TRUE(driver_->WaitIdle("In A"));
  ASSERT_TRUE(driver_->RemoveInput("In A"));

  bool reported = false;
  EXPECT_NO_THROW(reported = platform::PumpNotificationsUntil([&] { return lost == 1; }, kWait));
  EXPECT_TRUE(reported) << "the third message's loss";
  for (const BYTE data : {0x11, 0x22}) {
    std::unique_ptr<TMyMidiEvent> event;
    EXPECT_NO_THROW(event = input->TakeEvent());
    ASSERT_NE(event, nullptr);
    ASSERT_EQ(event->SysexSize, 3);
    EXPECT_EQ(event->SysexData[1], data);
  }
  EXPECT_EQ(input->PendingCount(), 0);
  EXPECT_NO_THROW(input->CloseDevice());
  EXPECT_FALSE(input->IsOpen());
}

TEST_F(Input, DestroyedWhileOpenClosesTheDeviceFirst) {
  {
    Events events;
    auto input = Listening(events, 64, 200, 5);
    input->OnMidiInput = nullptr;
    driver_->InjectShort("In A", 0x643C90);
    driver_->InjectSysex("In A", {0xF0, 0x01, 0xF7});
    ASSERT_TRUE(driver_->WaitIdle("In A"));
    EXPECT_EQ(input->PendingCount(), 2);
  }
  EXPECT_TRUE(DeviceIsFree());
}

TEST_F(Input, ErrorTextComesFromThePlatformOrSaysOutOfRange) {
  TMidiInput input(nullptr);
  char text[128];
  ASSERT_EQ(midiInGetErrorTextA(MMSYSERR_NOMEM, text, sizeof text), MMSYSERR_NOERROR);
  EXPECT_EQ(input.ErrorText(MMSYSERR_NOMEM), text);
  EXPECT_EQ(input.ErrorText(999), "Specified error number is out of range");
}

TEST_F(Input, ConnectedWhileOpenOnADeviceThatIsThere) {
  TMidiInput closed(nullptr);
  EXPECT_FALSE(closed.Connected());
  Events events;
  auto input = Listening(events);
  EXPECT_TRUE(input->Connected());
  ASSERT_TRUE(driver_->RemoveInput("In A"));
  EXPECT_FALSE(input->Connected());
  EXPECT_TRUE(input->IsOpen());
  // A device that has gone closes all the same, and its buffers and ring go with it.
  EXPECT_NO_THROW(input->CloseDevice());
  EXPECT_FALSE(input->IsOpen());
  EXPECT_EQ(input->SysexBufferListSize(), 0u);
  driver_->AddInput("In A");
  input->SetProductName("In A");
  input->OpenDevice();
  EXPECT_TRUE(input->Connected()) << "the device that came back";
}

}  // namespace
