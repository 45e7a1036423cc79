// The main window while devices come and go, over the virtual MIDI driver: the lists follow
// the devices and keep wanting what is absent, a pair whose device went away stops and its
// output releases what it held, a wanted device that comes back is opened again by itself, and
// the settings file keeps the wanted names.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <fstream>
#include <sstream>

#include "app/MainWin.h"
#include "app_event_loop.h"
#include "app_window_fixture.h"
#include "faulty_midi_driver.h"
#include "platform/IniFile.h"
#include "platform/midiservice/virtual/VirtualMidi.h"

using platform::VirtualMidiDriver;

namespace {

using Bytes = std::vector<BYTE>;

const std::vector<std::string> kInputs = {"Midi Through", "KESTRA", "MIDIIN2 (KESTRA)"};
const std::vector<std::string> kOutputs = {"Midi Through", "KES", "KES 2"};
const std::string kIn1 = kInputs[1], kIn2 = kInputs[2], kOut1 = kOutputs[1], kOut2 = kOutputs[2];

QStringList Entries(const QComboBox& list) {
  QStringList entries;
  for (int i = 0; i < list.count(); ++i) entries << list.itemText(i);
  return entries;
}

class DevicesTest : public WindowFixture {
 protected:
  std::string ReadSettings() const {
    std::ifstream in(SettingsPath(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  void Start() {
    driver_ = std::make_shared<VirtualMidiDriver>(kInputs, kOutputs);
    faults_ = std::make_shared<faults::FaultyMidiDriver>(driver_);
    platform::SetMidiDriver(faults_);
    form_ = std::make_unique<TForm1>(*application_);
    form_->show();
  }

  // The log's lines about devices, as opposed to the monitor lines of messages.
  QStringList DeviceLines() const {
    QStringList lines;
    for (const QString& line : LogLines()) {
      if (line.endsWith(" disconnected") || line.endsWith(" reconnected") ||
          line.contains(" could not be opened: ")) {
        lines << line;
      }
    }
    return lines;
  }
  // No error box of any kind: neither the window's nor the report of the input handlers.
  bool NoErrorReported() const {
    return form_->findChildren<QMessageBox*>().isEmpty() &&
           application_->NotificationErrors().Count() == 0;
  }

  // Sends a short message into `input` and waits until `output` has sent it on; returns it.
  Bytes RouteOne(const std::string& input, const std::string& output, BYTE status, BYTE data1,
                 BYTE data2) {
    const std::size_t before = driver_->SentCount(output);
    EXPECT_TRUE(driver_->InjectShort(input, Pack(status, data1, data2))) << input;
    if (!WaitUntil([&] { return driver_->SentCount(output) == before + 1; })) return {};
    return driver_->Sent(output).back().bytes;
  }
  std::vector<Bytes> SentTo(const std::string& output) {
    std::vector<Bytes> sent;
    for (const auto& message : driver_->Sent(output)) sent.push_back(message.bytes);
    return sent;
  }

  std::shared_ptr<VirtualMidiDriver> driver_;
  std::shared_ptr<faults::FaultyMidiDriver> faults_;
};

// Pair 2 holds a note all along: had its output ever been closed, its Note Off would show.
TEST_F(DevicesTest, AnInputThatGoesAwayReleasesItsOutputsNotesAndComesBackByItself) {
  Start();
  ASSERT_TRUE(AllOpen());
  ASSERT_EQ(RouteOne(kIn1, kOut1, 0x90, 60, 100), (Bytes{0x90, 60, 100}));
  ASSERT_EQ(RouteOne(kIn1, kOut1, 0x91, 62, 90), (Bytes{0x91, 62, 90}));
  ASSERT_EQ(RouteOne(kIn1, kOut1, 0xB0, 64, 127), (Bytes{0xB0, 64, 127}));
  ASSERT_EQ(RouteOne(kIn2, kOut2, 0x90, 64, 80), (Bytes{0x90, 64, 80}));
  driver_->ClearSent(kOut1);

  ASSERT_TRUE(driver_->RemoveInput(kIn1));
  ASSERT_TRUE(WaitUntil([&] { return !form_->MIDIInput1->IsOpen(); }));
  // By channel: its notes, then its pedal.
  ASSERT_TRUE(driver_->WaitSent(kOut1, 3));
  EXPECT_EQ(SentTo(kOut1), (std::vector<Bytes>{{0x80, 60, 64}, {0xB0, 64, 0}, {0x81, 62, 64}}));
  EXPECT_TRUE(form_->MidiOutput1->IsOpen());
  EXPECT_EQ(DeviceLines(), QStringList{"KESTRA disconnected"});
  EXPECT_TRUE(NoErrorReported());
  // Both input lists hold the present devices only, each keeping its choice by name.
  EXPECT_EQ(Entries(*form_->cmbInput), (QStringList{"Midi Through", "MIDIIN2 (KESTRA)"}));
  EXPECT_EQ(Entries(*form_->cmbInput2), Entries(*form_->cmbInput));
  EXPECT_EQ(form_->cmbInput->currentIndex(), -1);
  EXPECT_TRUE(form_->cmbInput->toolTip().contains("KESTRA is not connected"));
  EXPECT_EQ(form_->cmbInput2->currentText(), "MIDIIN2 (KESTRA)");
  EXPECT_TRUE(form_->cmbInput2->toolTip().isEmpty());
  EXPECT_EQ(RouteOne(kIn2, kOut2, 0x90, 65, 80), (Bytes{0x90, 65, 80})) << "the other pair";

  driver_->AddInput(kIn1);
  ASSERT_TRUE(WaitUntil([&] { return form_->MIDIInput1->IsOpen(); }));
  EXPECT_EQ(DeviceLines(), (QStringList{"KESTRA disconnected", "KESTRA reconnected"}));
  EXPECT_EQ(Entries(*form_->cmbInput), (QStringList{"Midi Through", "MIDIIN2 (KESTRA)", "KESTRA"}));
  EXPECT_EQ(form_->cmbInput->currentText(), "KESTRA");
  EXPECT_TRUE(form_->cmbInput->toolTip().isEmpty());
  EXPECT_EQ(RouteOne(kIn1, kOut1, 0x90, 61, 100), (Bytes{0x90, 61, 84})) << "corrected as ever";
  EXPECT_EQ(SentTo(kOut1).size(), 4u) << "the releases and the new note, nothing else";
  EXPECT_EQ(SentTo(kOut2), (std::vector<Bytes>{{0x90, 64, 80}, {0x90, 65, 80}}));
  EXPECT_TRUE(NoErrorReported());
}

TEST_F(DevicesTest, AnOutputThatGoesAwayStopsItsPairAndBothComeBackWithIt) {
  Start();
  ASSERT_EQ(RouteOne(kIn1, kOut1, 0x90, 60, 100), (Bytes{0x90, 60, 100}));
  ASSERT_EQ(RouteOne(kIn2, kOut2, 0x90, 64, 80), (Bytes{0x90, 64, 80}));

  ASSERT_TRUE(driver_->RemoveOutput(kOut1));
  ASSERT_TRUE(WaitUntil([&] { return !form_->MidiOutput1->IsOpen(); }));
  EXPECT_FALSE(form_->MIDIInput1->IsOpen()) << "nothing is routed into a stopped pair";
  EXPECT_FALSE(driver_->InjectShort(kIn1, Pack(0x90, 62, 100)));
  // One line, for the device that went; the input's close is the pair's, not its device's.
  EXPECT_EQ(DeviceLines(), QStringList{"KES disconnected"});
  EXPECT_TRUE(NoErrorReported());
  EXPECT_EQ(Entries(*form_->cmbOutput), (QStringList{"Midi Through", "KES 2"}));
  EXPECT_EQ(form_->cmbOutput2->currentText(), "KES 2");
  EXPECT_EQ(form_->cmbInput->currentText(), "KESTRA");
  EXPECT_EQ(RouteOne(kIn2, kOut2, 0x90, 65, 80), (Bytes{0x90, 65, 80})) << "the other pair";

  driver_->AddOutput(kOut1);
  ASSERT_TRUE(WaitUntil([&] { return AllOpen(); }));
  EXPECT_EQ(DeviceLines(), (QStringList{"KES disconnected", "KES reconnected"}));
  EXPECT_EQ(form_->cmbOutput->currentText(), "KES");
  EXPECT_EQ(RouteOne(kIn1, kOut1, 0x90, 62, 70), (Bytes{0x90, 62, 70}));
  EXPECT_EQ(SentTo(kOut1), (std::vector<Bytes>{{0x90, 62, 70}})) << "the new device's only";
  EXPECT_EQ(SentTo(kOut2), (std::vector<Bytes>{{0x90, 64, 80}, {0x90, 65, 80}}));
  EXPECT_TRUE(NoErrorReported());
}

// Gone and back between two checks: the name is listed as before, but the open device is dead.
TEST_F(DevicesTest, ADeviceReplacedBetweenTwoChecksIsOpenedAnew) {
  Start();
  ASSERT_TRUE(driver_->RemoveInput(kIn2));
  driver_->AddInput(kIn2);
  ASSERT_TRUE(WaitUntil([&] { return DeviceLines().size() == 2; }));
  EXPECT_EQ(DeviceLines(),
            (QStringList{"MIDIIN2 (KESTRA) disconnected", "MIDIIN2 (KESTRA) reconnected"}));
  EXPECT_TRUE(form_->MidiInput2->Connected());
  EXPECT_EQ(RouteOne(kIn2, kOut2, 0x90, 60, 50), (Bytes{0x90, 60, 50}));
  EXPECT_TRUE(NoErrorReported());
}

// Messages sent to an output whose device has gone, before the check has seen it go, are lost
// without an error; the check then stops the pair.
TEST_F(DevicesTest, SendingToAnOutputThatHasGoneRaisesNoError) {
  Start();
  ASSERT_TRUE(driver_->RemoveOutput(kOut2));
  ASSERT_TRUE(driver_->InjectShort(kIn2, Pack(0x90, 60, 50)));
  ASSERT_TRUE(driver_->InjectShort(kIn2, Pack(0x90, 62, 50)));
  ASSERT_TRUE(driver_->WaitIdle(kIn2));
  EXPECT_NO_THROW(form_->MidiInput2MidiInput(form_->MidiInput2));
  EXPECT_EQ(form_->MidiInput2->PendingCount(), 0);
  ASSERT_TRUE(WaitUntil([&] { return !form_->MidiOutput2->IsOpen(); }));
  EXPECT_EQ(DeviceLines(), QStringList{"KES 2 disconnected"});
  EXPECT_TRUE(NoErrorReported());
  EXPECT_TRUE(form_->MIDIInput1->IsOpen());
  EXPECT_TRUE(form_->MidiOutput1->IsOpen());
}

// A keyboard unplugged while its system exclusive data waits for the window: what had arrived
// is logged and sent on, without an error, and the check then stops the pair.
TEST_F(DevicesTest, SysexWaitingFromAnInputThatHasGoneIsSentOnWithoutAnError) {
  Start();
  const Bytes sysex = {0xF0, 0x43, 0x10, 0x4C, 0xF7};
  ASSERT_TRUE(driver_->InjectShort(kIn2, Pack(0x90, 60, 50)));
  ASSERT_TRUE(driver_->InjectSysex(kIn2, sysex));
  ASSERT_TRUE(driver_->InjectShort(kIn2, Pack(0x80, 60, 64)));
  ASSERT_TRUE(driver_->WaitIdle(kIn2));
  ASSERT_TRUE(driver_->RemoveInput(kIn2));
  EXPECT_NO_THROW(form_->MidiInput2MidiInput(form_->MidiInput2));
  EXPECT_EQ(form_->MidiInput2->PendingCount(), 0);
  ASSERT_TRUE(driver_->WaitSent(kOut2, 3));
  EXPECT_EQ(SentTo(kOut2), (std::vector<Bytes>{{0x90, 60, 50}, sysex, {0x80, 60, 64}}));
  ASSERT_TRUE(WaitUntil([&] { return !form_->MidiInput2->IsOpen(); }));
  EXPECT_EQ(DeviceLines(), QStringList{"MIDIIN2 (KESTRA) disconnected"});
  EXPECT_TRUE(NoErrorReported());
  EXPECT_TRUE(form_->MIDIInput1->IsOpen());
  EXPECT_TRUE(form_->MidiOutput2->IsOpen());
}

// The indexes of the devices after the one that went change; the choices go by name, and the
// open components are left alone.
TEST_F(DevicesTest, ListsFollowTheDevicesAndKeepTheirChoicesByName) {
  Start();
  ASSERT_TRUE(driver_->RemoveInput("Midi Through"));
  ASSERT_TRUE(driver_->RemoveOutput("Midi Through"));
  driver_->AddOutput("Synth");
  ASSERT_TRUE(WaitUntil([&] {
    return Entries(*form_->cmbOutput2) == QStringList{"KES", "KES 2", "Synth"};
  }));
  EXPECT_EQ(Entries(*form_->cmbOutput), Entries(*form_->cmbOutput2));
  EXPECT_EQ(Entries(*form_->cmbInput), (QStringList{"KESTRA", "MIDIIN2 (KESTRA)"}));
  EXPECT_EQ(Entries(*form_->cmbInput2), Entries(*form_->cmbInput));
  const std::vector<int> selections = {
      form_->cmbInput->currentIndex(), form_->cmbInput2->currentIndex(),
      form_->cmbOutput->currentIndex(), form_->cmbOutput2->currentIndex()};
  EXPECT_EQ(selections, (std::vector<int>{0, 1, 0, 1}));
  EXPECT_TRUE(AllOpen());
  EXPECT_TRUE(DeviceLines().isEmpty()) << "no wanted device came or went";
  EXPECT_TRUE(driver_->InjectShort(kIn1, Pack(0x90, 60, 1)));
  EXPECT_TRUE(WaitUntil([&] { return driver_->SentCount(kOut1) == 1; }));
  EXPECT_EQ(driver_->SentCount("Synth"), 0u);
}

// The start-up reports the missing device as it always did; once it appears, the components
// that the failed start left closed are opened, and both pairs route.
TEST_F(DevicesTest, AStoredDeviceThatAppearsAfterTheStartIsListedAndOpened) {
  WriteSettings(
      "[Morvane]\nMIDIIN1=KESTRA\nMIDIIN2=MIDIIN2 (KESTRA)\nMIDIOUT1=KES\n"
      "MIDIOUT2=Late Loop\n");
  Start();
  ASSERT_EQ(form_->findChildren<QMessageBox*>().size(), 1);
  EXPECT_FALSE(form_->MIDIInput1->IsOpen());
  EXPECT_EQ(DeviceLines(), QStringList{"Late Loop disconnected"});
  EXPECT_TRUE(form_->cmbOutput2->toolTip().contains("Late Loop"));

  // A device that nobody wants is listed, and nothing is opened for it.
  driver_->AddInput("Another Keyboard");
  ASSERT_TRUE(WaitUntil([&] { return form_->cmbInput2->count() == 4; }));
  ProcessEventsFor(3 * TDeviceWatch::kCheckMs);
  EXPECT_FALSE(form_->MIDIInput1->IsOpen()) << "only the device that was missing opens them";

  driver_->AddOutput("Late Loop");
  ASSERT_TRUE(WaitUntil([&] { return AllOpen(); }));
  EXPECT_EQ(form_->MidiOutput2->ProductName(), "Late Loop");
  EXPECT_EQ(form_->cmbOutput2->currentText(), "Late Loop");
  EXPECT_TRUE(form_->cmbOutput2->toolTip().isEmpty());
  EXPECT_EQ(DeviceLines(), (QStringList{"Late Loop disconnected", "Late Loop reconnected"}));
  EXPECT_EQ(RouteOne(kIn1, kOut1, 0x90, 60, 10), (Bytes{0x90, 60, 10}));
  EXPECT_EQ(RouteOne(kIn2, "Late Loop", 0x90, 60, 20), (Bytes{0x90, 60, 20}));
  EXPECT_EQ(form_->findChildren<QMessageBox*>().size(), 1) << "no box beyond the start's";
}

// A device that is back but refuses to open is tried again at a slowing pace while it stays
// listed, with one line for the whole return; a pick opens it at once.
TEST_F(DevicesTest, ADeviceThatRefusesToOpenWhenBackIsTriedAgainWithOneLine) {
  Start();
  ASSERT_TRUE(driver_->RemoveOutput(kOut1));
  ASSERT_TRUE(WaitUntil([&] { return !form_->MidiOutput1->IsOpen(); }));
  faults_->FailAlways(faults::MidiOp::Open, MMSYSERR_ALLOCATED, kOut1);
  driver_->AddOutput(kOut1);
  ASSERT_TRUE(WaitUntil([&] { return DeviceLines().size() == 2; }));
  EXPECT_EQ(DeviceLines().back(), "KES could not be opened: The MIDI device is already in use");
  ProcessEventsFor(8 * TDeviceWatch::kCheckMs);
  EXPECT_EQ(DeviceLines().size(), 2) << "one line for the return, not one per try";
  EXPECT_FALSE(form_->MidiOutput1->IsOpen());
  EXPECT_FALSE(form_->MIDIInput1->IsOpen());
  EXPECT_TRUE(NoErrorReported());

  // It gives in: the next try opens the pair, without a pick.
  faults_->ClearFailures();
  ASSERT_TRUE(WaitUntil([&] { return AllOpen(); }, TRoutePair::kLongestRetryMs + 2000));
  EXPECT_EQ(DeviceLines().back(), "KES reconnected");
  EXPECT_EQ(RouteOne(kIn1, kOut1, 0x90, 60, 10), (Bytes{0x90, 60, 10}));

  // Refused again after another return, a pick still opens it at once.
  ASSERT_TRUE(driver_->RemoveOutput(kOut1));
  ASSERT_TRUE(WaitUntil([&] { return !form_->MidiOutput1->IsOpen(); }));
  faults_->FailNext(faults::MidiOp::Open, MMSYSERR_ALLOCATED, kOut1);
  driver_->AddOutput(kOut1);
  ASSERT_TRUE(WaitUntil([&] { return DeviceLines().size() == 5; }));
  emit form_->cmbInput->activated(form_->cmbInput->currentIndex());
  EXPECT_TRUE(AllOpen());
  EXPECT_TRUE(NoErrorReported());
}

// A device chosen in this run that went away is still written, also after picks in the other
// lists; an absent name read from the file goes back as it was read; a list that wants nothing
// writes nothing.
TEST_F(DevicesTest, TheSettingsFileKeepsTheWantedNamesOfAbsentDevices) {
  Start();
  ASSERT_TRUE(AllOpen());
  ASSERT_TRUE(driver_->RemoveInput(kIn2));
  ASSERT_TRUE(WaitUntil([&] { return !form_->MidiInput2->IsOpen(); }));
  // A pick elsewhere reopens all four and fails on the absent one, as any pick with an empty
  // list does; the absent name is still wanted.
  form_->cmbOutput->setCurrentIndex(0);
  emit form_->cmbOutput->activated(0);
  EXPECT_EQ(form_->cmbInput2->currentIndex(), -1);
  EXPECT_TRUE(form_->cmbInput2->toolTip().contains("MIDIIN2 (KESTRA)"));
  TCloseAction action = caHide;
  form_->FormClose(form_.get(), action);
  EXPECT_EQ(ReadSettings(),
            "[Morvane]\ntweak=16\nMIDIIN1=KESTRA\nMIDIIN2=MIDIIN2 (KESTRA)\n"
            "MIDIOUT1=Midi Through\nMIDIOUT2=KES 2\nminimized=0\n");

  // The next run starts with it missing, wanting it all the same.
  form_.reset();
  WriteSettings("[Morvane]\nMIDIIN2=Gone\n");
  driver_ = std::make_shared<VirtualMidiDriver>(kInputs, kOutputs);
  platform::SetMidiDriver(driver_);
  form_ = std::make_unique<TForm1>(*application_);
  form_->show();
  form_->cmbOutput2->setCurrentIndex(-1);  // wants nothing: its key is not written
  form_->FormClose(form_.get(), action);
  EXPECT_EQ(ReadSettings(),
            "[Morvane]\nMIDIIN2=Gone\ntweak=16\nMIDIIN1=KESTRA\nMIDIOUT1=KES\nminimized=0\n");
}

TEST_F(DevicesTest, NothingIsOpenedAgainOnceTheWindowIsClosed) {
  Start();
  ASSERT_TRUE(driver_->RemoveOutput(kOut1));
  ASSERT_TRUE(WaitUntil([&] { return !form_->MidiOutput1->IsOpen(); }));
  TCloseAction action = caHide;
  form_->FormClose(form_.get(), action);
  driver_->AddOutput(kOut1);
  ProcessEventsFor(3 * TDeviceWatch::kCheckMs);
  EXPECT_FALSE(form_->MidiOutput1->IsOpen());
  EXPECT_FALSE(form_->MidiInput2->IsOpen());
}

}  // namespace
