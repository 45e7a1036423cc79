// The main window over the virtual MIDI driver: routing and velocity correction, the monitor
// log, the device scan and the settings file, device picks, the start-up timer, the controls,
// and error reports.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QMessageBox>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/DeviceScan.h"
#include "app/MainWin.h"
#include "app_event_loop.h"
#include "app_window_fixture.h"
#include "faulty_midi_driver.h"
#include "monitor/Monprocs.h"
#include "platform/IniFile.h"
#include "platform/midiservice/virtual/VirtualMidi.h"

using platform::VirtualMidiDriver;

namespace {

// The keyboard's second port is named after its first, not beginning with it.
const std::vector<std::string> kInputs = {"Midi Through", "KESTRA", "MIDIIN2 (KESTRA)"};
const std::vector<std::string> kOutputs = {"Midi Through", "KES", "KES 2"};
const std::string kIn1 = kInputs[1], kIn2 = kInputs[2], kOut1 = kOutputs[1], kOut2 = kOutputs[2];

// Records the window's cursor at the moment an error box appears.
class CursorAtReport : public QObject {
 public:
  explicit CursorAtReport(QWidget& window) : window_(window) { qApp->installEventFilter(this); }
  ~CursorAtReport() override { qApp->removeEventFilter(this); }
  std::vector<Qt::CursorShape> shapes;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && qobject_cast<QMessageBox*>(watched)) {
      shapes.push_back(window_.cursor().shape());
    }
    return false;
  }

 private:
  QWidget& window_;
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A device named as a MIDI system lists it, and the client it reports for it.
struct Device {
  std::string name, client;
};

class WindowTest : public WindowFixture {
 protected:
  // Creates the window over these devices, and optionally shows it (which runs the start-up).
  void Make(const std::vector<std::string>& inputs = kInputs,
            const std::vector<std::string>& outputs = kOutputs) {
    driver_ = std::make_shared<VirtualMidiDriver>(inputs, outputs);
    Install();
    form_ = std::make_unique<TForm1>(*application_);
  }
  void Start(const std::vector<std::string>& inputs = kInputs,
             const std::vector<std::string>& outputs = kOutputs) {
    Make(inputs, outputs);
    form_->show();
  }
  // Starts the window over devices whose clients the driver is told, as on ALSA, where a port
  // named after its client is listed without the client in front.
  void StartWithClients(const std::vector<Device>& inputs, const std::vector<Device>& outputs) {
    driver_ = std::make_shared<VirtualMidiDriver>();
    for (const Device& device : inputs) driver_->AddInput(device.name, device.client);
    for (const Device& device : outputs) driver_->AddOutput(device.name, device.client);
    Install();
    form_ = std::make_unique<TForm1>(*application_);
    form_->show();
  }

  // Puts the driver behind the MIDI service, wrapped so that a test can make it fail.
  void Install() {
    faults_ = std::make_shared<faults::FaultyMidiDriver>(driver_);
    platform::SetMidiDriver(faults_);
  }

  bool NoneOpen() const {
    return !form_->MIDIInput1->IsOpen() && !form_->MidiOutput1->IsOpen() &&
           !form_->MidiInput2->IsOpen() && !form_->MidiOutput2->IsOpen();
  }
  std::vector<int> Selections() const {
    return {form_->cmbInput->currentIndex(), form_->cmbInput2->currentIndex(),
            form_->cmbOutput->currentIndex(), form_->cmbOutput2->currentIndex()};
  }
  // The framework's error boxes over the window, newest last.
  QList<QMessageBox*> ErrorBoxes() const { return form_->findChildren<QMessageBox*>(); }

  // Injects one short message on input 1 or 2 and returns what its output sent for it.
  std::vector<BYTE> RouteOne(int input, BYTE status, BYTE data1, BYTE data2) {
    const std::string& in = input == 1 ? kIn1 : kIn2;
    const std::string& out = input == 1 ? kOut1 : kOut2;
    const std::size_t before = driver_->SentCount(out);
    EXPECT_TRUE(driver_->InjectShort(in, Pack(status, data1, data2)));
    if (!WaitUntil([&] { return driver_->SentCount(out) == before + 1; })) return {};
    return driver_->Sent(out).back().bytes;
  }

  std::shared_ptr<VirtualMidiDriver> driver_;
  std::shared_ptr<faults::FaultyMidiDriver> faults_;
};

struct RouteCase {
  int input;
  BYTE status, note, velocity;
  int tweak;
  BYTE sent;          // the velocity that goes out
  const char* label;  // l_vel afterwards; null: left as it was
};

