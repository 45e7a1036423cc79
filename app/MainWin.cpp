#include "app/MainWin.h"

#include <QCloseEvent>
#include <QLayout>
#include <QResizeEvent>
#include <QShowEvent>

#include "app/DeviceScan.h"
#include "app/FirstRunChoice.h"
#include "app/FormLook.h"
#include "app/ProgramIcon.h"
#include "app/ScopeActions.h"
#include "app/Version.h"
#include "app/settings/MidiSystemSetting.h"
#include "app/settings/StoredSettings.h"
#include "monitor/Monprocs.h"
#include "platform/IniFile.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(platform::TApplication& application)
    : QMainWindow(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                               Qt::WindowCloseButtonHint),
      platform::TComponent(nullptr),
      application_(application) {
  setWindowTitle(QString("Morvane v%1 - by Brannoc ").arg(kProgramVersion));
  setWindowIcon(ProgramIcon());
  setFont(PixelFont("Arial", false));
  const TFormControls controls = BuildFormControls(*this);
  lstLog = controls.lstLog;
  pnlColumnHeading = controls.pnlColumnHeading;
  Label1 = controls.Label1;
  cmbInput = controls.cmbInput;
  cmbOutput = controls.cmbOutput;
  Bevel1 = controls.Bevel1;
  Memo1 = controls.Memo1;
  cmbInput2 = controls.cmbInput2;
  cmbOutput2 = controls.cmbOutput2;
  Label2 = controls.Label2;
  Label3 = controls.Label3;
  Label4 = controls.Label4;
  Label5 = controls.Label5;
  sl_tweak = controls.sl_tweak;
  l_tweak = controls.l_tweak;
  l_vel = controls.l_vel;
  cb_minimized = controls.cb_minimized;
  hiddenPanel_ = controls.hiddenPanel;
  BuildComponents();
  BindEvents();
  // Placed exactly there, not centred; the border is fixed.
  move(843, 237);
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  application_.SetMainForm(this);
}

TForm1::~TForm1() {
  deviceWatch_.reset();
  // Reverse order of creation; the menu and the controls go with the window.
  ThreadedTimer1.reset();
  // No route sends while either pair goes.
  pair1_->Disconnect();
  pair2_->Disconnect();
  pair2_.reset();
  pair1_.reset();
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::BuildComponents() {
  inputChoice1_ = new TDeviceChoice(*cmbInput);
  outputChoice1_ = new TDeviceChoice(*cmbOutput);
  inputChoice2_ = new TDeviceChoice(*cmbInput2);
  outputChoice2_ = new TDeviceChoice(*cmbOutput2);
  const TLogLine log = [this](const QString& line) { LogLine(line); };
  pair1_ = std::make_unique<TRoutePair>(1, this, *inputChoice1_, *outputChoice1_, log);
  MidiOutput1 = &pair1_->Output();
  MIDIInput1 = &pair1_->Input();
  MainMenu1 = menuBar();
  File1 = MainMenu1->addMenu("&File");
  mnuExit = File1->addAction("E&xit");
  midiSystemMenu_ = new TMidiSystemMenu(*MainMenu1, [this](platform::MidiSystem system) {
    application_.HandleMessage([&] { ChooseMidiSystem(system); });
  });
  pair2_ = std::make_unique<TRoutePair>(2, this, *inputChoice2_, *outputChoice2_, log);
  MidiInput2 = &pair2_->Input();
  MidiOutput2 = &pair2_->Output();
  ThreadedTimer1 = std::make_unique<platform::TThreadedTimer>(this);
  touchCalibration_ = new TTouchCalibration(
      *MainMenu1, {pair1_.get(), pair2_.get()},
      {this, log, [this](int tweak) { sl_tweak->SetValue(tweak); }, [this] { ShowTweak(); },
       &SettingsFileName, [this] { return !keepSettingsFile_; }});
  deviceWatch_ = std::make_unique<TDeviceWatch>(std::array{pair1_.get(), pair2_.get()}, log,
                                                [this] { application_.PumpNotifications(); });
}

void TForm1::BindEvents() {
  for (QComboBox* list : {cmbInput, cmbOutput, cmbInput2, cmbOutput2}) {
    connect(list, &QComboBox::activated, this,
            [this, list] { application_.HandleMessage([&] { cmbInputChange(list); }); });
  }
  sl_tweak->OnChange = [this](platform::TRxSlider*) {
    application_.HandleMessage([&] { sl_tweakChange(sl_tweak); });
  };
  // The MIDI input handlers and the timer run from the notification pump, which reports what
  // leaves them (see TApplication::PumpNotifications).
  MIDIInput1->OnMidiInput = [this](TMidiInput* sender) { MIDIInput1MidiInput(sender); };
  MidiInput2->OnMidiInput = [this](TMidiInput* sender) { MidiInput2MidiInput(sender); };
  connect(mnuExit, &QAction::triggered, this,
          [this] { application_.HandleMessage([&] { mnuExitClick(mnuExit); }); });
  ThreadedTimer1->OnTimer = [this](platform::TThreadedTimer* sender) {
    ThreadedTimer1Timer(sender);
  };
}

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Minimizing and restoring show the window again, but the start-up runs once.
  if (shown_) return;
  shown_ = true;
  application_.HandleMessage([&] { FormShow(this); });
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  application_.HandleMessage([&] { FormResize(this); });
}

