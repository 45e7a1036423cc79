#pragma once
// The one window of the program: four device lists, the tweak slider, the last correction, the
// "Run minimized" option and the monitor log. It routes input 1 to output 1 and input 2 to
// output 2, softening the Note Ons of black keys on channel 1 by the tweak, and keeps its
// choices in the settings file. Main thread only, throughout.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTimer>
#include <array>
#include <memory>
#include <string>
#include <utility>

#include "app/DeviceLists.h"
#include "app/LossReport.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "midi/Miditype.h"
#include "midi/RouteFilter.h"
#include "platform/Component.h"
#include "platform/ThreadedTimer.h"
#include "platform/qt/Application.h"
#include "platform/qt/ListBox.h"
#include "platform/qt/RxSlider.h"

// What becomes of a window that is being closed.
enum TCloseAction { caNone, caHide, caFree, caMinimize };

class TForm1 : public QMainWindow, public platform::TComponent {
 public:
  // Builds every control and component; becomes the application's main window if it is the
  // first. Raises the input component's error when there is no MIDI input device.
  explicit TForm1(platform::TApplication& application);
  // Destroys the timer first (no tick reaches a window being torn down), then the MIDI
  // components, each closing its device if it is still open.
  ~TForm1() override;

  // The window's parts, named as its description names them. Controls belong to the window
  // (Qt parents); the non-visual components are owned here.
  std::unique_ptr<TMidiInput> MIDIInput1;
  platform::TListBox* lstLog;
  QFrame* pnlColumnHeading;
  std::unique_ptr<TMidiOutput> MidiOutput1;
  QMenuBar* MainMenu1;
  QMenu* File1;
  QAction* mnuExit;
  QLabel* Label1;
  QComboBox* cmbInput;
  QComboBox* cmbOutput;
  QFrame* Bevel1;
  QPlainTextEdit* Memo1;
  QComboBox* cmbInput2;
  QComboBox* cmbOutput2;
  std::unique_ptr<TMidiInput> MidiInput2;
  std::unique_ptr<TMidiOutput> MidiOutput2;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  platform::TRxSlider* sl_tweak;
  QLabel* l_tweak;
  QLabel* l_vel;
  QCheckBox* cb_minimized;
  std::unique_ptr<platform::TThreadedTimer> ThreadedTimer1;
  // Lost messages of each input, reported in the log once per burst.
  TLossReport* LossReport1;
  TLossReport* LossReport2;
  // What each list wants, also while its device is absent (children of the lists).
  TDeviceChoice* InputChoice1;
  TDeviceChoice* OutputChoice1;
  TDeviceChoice* InputChoice2;
  TDeviceChoice* OutputChoice2;
  // Runs CheckDevices every kDeviceCheckMs from the start-up on, until the window is closed.
  QTimer* DeviceTimer;
  static constexpr int kDeviceCheckMs = 250;

  // Routing: drain the sender and send each event to the paired output, corrected if it is a
  // black-key Note On on channel 1; where a direct route already sent it on the MIDI system's
  // thread, only log it and show the correction. Errors leave to the caller (the notification
  // pump).
  void MIDIInput1MidiInput(TMidiInput* Sender);
  // Appends the event's monitor line, dropping the oldest line when the log is full.
  void LogMessage(const TMyMidiEvent& event);
  // Appends a line of text to the log in the same way.
  void LogLine(const QString& line);
  // Recomputes how many lines the log may hold and trims it.
  void FormResize(QObject* Sender);
  // Saves the settings and closes the devices.
  void FormClose(QObject* Sender, TCloseAction& Action);
  // Ends the program without saving.
  void mnuExitClick(QObject* Sender);
  // Reopens all four devices after a pick in any list (Sender may be null).
  void cmbInputChange(QObject* Sender);
  void OpenDevs();
  void CloseDevs();
  // The start-up sequence, run the first time the window is shown.
  void FormShow(QObject* Sender);
  void MidiInput2MidiInput(TMidiInput* Sender);
  void sl_tweakChange(QObject* Sender);
  void FormCloseQuery(QObject* Sender, bool& CanClose);
  void ThreadedTimer1Timer(platform::TThreadedTimer* Sender);
  // Reads the settings file and reopens the devices. A settings file that exists but cannot be
  // read is reported once; the start goes on with the defaults.
  void LoadSettings();
  // Writes the settings file; writes nothing when LoadSettings could not read it.
  void SaveSettings();
  // Devices that come and go (DeviceWatch.cpp). When the set of devices changed, or an open
  // device went away: refills the lists, stops each pair whose input or output went away
  // (releasing what its output holds), and opens again the components whose wanted device is
  // back, each with one line in the log. Never reports an error box for a device.
  void CheckDevices();