TEST_F(WindowTest, RoutesEachInputToItsOutputSofteningBlackKeysOnChannelOne) {
  Start();
  ASSERT_TRUE(AllOpen());
  const RouteCase cases[] = {
      {1, 0x90, 61, 100, 16, 84, "Vel: 64 > 54"},
      {2, 0x90, 61, 100, 16, 84, "Vel: 100 > 84"},
      {1, 0x90, 60, 100, 16, 100, nullptr},  // white key
      {1, 0x91, 61, 100, 16, 100, nullptr},  // channel 2
      {2, 0x80, 61, 100, 16, 100, nullptr},  // Note Off
      {1, 0x90, 61, 16, 16, 16, nullptr},    // below the window
      {1, 0x90, 61, 112, 16, 112, nullptr},  // above the window
      {1, 0x90, 61, 17, 16, 1, "Vel: 11 > 01"},
      {1, 0x90, 61, 111, 16, 95, "Vel: 6F > 5F"},
      {2, 0x90, 61, 100, 0, 100, "Vel: 100 > 100"},
      {2, 0x90, 61, 20, 20, 1, "Vel: 20 > 1"},   // never silenced
      {1, 0x90, 61, 17, 32, 1, "Vel: 11 > 01"},  // never wrapped round
      {2, 0x90, 61, 0, 16, 0, nullptr},          // a release stays a release
      {1, 0x90, 21, 100, 16, 100, nullptr},      // lowest key, white
      {1, 0x90, 108, 100, 16, 100, nullptr},     // highest key, white
      {1, 0x90, 22, 100, 16, 84, "Vel: 64 > 54"},
      {2, 0x90, 106, 100, 16, 84, "Vel: 100 > 84"},
      {2, 0x90, 118, 100, 16, 100, nullptr},  // black, but beyond the 88 keys
      {1, 0xB0, 61, 100, 16, 100, nullptr},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "input " << c.input << " status " << int(c.status) << " note " << int(c.note)
                 << " velocity " << int(c.velocity) << " tweak " << c.tweak);
    form_->sl_tweak->SetValue(c.tweak);
    form_->l_vel->setText("unchanged");
    EXPECT_EQ(RouteOne(c.input, c.status, c.note, c.velocity),
              (std::vector<BYTE>{c.status, c.note, c.sent}));
    EXPECT_EQ(form_->l_vel->text().toStdString(), c.label ? c.label : "unchanged");
    // The log shows the message as it was received, before any correction.
    TMyMidiEvent received;
    received.Status = c.status;
    received.DataByte1 = c.note;
    received.DataByte2 = c.velocity;
    ASSERT_FALSE(LogLines().isEmpty());
    EXPECT_EQ(LogLines().back().mid(8).toStdString(), MonitorLine(received).substr(8));
  }
}

TEST_F(WindowTest, PassesSystemExclusiveUnchangedAndNeverSeesClock) {
  Start();
  const std::vector<BYTE> sysex = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
  ASSERT_TRUE(driver_->InjectShort(kIn2, 0xF8));
  ASSERT_TRUE(driver_->InjectSysex(kIn2, sysex));
  ASSERT_TRUE(driver_->InjectShort(kIn2, 0xFE));
  ASSERT_TRUE(driver_->InjectShort(kIn2, Pack(0x90, 60, 1)));
  ASSERT_TRUE(WaitUntil([&] { return driver_->SentCount(kOut2) == 2; }));
  // A long message is taken by the driver later than a short one sent after it, so only the
  // log shows the order of arrival.
  auto sent = driver_->Sent(kOut2);
  std::sort(sent.begin(), sent.end(),
            [](const auto& a, const auto& b) { return a.isLong > b.isLong; });
  EXPECT_TRUE(sent[0].isLong);
  EXPECT_EQ(sent[0].bytes, sysex);
  EXPECT_EQ(sent[1].bytes, (std::vector<BYTE>{0x90, 60, 1}));
  ASSERT_EQ(LogLines().size(), 2);
  EXPECT_EQ(LogLines()[0].toStdString(), "Sysex (6): F0 7E 7F 06 01 F7 ");
  EXPECT_TRUE(LogLines()[1].endsWith("Note On"));
}

TEST_F(WindowTest, OneHandlerCallRoutesEverythingWaitingInOrder) {
  Start();
  form_->sl_tweak->SetValue(10);
  ASSERT_TRUE(driver_->InjectShort(kIn1, Pack(0x90, 61, 50)));
  ASSERT_TRUE(driver_->InjectShort(kIn1, Pack(0x90, 60, 50)));
  ASSERT_TRUE(driver_->InjectShort(kIn1, Pack(0x90, 63, 40)));
  ASSERT_TRUE(driver_->WaitIdle(kIn1));
  ASSERT_EQ(form_->MIDIInput1->PendingCount(), 3);
  form_->MIDIInput1MidiInput(form_->MIDIInput1);  // no pumping: a single call
  EXPECT_EQ(form_->MIDIInput1->PendingCount(), 0);
  ASSERT_TRUE(driver_->WaitSent(kOut1, 3));
  const auto sent = driver_->Sent(kOut1);
  EXPECT_EQ(sent[0].bytes, (std::vector<BYTE>{0x90, 61, 40}));
  EXPECT_EQ(sent[1].bytes, (std::vector<BYTE>{0x90, 60, 50}));
  EXPECT_EQ(sent[2].bytes, (std::vector<BYTE>{0x90, 63, 30}));
  EXPECT_EQ(LogLines().size(), 3);
  EXPECT_EQ(form_->l_vel->text(), "Vel: 28 > 1E");
}

TEST_F(WindowTest, TheLogHoldsWhatFitsAndDropsTheOldestLines) {
  Make();
  EXPECT_EQ(form_->LogCapacity(), 0) << "before the first resize";
  TMyMidiEvent event;
  event.Status = 0xFC;
  form_->LogMessage(event);
  EXPECT_EQ(form_->lstLog->count(), 0);

  form_->show();
  ASSERT_EQ(form_->lstLog->height(), 249);
  EXPECT_EQ(form_->LogCapacity(), 14);  // 249 / 16 - 1
  for (int i = 0; i < 20; ++i) RouteOne(1, 0xB0, 7, static_cast<BYTE>(i));
  ASSERT_EQ(LogLines().size(), 14);
  EXPECT_TRUE(LogLines().front().endsWith("B0       07    06     Control Change"));
  EXPECT_TRUE(LogLines().back().endsWith("B0       07    13     Control Change"));

  // A smaller list: 10 lines may be held, so the list keeps fewer than that.
  form_->lstLog->resize(417, 176);
  form_->FormResize(form_.get());
  EXPECT_EQ(form_->LogCapacity(), 10);
  ASSERT_EQ(LogLines().size(), 9);
  EXPECT_TRUE(LogLines().front().endsWith("B0       07    0B     Control Change"));

  // Rows of no height: nothing more is logged, but what is there stays; routing goes on.
  form_->lstLog->SetItemHeight(0);
  form_->FormResize(form_.get());
  EXPECT_EQ(form_->LogCapacity(), 0);
  EXPECT_EQ(RouteOne(1, 0xB0, 7, 0x20), (std::vector<BYTE>{0xB0, 7, 0x20}));
  EXPECT_EQ(LogLines().size(), 9);
}

