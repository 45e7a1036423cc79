#include "app/MainWin.h"

#include <QCloseEvent>
#include <QLayout>
#include <QResizeEvent>
#include <QShowEvent>
#include <algorithm>
#include <functional>
#include <string_view>

#include "app/ProgramIcon.h"
#include "app/UserConfig.h"
#include "app/Version.h"
#include "midi/RouteRules.h"
#include "monitor/Monprocs.h"
#include "platform/IniFile.h"

TForm1* Form1 = nullptr;

namespace {

constexpr const char* kSection = "Morvane";
QFont PixelFont(const char* family, bool bold) {
  QFont font(family);
  font.setPixelSize(13);
  font.setBold(bold);
  font.setStyleHint(std::string_view(family) == "Courier New" ? QFont::TypeWriter
                                                              : QFont::SansSerif);
  // Whole-pixel glyph advances, as the window was laid out with: 8 pixels a character in the
  // fixed-pitch font.
  font.setHintingPreference(QFont::PreferFullHinting);
  return font;
}

void SetTextColour(QWidget& widget, QPalette::ColorRole role, const QColor& colour) {
  QPalette palette = widget.palette();
  palette.setColor(role, colour);
  widget.setPalette(palette);
}

// A label that sizes itself to its text, drawn on its parent's colour.
QLabel* MakeLabel(QWidget* parent, int left, int top, const QString& caption) {
  auto* label = new QLabel(caption, parent);
  label->setFont(PixelFont("Courier New", true));
  label->move(left, top);
  label->adjustSize();
  return label;
}

void SetCaption(QLabel& label, const QString& caption) {
  label.setText(caption);
  label.adjustSize();
}

QComboBox* MakeDeviceList(QWidget* parent, int left, int top, int width) {
  auto* list = new QComboBox(parent);
  list->setGeometry(left, top, width, 24);
  list->setFont(PixelFont("Arial", true));
  SetTextColour(*list, QPalette::Text, Qt::black);
  SetTextColour(*list, QPalette::ButtonText, Qt::black);
  list->setItemDelegate(new platform::TFixedRowDelegate(16, list));
  return list;
}

// Selects entry `index`, or nothing when no entry has that index.
void SelectEntry(QComboBox& list, int index) {
  list.setCurrentIndex(index >= 0 && index < list.count() ? index : -1);
}

// Finds the keyboard's (or the loopback driver's) first port while the devices are listed:
// the first port of the last client whose name matches. A later match replaces an earlier one
// only when it belongs to another client, so that a device's second port never displaces its
// first. The client is the one the MIDI system reports for the device (the component's
// ClientName), not read from the device name: on ALSA a keyboard's ports are listed by their
// port names alone ("KESTRA-1 MIDI 1", "KESTRA-1 MIDI 2", client "KESTRA-1").
class TClientMatch {
 public:
  // Main thread. Device `index`, a port of `client`, listed after those considered before.
  void Consider(int index, const QString& client, bool (*matches)(const QString& client)) {
    if (!matches(client) || (index_ >= 0 && client == client_)) return;
    index_ = index;
    client_ = client;
  }
  int Index() const { return index_; }

 private:
  int index_ = -1;
  QString client_;
};

bool IsKeyboard(const QString& client) {
  return client.startsWith("KESTRA");
}

bool IsLoopback(const QString& client) {
  return client == "KES";
}

// Both inputs: a ring of 500 entries and ten sysex buffers of 200 bytes.
void ApplyInputSettings(TMidiInput& input) {
  input.Capacity = 500;
  input.SetSysexBufferSize(200);
  input.SetSysexBufferCount(10);
}

std::string SelectedName(const QComboBox& list) {
  return list.currentText().toStdString();
}

// The hourglass on the window while a device operation runs; the default cursor comes back
// when Restore is called or the scope is left, also by an exception, before it is reported.
class TWaitCursor {
 public:
  explicit TWaitCursor(QWidget& window) : window_(window) { window_.setCursor(Qt::WaitCursor); }
  ~TWaitCursor() { Restore(); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
  void Restore() { window_.unsetCursor(); }

 private:
  QWidget& window_;
};

// Runs `action` when the scope is left, also by an exception.
class TAtScopeEnd {
 public:
  explicit TAtScopeEnd(std::function<void()> action) : action_(std::move(action)) {}
  ~TAtScopeEnd() { action_(); }
  TAtScopeEnd(const TAtScopeEnd&) = delete;
  TAtScopeEnd& operator=(const TAtScopeEnd&) = delete;