  // Lines the log may hold; 0 until the first resize.
  int LogCapacity() const { return LogCapacity_; }
  // The unnamed hidden panel that holds Memo1.
  QFrame* HiddenPanel() const { return hiddenPanel_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void BuildComponents();
  void BindEvents();
  // Drains `input` into `output`; `hexLabel` picks the notation of the velocity label. When
  // the pair is routed directly (through `filter`), the events are only logged and shown, and
  // the route's latest failure burst is raised once.
  void Route(TMidiInput& input, TMidiOutput& output, TRouteFilter& filter, bool hexLabel);
  // Routes the opened pair directly where its MIDI system can; otherwise Route sends.
  void ConnectPair(TMidiInput& input, TMidiOutput& output, TRouteFilter& filter);
  // Stops both direct routes: when this returns, no MIDI system's thread sends for the window.
  void DisconnectPairs();
  // The four device lists with their settings keys, in the order they are read and written.
  std::array<std::pair<const char*, TDeviceChoice*>, 4> DeviceLists() const;
  // Input 1 with output 1, input 2 with output 2.
  std::array<TDevicePair, 2> DevicePairs() const;
  // The rest of the device watch (DeviceWatch.cpp).
  void StartDeviceWatch();
  void StopDeviceWatch();
  bool AnyOpenDeviceGone() const;
  // A device whose going the log announced is listed again.
  bool AnyAwaitedDeviceBack() const;
  bool RefillDeviceLists();
  void StopPairIfGone(const TDevicePair& pair, QStringList& logged);
  void ResumePair(const TDevicePair& pair, QStringList& logged);
  // After OpenDevs, also a failed one: the components it left closed wait for their devices.
  void AwaitClosedDevices();
  // Sends a routed event; a device that has gone is left to the next check, without an error.
  void SendRouted(TMidiOutput& output, const TMyMidiEvent& event);
  // Adds `line` to the log unless this check logged it already.
  void LogDeviceLine(const QString& line, QStringList& logged);
  // Shows `error` in the error box and keeps the settings file from being written.
  void ReportUnreadSettings(const std::string& error);

  platform::TApplication& application_;
  int LogCapacity_ = 0;
  bool shown_ = false;
  // The settings file exists but could not be read: it is not written at the close.
  bool keepSettingsFile_ = false;
  // The device set that the lists show, and whether a send found a device gone since.
  std::uint64_t deviceGeneration_ = 0;
  bool deviceCheckDue_ = false;
  QFrame* hiddenPanel_ = nullptr;
  // The direct routes' filters, input 1 to output 1 and input 2 to output 2. Declared after
  // nothing they serve: they outlive the components, whose closes end the routes.
  TRouteFilter routeFilter1_;
  TRouteFilter routeFilter2_;
};

// The index of the first entry of `list` whose text equals `name` exactly, or -1.
int FindComboItem(const QComboBox& list, const std::string& name);

// Where the settings file lives: $XDG_CONFIG_HOME/Morvane.ini, by default ~/.config/Morvane.ini.
std::string SettingsFileName();

// The one window of the running program (null before it is made and after it is gone).
extern TForm1* Form1;