// The lines of the log that report loss.
QStringList LossLines(const QStringList& lines) {
  return lines.filter(" lost");
}

// More than the 500-entry ring holds, injected while the window looks away: the rest is lost,
// and each input's burst of loss becomes one line with the count, once the loss has stopped.
TEST_F(WindowTest, AFullRingIsReportedOnceABurstWithTheCount) {
  Start();
  ASSERT_TRUE(AllOpen());
  for (int i = 0; i < 2000; ++i)
    ASSERT_TRUE(driver_->InjectShort(kIn1, Pack(0x90, 60, 1 + i % 100)));
  for (int i = 0; i < 600; ++i)
    ASSERT_TRUE(driver_->InjectShort(kIn2, Pack(0x91, 60, 1 + i % 100)));
  ASSERT_TRUE(driver_->WaitIdle(kIn1));
  ASSERT_TRUE(driver_->WaitIdle(kIn2));
  ASSERT_TRUE(WaitUntil([&] { return LossLines(LogLines()).size() >= 2; }));
  ProcessEventsFor(3 * TLossReport::kQuietMs);  // nothing more comes for this burst
  QStringList reported = LossLines(LogLines());
  reported.sort();
  EXPECT_EQ(reported,
            (QStringList{"MIDI input 1: 1,500 messages lost", "MIDI input 2: 100 messages lost"}));
  EXPECT_TRUE(driver_->WaitSent(kOut1, 500));
  EXPECT_TRUE(driver_->WaitSent(kOut2, 500));

  // A later burst is a burst of its own.
  for (int i = 0; i < 501; ++i) ASSERT_TRUE(driver_->InjectShort(kIn1, Pack(0x90, 61, 1)));
  ASSERT_TRUE(driver_->WaitIdle(kIn1));
  ASSERT_TRUE(WaitUntil([&] { return LogLines().back() == "MIDI input 1: 1 message lost"; }));
  ProcessEventsFor(3 * TLossReport::kQuietMs);
  EXPECT_EQ(LossLines(LogLines()).size(), 1) << LogLines().join("\n").toStdString();
}

// Messages that the MIDI system lost before they reached the input are logged like the
// input's own loss, and what came around them is routed.
TEST_F(WindowTest, WhatTheMidiSystemLostIsLoggedWithTheCount) {
  Start();
  ASSERT_TRUE(AllOpen());
  ASSERT_TRUE(driver_->InjectShort(kIn2, Pack(0x90, 60, 100)));
  ASSERT_TRUE(driver_->InjectLoss(kIn2, 2000));
  ASSERT_TRUE(driver_->InjectShort(kIn2, Pack(0x90, 62, 100)));
  ASSERT_TRUE(driver_->WaitIdle(kIn2));
  ASSERT_TRUE(WaitUntil([&] { return !LossLines(LogLines()).isEmpty(); }));
  ProcessEventsFor(3 * TLossReport::kQuietMs);
  EXPECT_EQ(LossLines(LogLines()), QStringList{"MIDI input 2: 2,000 messages lost"});
  EXPECT_TRUE(driver_->WaitSent(kOut2, 2));
}

TEST(LossReportLine, GroupsTheCountInThousands) {
  const std::vector<std::pair<std::uint64_t, QString>> cases{
      {1, "MIDI input 1: 1 message lost"},
      {999, "MIDI input 1: 999 messages lost"},
      {1234, "MIDI input 1: 1,234 messages lost"},
      {12345678, "MIDI input 1: 12,345,678 messages lost"},
  };
  for (const auto& [lost, line] : cases) EXPECT_EQ(TLossReport::Line("MIDI input 1", lost), line);
}

TEST_F(WindowTest, TheTweakLabelFollowsTheSlider) {
  Make();
  EXPECT_EQ(form_->l_tweak->text(), "Tweak: 16");
  form_->sl_tweak->SetValue(40);
  EXPECT_EQ(form_->l_tweak->text(), "Tweak: 32");
  QTest::keyClick(form_->sl_tweak, Qt::Key_Home);
  EXPECT_EQ(form_->l_tweak->text(), "Tweak: 0");
}

struct ScanCase {
  std::vector<std::string> inputs, outputs;
  std::vector<int> selections;  // cmbInput, cmbInput2, cmbOutput, cmbOutput2
};

