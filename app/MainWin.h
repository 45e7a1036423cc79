#pragma once
// The one window of the program: four device lists, the tweak slider, the last correction, the
// "Run minimized" option and the monitor log. A form: it holds the controls and the components
// under their names and hands each job to the part that does it: the route pairs (input 1 to
// output 1, input 2 to output 2), the device watch, the settings file, the first-run choice,
// the device scan, and its look. Main thread only, throughout.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <memory>
#include <optional>

#include "app/DeviceWatch.h"
#include "app/MidiSystemMenu.h"
#include "app/RoutePair.h"
#include "app/TouchCalibration.h"
#include "app/settings/StoredSettings.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "midi/Miditype.h"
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
  // Stops the device watch and the timer first (no tick reaches a window being torn down),
  // then the pairs, each component closing its device if it is still open.
  ~TForm1() override;

  // The window's parts, named as its description names them. Controls belong to the window
  // (Qt parents); the MIDI components belong to their pairs.
  TMidiInput* MIDIInput1;
  platform::TListBox* lstLog;
  QFrame* pnlColumnHeading;
  TMidiOutput* MidiOutput1;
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
  TMidiInput* MidiInput2;
  TMidiOutput* MidiOutput2;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  platform::TRxSlider* sl_tweak;
  QLabel* l_tweak;
  QLabel* l_vel;
  QCheckBox* cb_minimized;
  std::unique_ptr<platform::TThreadedTimer> ThreadedTimer1;

  // Routing: drains the sender into its pair's output (DeviceWatch.h, RoutePair.h) and shows the
  // last correction. Errors leave to the caller (the notification pump).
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
  // One look of the device watch (DeviceWatch.h), as its timer takes it.
  void CheckDevices();
  // The MIDI menu's choice: closes the four devices (releasing what their outputs hold), puts
  // `system` in use, keeps the choice in the settings file, and opens the wanted devices that
  // the new system lists; one line in the log.
  void ChooseMidiSystem(platform::MidiSystem system);

  // Lines the log may hold; 0 until the first resize.
  int LogCapacity() const { return LogCapacity_; }
  // The unnamed hidden panel that holds Memo1.
  QFrame* HiddenPanel() const { return hiddenPanel_; }
  TRoutePair& Pair1() const { return *pair1_; }
  TRoutePair& Pair2() const { return *pair2_; }
  TDeviceWatch& DeviceWatch() const { return *deviceWatch_; }
  TMidiSystemMenu& MidiSystemMenu() const { return *midiSystemMenu_; }
  TTouchCalibration& TouchCalibration() const { return *touchCalibration_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildComponents();
  void BindEvents();
  // Routes what waits at `pair`'s input, logs it, hands it to the calibration, and shows the
  // last correction (in hexadecimal for pair 1, as the window always has).
  void DrainPair(TRoutePair& pair, bool hexLabel);
  void ShowCorrection(const TVelocityChange& change, bool hex);
  // The tweak's caption and whether the slider serves: not while a calibration corrects.
  void ShowTweak();
  // Shows `error` in the error box and keeps the settings file from being written.
  void ReportUnreadSettings(const std::string& error);
  TDeviceChoice& Choice(TDeviceSlot slot) const;

  platform::TApplication& application_;
  int LogCapacity_ = 0;
  bool shown_ = false;
  // The settings file exists but could not be read: it is not written at the close.
  bool keepSettingsFile_ = false;
  QFrame* hiddenPanel_ = nullptr;
  // What each list wants, also while its device is absent (children of the lists).
  TDeviceChoice* inputChoice1_ = nullptr;
  TDeviceChoice* outputChoice1_ = nullptr;
  TDeviceChoice* inputChoice2_ = nullptr;
  TDeviceChoice* outputChoice2_ = nullptr;
  std::unique_ptr<TRoutePair> pair1_;
  std::unique_ptr<TRoutePair> pair2_;
  std::unique_ptr<TDeviceWatch> deviceWatch_;
  TMidiSystemMenu* midiSystemMenu_ = nullptr;      // a child of the menu bar
  TTouchCalibration* touchCalibration_ = nullptr;  // a child of the menu bar
};

// The one window of the running program (null before it is made and after it is gone).
extern TForm1* Form1;