void TForm1::closeEvent(QCloseEvent* event) {
  bool canClose = true;
  if (!application_.HandleMessage([&] { FormCloseQuery(this, canClose); }) || !canClose) {
    event->ignore();
    return;
  }
  TCloseAction action = caHide;
  if (!application_.HandleMessage([&] { FormClose(this, action); }) || action == caNone) {
    event->ignore();
    return;
  }
  event->accept();
  if (application_.MainForm() == this) application_.Terminate();
}

void TForm1::MIDIInput1MidiInput(TMidiInput*) {
  DrainPair(*pair1_, true);
}

void TForm1::MidiInput2MidiInput(TMidiInput*) {
  DrainPair(*pair2_, false);
}

void TForm1::DrainPair(TRoutePair& pair, bool hexLabel) {
  const auto logEvent = [this, &pair](const TMyMidiEvent& event) {
    LogMessage(event);
    touchCalibration_->Record(pair.Number(), event);
  };
  pair.Drain(logEvent, [&](const TVelocityChange& change) { ShowCorrection(change, hexLabel); });
}

void TForm1::ShowCorrection(const TVelocityChange& change, bool hex) {
  SetCaption(*l_vel, hex ? QString::asprintf("Vel: %02X > %02X", change.received, change.sent)
                         : QString("Vel: %1 > %2").arg(change.received).arg(change.sent));
}

void TForm1::LogMessage(const TMyMidiEvent& event) {
  LogLine(QString::fromStdString(MonitorLine(event)));
}

void TForm1::LogLine(const QString& line) {
  if (LogCapacity_ <= 0) return;
  if (lstLog->count() >= LogCapacity_) std::unique_ptr<QListWidgetItem>(lstLog->takeItem(0));
  lstLog->addItem(line);
}

void TForm1::FormResize(QObject*) {
  const int rowHeight = lstLog->ItemHeight();
  if (rowHeight <= 0) {
    LogCapacity_ = 0;
    return;
  }
  LogCapacity_ = lstLog->height() / rowHeight - 1;
  while (lstLog->count() >= LogCapacity_ && lstLog->count() > 0) {
    std::unique_ptr<QListWidgetItem>(lstLog->takeItem(0));
  }
}

void TForm1::sl_tweakChange(QObject*) {
  ShowTweak();
  // Both pairs soften from their next message on, routed directly or not.
  pair1_->SetTweak(sl_tweak->Value());
  pair2_->SetTweak(sl_tweak->Value());
}

void TForm1::ShowTweak() {
  const bool calibrated = touchCalibration_->Active();
  sl_tweak->setEnabled(!calibrated);
  SetCaption(*l_tweak, calibrated ? QString("Tweak: calibrated")
                                  : QString("Tweak: %1").arg(sl_tweak->Value()));
}

void TForm1::FormShow(QObject*) {
  TWaitCursor wait(*this);
  // From here on, also when a step below fails: devices that come later are still followed.
  deviceWatch_->Start();
  const TDeviceSet devices = ScanDevices();
  if (devices.inputFailure != MMSYSERR_NOERROR) {
    throw EMidiInputError(MIDIInput1->ErrorText(devices.inputFailure));
  }
  for (QComboBox* list : {cmbInput, cmbInput2}) FillList(*list, DeviceNames(devices.inputs));
  if (devices.outputFailure != MMSYSERR_NOERROR) {
    throw EmidioutputError(MidiOutput1->ErrorText(devices.outputFailure));
  }
  for (QComboBox* list : {cmbOutput, cmbOutput2}) FillList(*list, DeviceNames(devices.outputs));
  // The first pair's components are left on the last device listed, as the start-up always
  // left them: a list that then selects nothing names a device that is "not installed".
  if (!devices.inputs.empty()) MIDIInput1->SetDeviceID(devices.inputs.size() - 1);
  if (!devices.outputs.empty()) MidiOutput1->SetDeviceID(devices.outputs.size() - 1);
  const TFirstRunChoice chosen = ChooseFirstRunDevices(devices.inputs, devices.outputs);
  cmbInput->setCurrentIndex(chosen.input1);
  cmbInput2->setCurrentIndex(chosen.input2);
  cmbOutput->setCurrentIndex(chosen.output1);
  cmbOutput2->setCurrentIndex(chosen.output2);
  LoadSettings();
  wait.Restore();
  OpenDevs();
  ThreadedTimer1->SetEnabled(true);
  Memo1->clear();
}