// Without a settings file the lists keep what the scan picked.
TEST_F(WindowTest, TheScanPicksTheKeyboardAndTheLoopbackPorts) {
  const ScanCase cases[] = {
      {kInputs, kOutputs, {1, 2, 1, 2}},
      {{"a", "KESTRA", "MIDIIN2 (KESTRA)"}, {"o0", "o1", "o2", "KES", "o4"}, {1, 2, 3, 4}},
      {{"KESTRA A", "KESTRA B", "c"}, {"KES", "x"}, {1, 2, 0, 1}},
      {{"kestra 1", "My KESTRA", "c"}, {"KES 2", "x"}, {0, 0, 0, 0}},
      {{"KESTRA", "MIDIIN2 (KESTRA)"}, {"o0", "KES 2"}, {0, 1, -1, 0}},
      {{"x", "KESTRA 1"}, {"KES", "KES 2"}, {1, -1, 0, 1}},
      {{"KESTRA", "MIDIIN2 (KESTRA)"}, {}, {0, 1, -1, -1}},
      // Two identical loopbacks, each a device (and a client) of its own: the later one.
      {{"KESTRA", "MIDIIN2 (KESTRA)"}, {"KES", "KES", "o2"}, {0, 1, 1, 2}},
      {{"KESTRA", "MIDIIN2 (KESTRA)"}, {"Synth", "KES", "KES", "Other"}, {0, 1, 2, 3}},
      // A lone "KES", then a client "KES" with two ports: that client, at its first port.
      {{"KESTRA", "MIDIIN2 (KESTRA)"}, {"KES", "KES:loop 1", "KES:loop 2"}, {0, 1, 1, 2}},
      // On ALSA and JACK a name is "client:port": the rules look at the client, and a
      // device's second port never displaces its first.
      {{"Midi Through:Port-0", "KESTRA:MIDI 1", "KESTRA:MIDI 2"},
       {"Midi Through:Port-0", "KES:loop 1", "KES:loop 2"},
       {1, 2, 1, 2}},
      {{"KESTRA-1:MIDI 1", "KESTRA-1:MIDI 2", "KESTRA-2:MIDI 1", "KESTRA-2:MIDI 2"},
       {"KES:loop 1", "KES:loop 2", "KESX:loop 1", "KES 2:loop 1"},
       {2, 3, 0, 1}},
      {{"kestra:MIDI 1", "My KESTRA:MIDI 1", "Synth:KESTRA 1"},
       {"kes:loop 1", "KES2:loop 1", "Loop:KES"},
       {0, 0, 0, 0}},
      {{"KESTRA:MIDI 1", "KESTRA:MIDI 2"},
       {"o:1", "KES:loop 1", "KES:loop 2", "KES:loop 3"},
       {0, 1, 1, 2}},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.inputs[0] + " ...");
    form_.reset();
    Start(c.inputs, c.outputs);
    EXPECT_EQ(Selections(), c.selections);
    EXPECT_EQ(form_->cmbInput->count(), static_cast<int>(c.inputs.size()));
    EXPECT_EQ(form_->cmbOutput2->count(), static_cast<int>(c.outputs.size()));
    for (int i = 0; i < form_->cmbInput2->count(); ++i) {
      EXPECT_EQ(form_->cmbInput2->itemText(i).toStdString(), c.inputs[i]);
    }
  }
}

struct ClientScanCase {
  const char* what;
  std::vector<Device> inputs, outputs;
  std::vector<int> selections;  // cmbInput, cmbInput2, cmbOutput, cmbOutput2
};

// The scan goes by the client that the MIDI system reports for each device, not by the name.
TEST_F(WindowTest, TheScanGoesByTheClientTheMidiSystemReports) {
  const ClientScanCase cases[] = {
      {"a USB keyboard and loopback on ALSA, listed by their port names",
       {{"KESTRA-1 MIDI 1", "KESTRA-1"},
        {"KESTRA-1 MIDI 2", "KESTRA-1"},
        {"Midi Through Port-0", "Midi Through"}},
       {{"KES MIDI 1", "KES"}, {"KES MIDI 2", "KES"}, {"Midi Through Port-0", "Midi Through"}},
       {0, 1, 0, 1}},
      {"two keyboards: the last one's first port",
       {{"KESTRA-1 MIDI 1", "KESTRA-1"},
        {"KESTRA-1 MIDI 2", "KESTRA-1"},
        {"KESTRA-1 MIDI 1 #2", "KESTRA-1"},
        {"KESTRA-2 MIDI 1", "KESTRA-2"},
        {"KESTRA-2 MIDI 2", "KESTRA-2"}},
       {{"o", "o"}, {"KES:loop 1", "KES"}, {"KES:loop 2", "KES"}},
       {3, 4, 1, 2}},
      {"names that match belong to clients that do not",
       {{"KESTRA:MIDI 1", "kestra"}, {"KESTRA 1", "Synth"}, {"K:1", "KESTRA"}},
       {{"KES", "Loop"}, {"KES:1", "KES 2"}},
       {2, -1, -1, 0}},
      {"a client that matches whatever its ports are called",
       {{"x", "x"}, {"In A", "KESTRA"}, {"In B", "KESTRA"}},
       {{"o", "o"}, {"Out A", "KES"}, {"Out B", "KES"}},
       {1, 2, 1, 2}},
  };
  for (const ClientScanCase& c : cases) {
    SCOPED_TRACE(c.what);
    form_.reset();
    StartWithClients(c.inputs, c.outputs);
    EXPECT_EQ(Selections(), c.selections);
  }
}

// A two-port keyboard and a two-port loopback client as ALSA and JACK list them: a first start
// routes both pairs without a pick.
TEST_F(WindowTest, AFirstStartRoutesBothPairsOfTwoPortClients) {
  const struct {
    std::vector<Device> inputs, outputs;
    std::string in1, in2, out1, out2;  // the devices that the four components open
  } setups[] = {
      // "client:port", as JACK lists its clients' ports and ALSA a port not named after its
      // client.
      {{{"Midi Through:Port-0", "Midi Through"},
        {"KESTRA:MIDI 1", "KESTRA"},
        {"KESTRA:MIDI 2", "KESTRA"}},
       {{"KES:loop 1", "KES"}, {"KES:loop 2", "KES"}, {"Midi Through:Port-0", "Midi Through"}},
       "KESTRA:MIDI 1",
       "KESTRA:MIDI 2",
       "KES:loop 1",
       "KES:loop 2"},
      // A USB keyboard on ALSA: its ports' names begin with the client's, and stand alone.
      {{{"KESTRA-1 MIDI 1", "KESTRA-1"},
        {"KESTRA-1 MIDI 2", "KESTRA-1"},
        {"Midi Through Port-0", "Midi Through"}},
       {{"Midi Through Port-0", "Midi Through"}, {"KES MIDI 1", "KES"}, {"KES MIDI 2", "KES"}},
       "KESTRA-1 MIDI 1",
       "KESTRA-1 MIDI 2",
       "KES MIDI 1",
       "KES MIDI 2"},
  };
  for (const auto& setup : setups) {
    SCOPED_TRACE(setup.in1);
    form_.reset();
    StartWithClients(setup.inputs, setup.outputs);
    ASSERT_TRUE(AllOpen());
    EXPECT_TRUE(ErrorBoxes().isEmpty());
    EXPECT_EQ(form_->MIDIInput1->ProductName(), setup.in1);
    EXPECT_EQ(form_->MidiInput2->ProductName(), setup.in2);
    EXPECT_EQ(form_->MidiOutput1->ProductName(), setup.out1);
    EXPECT_EQ(form_->MidiOutput2->ProductName(), setup.out2);
    ASSERT_TRUE(driver_->InjectShort(setup.in1, Pack(0x90, 60, 100)));
    ASSERT_TRUE(driver_->InjectShort(setup.in2, Pack(0x90, 62, 90)));
    ASSERT_TRUE(WaitUntil([&] {
      return driver_->SentCount(setup.out1) == 1 && driver_->SentCount(setup.out2) == 1;
    }));
    EXPECT_EQ(driver_->Sent(setup.out1)[0].bytes, (std::vector<BYTE>{0x90, 60, 100}));
    EXPECT_EQ(driver_->Sent(setup.out2)[0].bytes, (std::vector<BYTE>{0x90, 62, 90}));
  }
}