 private:
  std::function<void()> action_;
};

}  // namespace

int FindComboItem(const QComboBox& list, const std::string& name) {
  const QString wanted = QString::fromStdString(name);
  for (int i = 0; i < list.count(); ++i) {
    if (list.itemText(i) == wanted) return i;
  }
  return -1;
}

std::string SettingsFileName() {
  return UserConfigFileName("Morvane.ini");
}

TForm1::TForm1(platform::TApplication& application)
    : QMainWindow(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                               Qt::WindowCloseButtonHint),
      platform::TComponent(nullptr),
      application_(application),
      // Whatever changes from here on, the first check after the start-up shows.
      deviceGeneration_(platform::MidiDeviceSetGeneration()) {
  setWindowTitle(QString("Morvane v%1 - by Brannoc ").arg(kProgramVersion));
  setWindowIcon(ProgramIcon());
  setFont(PixelFont("Arial", false));
  BuildControls();
  BuildComponents();
  BindEvents();
  // Placed exactly there, not centred; the border is fixed.
  move(843, 237);
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  application_.SetMainForm(this);
}

TForm1::~TForm1() {
  StopDeviceWatch();
  // Reverse order of creation; the menu and the controls go with the window.
  ThreadedTimer1.reset();
  DisconnectPairs();
  MidiOutput2.reset();
  MidiInput2.reset();
  MIDIInput1.reset();
  MidiOutput1.reset();
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::BuildControls() {
  auto* client = new QWidget(this);
  client->setFixedSize(415, 432);
  setCentralWidget(client);

  pnlColumnHeading = new QFrame(client);
  pnlColumnHeading->setGeometry(0, 0, 415, 185);
  pnlColumnHeading->setFrameStyle(QFrame::Panel | QFrame::Raised);
  pnlColumnHeading->setLineWidth(1);
  pnlColumnHeading->setFont(PixelFont("Arial", false));

  Bevel1 = new QFrame(pnlColumnHeading);
  Bevel1->setGeometry(1, 1, 413, 105);
  Bevel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  Bevel1->setLineWidth(1);

  Label1 = MakeLabel(pnlColumnHeading, 8, 165,
                     "Timestamp  Message  Data1 Data2  Description            ");
  Label2 = MakeLabel(pnlColumnHeading, 12, 5, "Input (QV hardware):");
  Label3 = MakeLabel(pnlColumnHeading, 220, 5, "Output (loopMidi KES)");
  Label4 = MakeLabel(pnlColumnHeading, 12, 53, "Input (QV MidiIn2)");
  Label5 = MakeLabel(pnlColumnHeading, 220, 53, "Output (loopMidi KES 2)");
  l_tweak = MakeLabel(pnlColumnHeading, 9, 113, "Tweak: 16");
  l_vel = MakeLabel(pnlColumnHeading, 257, 113, "Vel: -");

  sl_tweak = new platform::TRxSlider(pnlColumnHeading);
  sl_tweak->setGeometry(96, 106, 150, 31);
  sl_tweak->SetMaxValue(kMaxTweak);
  sl_tweak->SetValue(kDefaultTweak);

  cmbInput = MakeDeviceList(pnlColumnHeading, 8, 24, 201);
  cmbOutput = MakeDeviceList(pnlColumnHeading, 216, 24, 190);
  cmbInput2 = MakeDeviceList(pnlColumnHeading, 8, 72, 201);
  cmbOutput2 = MakeDeviceList(pnlColumnHeading, 216, 72, 190);
  InputChoice1 = new TDeviceChoice(*cmbInput);
  OutputChoice1 = new TDeviceChoice(*cmbOutput);
  InputChoice2 = new TDeviceChoice(*cmbInput2);
  OutputChoice2 = new TDeviceChoice(*cmbOutput2);

  cb_minimized = new QCheckBox("Run minimized", pnlColumnHeading);
  cb_minimized->setGeometry(8, 144, 345, 17);
  cb_minimized->setFont(PixelFont("Courier New", true));

  // The log: disabled, so it takes no input at all, and its lines are drawn in the
  // disabled-text colour, light on the black background.
  lstLog = new platform::TListBox(client);
  lstLog->setGeometry(0, 184, 417, 249);
  lstLog->setFont(PixelFont("Courier New", true));
  lstLog->setFrameStyle(QFrame::Box | QFrame::Plain);
  lstLog->setLineWidth(1);
  lstLog->setSelectionMode(QAbstractItemView::NoSelection);
  lstLog->setFocusPolicy(Qt::NoFocus);
  lstLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  lstLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QPalette logPalette = lstLog->palette();
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    logPalette.setColor(group, QPalette::Base, Qt::black);
    logPalette.setColor(group, QPalette::Window, Qt::black);
    logPalette.setColor(group, QPalette::Text, Qt::black);
  }
  logPalette.setColor(QPalette::Disabled, QPalette::Text, QColor(192, 192, 192));
  lstLog->setPalette(logPalette);
  lstLog->setEnabled(false);
  // The columns of each line start under the words of the heading above the list.
  lstLog->SetTextIndent(Label1->mapTo(client, QPoint(0, 0)).x() - lstLog->x() -
                        lstLog->frameWidth());

  hiddenPanel_ = new QFrame(client);
  hiddenPanel_->setGeometry(454, 137, 234, 295);
  hiddenPanel_->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Memo1 = new QPlainTextEdit("Memo1", hiddenPanel_);
  Memo1->setGeometry(417, 25, 410, 293);
  Memo1->setFont(PixelFont("Courier New", true));
  QPalette memoPalette = Memo1->palette();
  memoPalette.setColor(QPalette::Base, Qt::black);
  memoPalette.setColor(QPalette::Text, QColor(192, 192, 192));
  Memo1->setPalette(memoPalette);
  Memo1->hide();
  hiddenPanel_->hide();

  // The Tab key visits only the four lists, the slider and the check box.
  setTabOrder(cmbInput, cmbOutput);
  setTabOrder(cmbOutput, cmbInput2);
  setTabOrder(cmbInput2, cmbOutput2);
  setTabOrder(cmbOutput2, sl_tweak);
  setTabOrder(sl_tweak, cb_minimized);
  cmbInput->setFocus();
}

void TForm1::BuildComponents() {
  MidiOutput1 = std::make_unique<TMidiOutput>(this);
  MIDIInput1 = std::make_unique<TMidiInput>(this);
  ApplyInputSettings(*MIDIInput1);
  MainMenu1 = menuBar();
  File1 = MainMenu1->addMenu("&File");
  mnuExit = File1->addAction("E&xit");
  MidiInput2 = std::make_unique<TMidiInput>(this);
  ApplyInputSettings(*MidiInput2);
  MidiOutput2 = std::make_unique<TMidiOutput>(this);
  ThreadedTimer1 = std::make_unique<platform::TThreadedTimer>(this);
  const auto log = [this](const QString& line) { LogLine(line); };
  LossReport1 = new TLossReport("MIDI input 1", log, this);
  LossReport2 = new TLossReport("MIDI input 2", log, this);
  DeviceTimer = new QTimer(this);
  DeviceTimer->setInterval(kDeviceCheckMs);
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
  // Without these a full ring would lose messages silently.
  MIDIInput1->OnOverflow = [this](TMidiInput*) { LossReport1->CountLoss(); };
  MidiInput2->OnOverflow = [this](TMidiInput*) { LossReport2->CountLoss(); };
  connect(mnuExit, &QAction::triggered, this,
          [this] { application_.HandleMessage([&] { mnuExitClick(mnuExit); }); });
  ThreadedTimer1->OnTimer = [this](platform::TThreadedTimer* sender) {
    ThreadedTimer1Timer(sender);
  };
  connect(DeviceTimer, &QTimer::timeout, this,
          [this] { application_.HandleMessage([&] { CheckDevices(); }); });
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

void TForm1::MIDIInput1MidiInput(TMidiInput* Sender) {
  Route(*Sender, *MidiOutput1, routeFilter1_, true);
}

void TForm1::MidiInput2MidiInput(TMidiInput* Sender) {
  Route(*Sender, *MidiOutput2, routeFilter2_, false);
}

void TForm1::Route(TMidiInput& input, TMidiOutput& output, TRouteFilter& filter, bool hexLabel) {
  // Asked once: the route changes only on this thread.
  const bool sentDirectly = input.RoutesTo(output);
  // The count is read before every pass, so what arrives meanwhile goes out in this call too.
  while (input.PendingCount() != 0) {
    // Owned here, so that it is destroyed also when sending fails.
    const std::unique_ptr<TMyMidiEvent> event = input.TakeEvent();
    if (!event) return;
    LogMessage(*event);
    if (IsSoftened(event->Status, event->DataByte1, event->DataByte2)) {
      const int old = event->DataByte2;
      const int softened = SoftenedVelocity(event->DataByte2, sl_tweak->Value());
      event->DataByte2 = static_cast<std::uint8_t>(softened);
      SetCaption(*l_vel, hexLabel ? QString::asprintf("Vel: %02X > %02X", old, softened)
                                  : QString("Vel: %1 > %2").arg(old).arg(softened));
    }
    if (!sentDirectly) SendRouted(output, *event);
  }
  // After the drain, so that every message is logged before the error is raised; the filter
  // latches a burst's failures as one.
  if (const MMRESULT failure = sentDirectly ? filter.TakeFailure() : MMSYSERR_NOERROR) {
    if (failure != MMSYSERR_NODRIVER) {
      output.RaiseRouteFailure(failure);
    } else if (input.Connected() && output.Connected()) {
      // Both devices are there: the route itself lost its link (its subscription removed from
      // outside). Made again, as the device check makes an input's own subscription again.
      ConnectPair(input, output, filter);
    } else {
      // A device that went away is no error: the device check stops the pair and logs it.
      deviceCheckDue_ = true;
    }
  }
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
  SetCaption(*l_tweak, QString("Tweak: %1").arg(sl_tweak->Value()));
  // The direct routes soften from their next message on, as the main thread's routing does.
  routeFilter1_.SetTweak(sl_tweak->Value());
  routeFilter2_.SetTweak(sl_tweak->Value());
}

void TForm1::FormShow(QObject*) {
  TWaitCursor wait(*this);
  // From here on, also when a step below fails: devices that come later are still followed.
  StartDeviceWatch();
  TClientMatch keyboard;
  TClientMatch loopback;
  cmbInput->clear();
  cmbInput2->clear();
  for (int i = 0; i < MIDIInput1->DeviceCount(); ++i) {
    MIDIInput1->SetDeviceID(static_cast<std::uint16_t>(i));
    const QString name = QString::fromStdString(MIDIInput1->ProductName());
    cmbInput->addItem(name);
    cmbInput2->addItem(name);
    keyboard.Consider(i, QString::fromStdString(MIDIInput1->ClientName()), IsKeyboard);
  }
  SelectEntry(*cmbInput, 0);
  SelectEntry(*cmbInput2, 0);
  cmbOutput->clear();
  cmbOutput2->clear();
  for (int j = 0; j < MidiOutput1->DeviceCount(); ++j) {
    MidiOutput1->SetDeviceID(j);
    const QString name = QString::fromStdString(MidiOutput1->ProductName());
    cmbOutput->addItem(name);
    cmbOutput2->addItem(name);
    loopback.Consider(j, QString::fromStdString(MidiOutput1->ClientName()), IsLoopback);
  }
  SelectEntry(*cmbOutput, 0);
  SelectEntry(*cmbOutput2, 0);
  // The keyboard's second port follows its first, and so does the loopback driver's.
  if (const int a = keyboard.Index(), b = loopback.Index(); a >= 0) {
    SelectEntry(*cmbInput, a);
    SelectEntry(*cmbInput2, a + 1);
    SelectEntry(*cmbOutput, b);
    SelectEntry(*cmbOutput2, b + 1);
  }
  LoadSettings();
  wait.Restore();
  OpenDevs();
  ThreadedTimer1->SetEnabled(true);
  Memo1->clear();
}

std::array<std::pair<const char*, TDeviceChoice*>, 4> TForm1::DeviceLists() const {
  return {{{"MIDIIN1", InputChoice1},
           {"MIDIIN2", InputChoice2},
           {"MIDIOUT1", OutputChoice1},
           {"MIDIOUT2", OutputChoice2}}};
}

void TForm1::LoadSettings() {
  {
    const platform::TIniFile ini(SettingsFileName());
    if (const auto error = ini.ReadError()) ReportUnreadSettings(*error);
    sl_tweak->SetValue(ini.ReadInteger(kSection, "tweak", kDefaultTweak));
    QStringList logged;
    for (const auto& [key, choice] : DeviceLists()) {
      // A missing key (a first run) keeps what the device scan selected; a stored name that
      // is not present clears the list, and the list keeps wanting it.
      if (!ini.ValueExists(kSection, key)) continue;
      const std::string name = ini.ReadString(kSection, key, "<not available>");
      if (!choice->Want(name) && !name.empty()) {
        LogDeviceLine(DeviceLine(name, "disconnected"), logged);
      }
    }
    cb_minimized->setChecked(ini.ReadBool(kSection, "minimized", false));
  }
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
  platform::TIniFile ini(SettingsFileName());
  ini.WriteInteger(kSection, "tweak", sl_tweak->Value());
  // The selected device, or the one wanted while it is absent; nothing when there is neither.
  for (const auto& [key, choice] : DeviceLists()) {
    if (const std::string name = choice->Wanted(); !name.empty()) {
      ini.WriteString(kSection, key, name);
    }
  }
  ini.WriteBool(kSection, "minimized", cb_minimized->isChecked());
}

void TForm1::OpenDevs() {
  // Whatever stops it, the components it leaves closed wait for their devices.
  const TAtScopeEnd noteClosed([this] { AwaitClosedDevices(); });
  CloseDevs();
  MIDIInput1->SetProductName(SelectedName(*cmbInput));
  MidiOutput1->SetProductName(SelectedName(*cmbOutput));
  MidiInput2->SetProductName(SelectedName(*cmbInput2));
  MidiOutput2->SetProductName(SelectedName(*cmbOutput2));
  // Each pair is routed before its input starts, so that nothing arrives unrouted.
  MIDIInput1->OpenDevice();
  MidiOutput1->OpenDevice();
  ConnectPair(*MIDIInput1, *MidiOutput1, routeFilter1_);
  MIDIInput1->StartInput();
  MidiInput2->OpenDevice();
  MidiOutput2->OpenDevice();
  ConnectPair(*MidiInput2, *MidiOutput2, routeFilter2_);
  MidiInput2->StartInput();
}

void TForm1::ConnectPair(TMidiInput& input, TMidiOutput& output, TRouteFilter& filter) {
  filter.SetTweak(sl_tweak->Value());
  (void)filter.TakeFailure();  // a failure of an earlier route is no news any more
  // Where the MIDI system cannot route directly (or an end is closed), Route sends.
  if (input.IsOpen() && output.IsOpen()) input.RouteTo(output, filter);
}

void TForm1::DisconnectPairs() {
  if (MIDIInput1) MIDIInput1->EndRoute();
  if (MidiInput2) MidiInput2->EndRoute();
}

void TForm1::CloseDevs() {
  // Before any device closes: no route may send to an output that is closing or changing.
  DisconnectPairs();
  MIDIInput1->CloseDevice();
  MidiOutput1->CloseDevice();
  MidiInput2->CloseDevice();
  MidiOutput2->CloseDevice();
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
  StopDeviceWatch();  // nothing is opened again behind the close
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
