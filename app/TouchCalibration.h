#pragma once
// Calibration by playing, as the window offers it: the Tools menu beside File ("Calibrate
// touch…" opens the dialog; "Use calibrated correction" turns a keyboard's calibration on and
// off), the notes the window drains handed to the dialog while it is open, and the keyboard's
// calibration (input 1's device) loaded from the settings file, put on both pairs' routes and
// kept there. Main thread only.
#include <QAction>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "app/CalibrationDialog.h"
#include "app/RoutePair.h"
#include "app/calibration/Calibration.h"
#include "app/calibration/TouchRecorder.h"
#include "midi/Miditype.h"

class TTouchCalibration : public QObject {
 public:
  // What the calibration asks of the window.
  struct TWindow {
    QWidget* parent;                            // of the dialog
    TLogLine log;                               // a line in the log
    std::function<void(int)> setTweak;          // the player chose the fixed correction
    std::function<void()> showCorrection;       // the correction in force changed
    std::function<std::string()> settingsFile;  // its name
    std::function<bool()> mayWrite;             // false: the file is not to be written
  };
  // Adds the Tools menu to `bar`, after what it holds.
  TTouchCalibration(QMenuBar& bar, std::array<TRoutePair*, 2> pairs, TWindow window);

  // The keyboard is now `device` (input 1's wanted device): its stored calibration goes on the
  // routes when it is valid and on, or off; a section that is not valid is said in the log,
  // once a run for each keyboard, and the fixed correction applies.
  void UseKeyboard(const std::string& device);
  // An event drained from input `input` (1 or 2), as played.
  void Record(int input, const TMyMidiEvent& event);
  // The calibrated correction is on the routes.
  bool Active() const { return active_; }

  QAction* actCalibrate;
  QAction* actUseCalibration;

 private:
  void OpenDialog();
  // Puts the keyboard's calibration on both routes (or takes it off) and stores whether it is on.
  void SetActive(bool active, bool store);
  void UseCalibration(const calibration::TCalibration& made);
  void UseTweak(int tweak);

  std::array<TRoutePair*, 2> pairs_;
  TWindow window_;
  calibration::TTouchRecorder recorder_;
  QPointer<TCalibrationDialog> dialog_;
  std::string keyboard_;
  std::optional<calibration::TCalibration> stored_;  // the keyboard's valid calibration
  bool active_ = false;
  std::set<std::string> rejectionsLogged_;
};