TEST_F(WindowTest, AFirstRunOpensTheScannedDevicesAndStartsTheTimer) {
  Start();
  EXPECT_TRUE(AllOpen());
  EXPECT_EQ(form_->MIDIInput1->ProductName(), kIn1);
  EXPECT_EQ(form_->MidiOutput2->ProductName(), kOut2);
  EXPECT_TRUE(form_->ThreadedTimer1->Enabled());
  EXPECT_EQ(form_->sl_tweak->Value(), 16);
  EXPECT_FALSE(form_->cb_minimized->isChecked());
  EXPECT_TRUE(form_->Memo1->toPlainText().isEmpty());
  EXPECT_TRUE(ErrorBoxes().isEmpty());
  EXPECT_FALSE(std::filesystem::exists(SettingsPath())) << "showing wrote the settings";
}

struct SettingsCase {
  const char* file;
  int tweak;
  const char* tweakLabel;  // after the start, with the label set to "before" ahead of it
  bool minimized;
  std::vector<int> selections;
  bool allOpen;
};

TEST_F(WindowTest, TheSettingsFileIsApplied) {
  const SettingsCase cases[] = {
      {"[Morvane]\ntweak=20\n", 20, "Tweak: 20", false, {1, 2, 1, 2}, true},
      {"[Morvane]\ntweak=0x14\n", 20, "Tweak: 20", false, {1, 2, 1, 2}, true},
      {"[Morvane]\ntweak=$14\n", 20, "Tweak: 20", false, {1, 2, 1, 2}, true},
      {"[Morvane]\ntweak=40\n", 32, "Tweak: 32", false, {1, 2, 1, 2}, true},
      {"[Morvane]\ntweak=-5\n", 0, "Tweak: 0", false, {1, 2, 1, 2}, true},
      {"[Morvane]\ntweak=soft\n", 16, "before", false, {1, 2, 1, 2}, true},
      {"[Morvane]\ntweak=\n", 16, "before", false, {1, 2, 1, 2}, true},
      {"[morvane]\nTWEAK=16\nminimized=2\n", 16, "before", true, {1, 2, 1, 2}, true},
      {"[Morvane]\nminimized=yes\n", 16, "before", false, {1, 2, 1, 2}, true},
      {"[Morvane]\nMIDIIN1=MIDIIN2 (KESTRA)\nMIDIIN2=KESTRA\nMIDIOUT1=KES 2\n"
       "MIDIOUT2=Midi Through\n",
       16,
       "before",
       false,
       {2, 1, 2, 0},
       true},
      {"[Morvane]\nMIDIOUT2=Gone Device\nminimized=1\n", 16, "before", true, {1, 2, 1, -1}, false},
      {"[Morvane]\nMIDIIN1=kestra\n", 16, "before", false, {-1, 2, 1, 2}, false},
      {"[Other]\nMIDIIN1=Midi Through\n", 16, "before", false, {1, 2, 1, 2}, true},
      // Saved by an editor that marks UTF-8.
      {"\xEF\xBB\xBF[Morvane]\ntweak=20\nMIDIIN1=MIDIIN2 (KESTRA)\nMIDIIN2=KESTRA\n",
       20,
       "Tweak: 20",
       false,
       {2, 1, 1, 2},
       true},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.file);
    form_.reset();
    WriteSettings(c.file);
    Make();
    form_->l_tweak->setText("before");
    form_->show();
    EXPECT_EQ(form_->sl_tweak->Value(), c.tweak);
    EXPECT_EQ(form_->l_tweak->text().toStdString(), c.tweakLabel);
    EXPECT_EQ(form_->cb_minimized->isChecked(), c.minimized);
    EXPECT_EQ(Selections(), c.selections);
    EXPECT_EQ(AllOpen(), c.allOpen);
    // A start-up that failed on a device stops before the timer, and says why.
    EXPECT_EQ(form_->ThreadedTimer1->Enabled(), c.allOpen);
    EXPECT_EQ(ErrorBoxes().isEmpty(), c.allOpen);
    if (!c.allOpen) {
      EXPECT_TRUE(NoneOpen());
    }
  }
}