TDeviceChoice& TForm1::Choice(TDeviceSlot slot) const {
  switch (slot) {
    case TDeviceSlot::Input1:
      return *inputChoice1_;
    case TDeviceSlot::Input2:
      return *inputChoice2_;
    case TDeviceSlot::Output1:
      return *outputChoice1_;
    case TDeviceSlot::Output2:
      break;
  }
  return *outputChoice2_;
}

void TForm1::LoadSettings() {
  const TSettingsRead read = ReadSettings(SettingsFileName());
  if (read.error) ReportUnreadSettings(*read.error);
  sl_tweak->SetValue(read.settings.tweak);
  QStringList logged;
  for (const TDeviceSlot slot : kDeviceSlots) {
    // A missing key (a first run) keeps what the device scan selected; a stored name that is
    // not present clears the list, and the list keeps wanting it.
    const std::optional<std::string>& name = read.settings.Device(slot);
    if (!name || Choice(slot).Want(*name) || name->empty()) continue;
    if (const QString line = DeviceLine(*name, "disconnected"); !logged.contains(line)) {
      logged << line;
      LogLine(line);
    }
  }
  cb_minimized->setChecked(read.settings.minimized);
  cmbInputChange(nullptr);
}

void TForm1::ReportUnreadSettings(const std::string& error) {
  keepSettingsFile_ = true;
  // The start-up goes on with the defaults; its hourglass goes before the report, as before
  // every error box.
  unsetCursor();
  application_.ShowException(platform::EIniFileException(error));
}

void TForm1::SaveSettings() {
  // A file that could not be read holds settings that this run never saw: it stays as it is.
  if (keepSettingsFile_) return;
  TStoredSettings settings;
  settings.tweak = sl_tweak->Value();
  // The selected device, or the one wanted while it is absent; nothing when there is neither.
  for (const TDeviceSlot slot : kDeviceSlots) settings.Device(slot) = Choice(slot).Wanted();
  settings.minimized = cb_minimized->isChecked();
  WriteSettings(SettingsFileName(), settings);
}

void TForm1::OpenDevs() {
  // Whatever stops it, the components it leaves closed wait for their devices.
  const TAtScopeEnd awaitClosed([this] {
    pair1_->AwaitClosedDevices();
    pair2_->AwaitClosedDevices();
    touchCalibration_->UseKeyboard(inputChoice1_->Wanted());
  });
  CloseDevs();
  pair1_->SelectListedDevices();
  pair2_->SelectListedDevices();
  pair1_->SetTweak(sl_tweak->Value());
  pair2_->SetTweak(sl_tweak->Value());
  pair1_->Open();
  pair2_->Open();
}

void TForm1::CloseDevs() {
  // Before any device closes: no route may send to an output that is closing or changing.
  pair1_->Disconnect();
  pair2_->Disconnect();
  pair1_->Close();
  pair2_->Close();
}

void TForm1::CheckDevices() {
  deviceWatch_->Check();
}

void TForm1::ChooseMidiSystem(platform::MidiSystem system) {
  TWaitCursor wait(*this);
  CloseDevs();
  const bool switched = platform::SwitchMidiSystem(system) == platform::MidiSwitchResult::Switched;
  const std::string_view title = platform::MidiSystemTitle(system);
  LogLine(QString(switched ? "MIDI system: %1" : "MIDI system: %1 cannot be used now")
              .arg(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()))));
  // The devices open again on whichever system is in use now.
  deviceWatch_->OpenWanted();
  if (!switched || keepSettingsFile_) return;
  platform::TIniFile ini(SettingsFileName());
  WriteMidiSystemSetting(ini, system);
}

void TForm1::cmbInputChange(QObject*) {
  TWaitCursor wait(*this);
  OpenDevs();
}

void TForm1::FormCloseQuery(QObject*, bool& CanClose) {
  CanClose = true;
  application_.Terminate();
}

void TForm1::FormClose(QObject*, TCloseAction&) {
  deviceWatch_->Stop();  // nothing is opened again behind the close
  SaveSettings();
  CloseDevs();
}

void TForm1::mnuExitClick(QObject*) {
  application_.Terminate();
}

void TForm1::ThreadedTimer1Timer(platform::TThreadedTimer*) {
  ThreadedTimer1->SetEnabled(false);
  if (cb_minimized->isChecked()) application_.Minimize();
}