TEST_F(WindowTest, AMissingDeviceIsReportedAndItsNameStaysInTheFile) {
  WriteSettings("; mine\n[Morvane]\nMIDIOUT1=Gone Device\ntweak=3\n[Other]\nkeep=1\n");
  Make();
  const CursorAtReport cursorAtReport(*form_);
  ::testing::internal::CaptureStderr();
  form_->show();
  const std::string errors = ::testing::internal::GetCapturedStderr();
  // The hourglass was gone before the error was shown.
  EXPECT_EQ(cursorAtReport.shapes, std::vector<Qt::CursorShape>{Qt::ArrowCursor});
  // The empty list gives an empty name; the output's message gets its full stop.
  EXPECT_NE(errors.find("Morvane: MIDI output Device  not installed."), std::string::npos)
      << errors;
  ASSERT_EQ(ErrorBoxes().size(), 1);
  QMessageBox* box = ErrorBoxes().front();
  EXPECT_EQ(box->windowTitle(), "Morvane");
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
  EXPECT_EQ(box->text(), "MIDI output Device  not installed.");
  EXPECT_FALSE(box->isModal());
  EXPECT_EQ(form_->cursor().shape(), Qt::ArrowCursor);
  EXPECT_TRUE(form_->isVisible());

  form_->sl_tweak->SetValue(7);
  form_->SaveSettings();
  EXPECT_EQ(ReadFile(SettingsPath()),
            "; mine\n[Morvane]\nMIDIOUT1=Gone Device\ntweak=7\nMIDIIN1=KESTRA\n"
            "MIDIIN2=MIDIIN2 (KESTRA)\nMIDIOUT2=KES 2\nminimized=0\n[Other]\nkeep=1\n");
}

// The name exists but no file can be read behind it, not even by root: a loop of symbolic links
// (a file of mode 000 read by its owner is the lifecycle test's case). The start reports it once
// and goes on with the defaults; the close writes nothing, reports nothing more and still closes
// the devices.
TEST_F(WindowTest, ASettingsFileThatCannotBeReadIsReportedOnceAndKept) {
  namespace fs = std::filesystem;
  fs::create_symlink("loop.ini", SettingsPath());
  fs::create_symlink("Morvane.ini", dir_.path() / "loop.ini");
  Make();
  const CursorAtReport cursorAtReport(*form_);
  ::testing::internal::CaptureStderr();
  form_->show();
  const std::string message =
      "Unable to read " + SettingsPath().string() + ": Too many levels of symbolic links.";
  std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("Morvane: " + message + "\n"), std::string::npos) << errors;
  ASSERT_EQ(ErrorBoxes().size(), 1);
  EXPECT_EQ(ErrorBoxes().front()->text().toStdString(), message);
  EXPECT_EQ(cursorAtReport.shapes, std::vector<Qt::CursorShape>{Qt::ArrowCursor});
  EXPECT_EQ(Selections(), (std::vector<int>{1, 2, 1, 2}));
  EXPECT_TRUE(AllOpen());
  EXPECT_TRUE(form_->ThreadedTimer1->Enabled());

  form_->sl_tweak->SetValue(5);
  ::testing::internal::CaptureStderr();
  TCloseAction action = caHide;
  form_->FormClose(form_.get(), action);
  errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors.find("Morvane:"), std::string::npos) << errors;
  EXPECT_EQ(ErrorBoxes().size(), 1);
  EXPECT_TRUE(NoneOpen());
  EXPECT_EQ(fs::read_symlink(SettingsPath()), "loop.ini");
  EXPECT_EQ(fs::read_symlink(dir_.path() / "loop.ini"), "Morvane.ini");
}

// A directory of the settings file's name reads as no file: the start goes all the way, and only
// the save says that it cannot write there.
TEST_F(WindowTest, ADirectoryInPlaceOfTheSettingsFileStopsNothingButTheSave) {
  std::filesystem::create_directory(SettingsPath());
  Start();
  EXPECT_TRUE(ErrorBoxes().isEmpty());
  EXPECT_TRUE(AllOpen());
  EXPECT_TRUE(form_->ThreadedTimer1->Enabled());
  try {
    form_->SaveSettings();
    ADD_FAILURE() << "no exception";
  } catch (const platform::EIniFileException& e) {
    EXPECT_EQ(e.Message(), "Unable to write to " + SettingsPath().string());
  }
  EXPECT_TRUE(std::filesystem::is_directory(SettingsPath()));
}

TEST_F(WindowTest, SavingWritesEveryChoiceAndNeverABrokenLine) {
  Start({"KESTRA 1", "Other\nMIDIOUT1=evil"}, {"KES", "KES 2"});
  form_->sl_tweak->SetValue(25);
  form_->cb_minimized->setChecked(true);
  form_->SaveSettings();
  EXPECT_EQ(ReadFile(SettingsPath()),
            "[Morvane]\ntweak=25\nMIDIIN1=KESTRA 1\nMIDIIN2=Other MIDIOUT1=evil\n"
            "MIDIOUT1=KES\nMIDIOUT2=KES 2\nminimized=1\n");

  // A list without a selection leaves its key as it was.
  form_->cmbOutput2->setCurrentIndex(-1);
  form_->sl_tweak->SetValue(3);
  form_->SaveSettings();
  EXPECT_NE(ReadFile(SettingsPath()).find("tweak=3\n"), std::string::npos);
  EXPECT_NE(ReadFile(SettingsPath()).find("MIDIOUT2=KES 2\n"), std::string::npos);
}

TEST_F(WindowTest, APickInAnyListReopensAllFourDevices) {
  Start();
  ASSERT_TRUE(AllOpen());
  // Output 1 will refuse its next open: it is reopened although its own list did not change.
  faults_->FailNext(faults::MidiOp::Open, MMSYSERR_ALLOCATED, kOut1);
  form_->cmbOutput2->setCurrentIndex(0);
  emit form_->cmbOutput2->activated(0);
  EXPECT_TRUE(form_->MIDIInput1->IsOpen());
  EXPECT_FALSE(form_->MidiOutput1->IsOpen());
  EXPECT_TRUE(form_->MidiInput2->IsOpen());
  EXPECT_TRUE(form_->MidiOutput2->IsOpen());
  EXPECT_EQ(form_->MidiOutput2->ProductName(), "Midi Through");
  ASSERT_TRUE(driver_->InjectShort(kIn2, Pack(0x90, 60, 64)));
  ASSERT_TRUE(WaitUntil([&] { return driver_->SentCount("Midi Through") == 1; }));
  EXPECT_EQ(driver_->SentCount(kOut2), 0u);

  // The next pick opens output 1 again.
  emit form_->cmbInput->activated(form_->cmbInput->currentIndex());
  EXPECT_TRUE(AllOpen());
  EXPECT_EQ(form_->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(WindowTest, APickReleasesTheNoteHeldOnTheOldOutputAndNothingElse) {
  Start();
  ASSERT_TRUE(AllOpen());
  ASSERT_EQ(RouteOne(1, 0x90, 60, 100), (std::vector<BYTE>{0x90, 60, 100}));
  ASSERT_EQ(RouteOne(2, 0x90, 62, 90), (std::vector<BYTE>{0x90, 62, 90}));
  ASSERT_EQ(RouteOne(2, 0x80, 62, 0), (std::vector<BYTE>{0x80, 62, 0}));
  driver_->ClearSent(kOut1);
  driver_->ClearSent(kOut2);

  form_->cmbOutput->setCurrentIndex(0);
  emit form_->cmbOutput->activated(0);
  ASSERT_TRUE(AllOpen());
  EXPECT_EQ(form_->MidiOutput1->ProductName(), "Midi Through");
  const auto sent = driver_->Sent(kOut1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, (std::vector<BYTE>{0x80, 60, 64}));
  EXPECT_EQ(driver_->SentCount(kOut2), 0u) << "its note was already released";
  EXPECT_EQ(driver_->SentCount("Midi Through"), 0u) << "the new output never played it";
}

TEST_F(WindowTest, ErrorsLeavingAnInputHandlerAreCountedInOneReport) {
  Make();
  faults_->FailAlways(faults::MidiOp::Open, MMSYSERR_ALLOCATED, kOut1);
  ::testing::internal::CaptureStderr();
  form_->show();
  ASSERT_FALSE(form_->MidiOutput1->IsOpen());
  ASSERT_TRUE(form_->MidiOutput2->IsOpen());
  for (BYTE note : {60, 61, 62}) ASSERT_TRUE(driver_->InjectShort(kIn1, Pack(0x90, note, 90)));
  // Routing of the other pair goes on.
  EXPECT_EQ(RouteOne(2, 0x90, 64, 90), (std::vector<BYTE>{0x90, 64, 90}));
  const platform::TErrorReport& report = application_->NotificationErrors();
  ASSERT_TRUE(WaitUntil([&] { return report.Count() == 3; }));
  const std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report.IsOpen());
  EXPECT_EQ(report.Box()->text(), "MIDI Output device not open.");
  EXPECT_EQ(report.Box()->windowTitle(), "Morvane");
  EXPECT_FALSE(report.Box()->isModal());
  EXPECT_TRUE(report.Box()->informativeText().contains("3"));
  // Standard error has the message once, not once per failing message.
  const std::string line = "Morvane: MIDI Output device not open.\n";
  const auto first = errors.find(line);
  ASSERT_NE(first, std::string::npos) << errors;
  EXPECT_EQ(errors.find(line, first + 1), std::string::npos) << errors;
  // Each failing message was logged before it failed, and nothing of it was sent.
  EXPECT_EQ(LogLines().size(), 4);
  EXPECT_EQ(driver_->SentCount(kOut1), 0u);
  EXPECT_EQ(form_->MIDIInput1->PendingCount(), 0);

  // Once the report is dismissed, the next error opens a new one.
  report.Box()->close();
  ASSERT_TRUE(WaitUntil([&] { return !report.IsOpen(); }));
  ASSERT_TRUE(driver_->InjectShort(kIn1, Pack(0x90, 60, 90)));
  ASSERT_TRUE(WaitUntil([&] { return report.IsOpen(); }));
  EXPECT_EQ(report.Count(), 1);
}

TEST_F(WindowTest, TheTimerTicksOnceAndMinimizesWhenAsked) {
  WriteSettings("[Morvane]\nminimized=1\n");
  Make();
  QElapsedTimer clock;
  clock.start();
  form_->show();
  ASSERT_TRUE(form_->ThreadedTimer1->Enabled());
  ASSERT_TRUE(WaitUntil([&] { return form_->isMinimized(); }));
  EXPECT_GE(clock.elapsed(), 1000);
  EXPECT_FALSE(form_->ThreadedTimer1->Enabled());

  // Restoring shows the window without starting over: no new start-up, no second minimize.
  form_->Memo1->setPlainText("kept");
  form_->showNormal();
  ProcessEventsFor(1500);
  EXPECT_FALSE(form_->isMinimized());
  EXPECT_FALSE(form_->ThreadedTimer1->Enabled());
  EXPECT_EQ(form_->Memo1->toPlainText(), "kept");
}

TEST_F(WindowTest, TheOptionIsReadWhenTheTimerTicks) {
  for (const bool tickedInFile : {true, false}) {
    SCOPED_TRACE(tickedInFile);
    form_.reset();
    WriteSettings(tickedInFile ? "[Morvane]\nminimized=1\n" : "[Morvane]\nminimized=0\n");
    Start();
    // Changed within the first second, the option decides at the tick.
    form_->cb_minimized->setChecked(!tickedInFile);
    ASSERT_TRUE(WaitUntil([&] { return !form_->ThreadedTimer1->Enabled(); }));
    ProcessEventsFor(50);
    EXPECT_EQ(form_->isMinimized(), !tickedInFile);
  }
}

TEST_F(WindowTest, TabVisitsTheListsTheSliderAndTheOptionOnly) {
  Start();
  form_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  form_->cmbInput->setFocus();
  ASSERT_TRUE(WaitUntil([&] { return QApplication::focusWidget() == form_->cmbInput; }));
  std::vector<QWidget*> visited;
  for (int i = 0; i < 6; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited.push_back(QApplication::focusWidget());
  }
  EXPECT_EQ(visited,
            (std::vector<QWidget*>{form_->cmbOutput, form_->cmbInput2, form_->cmbOutput2,
                                   form_->sl_tweak, form_->cb_minimized, form_->cmbInput}));
}

TEST_F(WindowTest, TheWindowIsBuiltAsDescribed) {
  Start();
  EXPECT_EQ(form_->windowTitle(), "Morvane v1.06 - by Brannoc ");
  EXPECT_EQ(form_->centralWidget()->size(), QSize(415, 432));
  EXPECT_EQ(form_->minimumSize(), form_->maximumSize()) << "the border is not fixed";
  EXPECT_FALSE(form_->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(form_->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(form_->pos(), QPoint(843, 237));
  EXPECT_EQ(form_->File1->title(), "&File");
  EXPECT_EQ(form_->File1->actions(), QList<QAction*>{form_->mnuExit});
  EXPECT_EQ(form_->mnuExit->text(), "E&xit");

  struct Place {
    QWidget* control;
    QRect geometry;
  };
  const Place places[] = {
      {form_->pnlColumnHeading, {0, 0, 415, 185}}, {form_->Bevel1, {1, 1, 413, 105}},
      {form_->sl_tweak, {96, 106, 150, 31}},       {form_->cmbInput, {8, 24, 201, 24}},
      {form_->cmbOutput, {216, 24, 190, 24}},      {form_->cmbInput2, {8, 72, 201, 24}},
      {form_->cmbOutput2, {216, 72, 190, 24}},     {form_->cb_minimized, {8, 144, 345, 17}},
      {form_->lstLog, {0, 184, 417, 249}},
  };
  for (const Place& p : places) EXPECT_EQ(p.control->geometry(), p.geometry) << p.control;
  const std::pair<QLabel*, const char*> labels[] = {
      {form_->Label1, "Timestamp  Message  Data1 Data2  Description            "},
      {form_->Label2, "Input (QV hardware):"},
      {form_->Label3, "Output (loopMidi KES)"},
      {form_->Label4, "Input (QV MidiIn2)"},
      {form_->Label5, "Output (loopMidi KES 2)"},
      {form_->l_tweak, "Tweak: 16"},
      {form_->l_vel, "Vel: -"},
  };
  for (const auto& [label, caption] : labels) {
    EXPECT_EQ(label->text().toStdString(), caption);
    EXPECT_TRUE(QFontInfo(label->font()).fixedPitch()) << caption;
    EXPECT_TRUE(label->font().bold()) << caption;
    EXPECT_EQ(label->font().pixelSize(), 13);
  }
  EXPECT_EQ(form_->Label1->pos(), QPoint(8, 165));
  // Eight pixels a character, as the window was laid out for.
  EXPECT_EQ(form_->Label1->width(), 448);
  EXPECT_EQ(form_->l_vel->pos(), QPoint(257, 113));
  EXPECT_EQ(form_->sl_tweak->MaxValue(), 32);
  EXPECT_EQ(form_->cb_minimized->text(), "Run minimized");
  EXPECT_FALSE(form_->cmbInput->isEditable());

  // The log's lines start where the heading does, so their columns line up under its words.
  EXPECT_EQ(
      form_->lstLog->viewport()->mapTo(form_.get(), QPoint(form_->lstLog->TextIndent(), 0)).x(),
      form_->Label1->mapTo(form_.get(), QPoint(0, 0)).x());
  EXPECT_FALSE(form_->lstLog->isEnabled());
  EXPECT_EQ(form_->lstLog->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(form_->lstLog->ItemHeight(), 16);
  EXPECT_TRUE(QFontInfo(form_->lstLog->font()).fixedPitch());
  EXPECT_EQ(form_->lstLog->palette().color(QPalette::Disabled, QPalette::Base), Qt::black);
  EXPECT_GT(form_->lstLog->palette().color(QPalette::Disabled, QPalette::Text).lightness(), 128);
  EXPECT_FALSE(form_->Memo1->isVisibleTo(form_.get()));
  EXPECT_FALSE(form_->HiddenPanel()->isVisibleTo(form_.get()));
}

TEST(FindComboItem, FindsTheFirstEntryWithExactlyThatName) {
  QComboBox list;
  list.addItems({"KES", "KES 2", "kes", "KES"});
  const std::pair<const char*, int> cases[] = {{"KES", 0},   {"KES 2", 1}, {"kes", 2}, {"Kes", -1},
                                               {"KES ", -1}, {"KE", -1},   {"", -1}};
  for (const auto& [name, index] : cases) EXPECT_EQ(FindComboItem(list, name), index) << name;
  list.addItem("");
  EXPECT_EQ(FindComboItem(list, ""), 4);
}

TEST(ErrorBoxText, AppendsAFullStopAfterCharactersThatSortAfterIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"Invalid device ID", "Invalid device ID."},
      {"Done.", "Done."},
      {"MIDI Input Device x not installed ", "MIDI Input Device x not installed "},
      {"What!", "What!"},
      {"a-", "a-"},
      {"code 42", "code 42."},
      {"path/", "path/."},
      {"", ""},
  };
  for (const auto& [message, shown] : cases) {
    EXPECT_EQ(platform::ErrorBoxText(message).toStdString(), shown) << message;
  }
}

}  // namespace
