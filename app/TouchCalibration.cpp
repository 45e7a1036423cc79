/*
 * Ties a keyboard's stored touch calibration to both route pairs through the Tools menu.
 * UseKeyboard loads the calibration for input 1's device from the settings file. The dialog
 * records played notes and hands back either a new calibration or a fixed tweak. Every path ends
 * in SetActive, which puts one shared table on both filters or removes it, syncs the menu check
 * and, when asked, writes the on/off choice back.
 */
#include "app/TouchCalibration.h"

#include "app/calibration/CalibrationStore.h"
#include "platform/IniFile.h"

namespace {

// In the keyboard's calibration section beside what the store keeps: whether the player has it
// on ("1") or chose the fixed correction since ("0"). A section without it is on.
constexpr const char* kActiveKey = "active";

}  // namespace

TTouchCalibration::TTouchCalibration(QMenuBar& bar, std::array<TRoutePair*, 2> pairs,
                                     TWindow window)
    : QObject(&bar), pairs_(pairs), window_(std::move(window)) {
  QMenu* tools = bar.addMenu("&Tools");
  actCalibrate = tools->addAction("Calibrate touch…");
  actUseCalibration = tools->addAction("Use calibrated correction");
  actUseCalibration->setCheckable(true);
  // Stays disabled until a valid calibration is known; SetActive enables it.
  actUseCalibration->setEnabled(false);
  connect(actCalibrate, &QAction::triggered, this, [this] { OpenDialog(); });
  connect(actUseCalibration, &QAction::triggered, this,
          [this](bool checked) { SetActive(checked, true); });
}

void TTouchCalibration::UseKeyboard(const std::string& device) {
  // The same non-empty keyboard keeps what it has. An empty name always falls through and clears
  // the calibration.
  if (device == keyboard_ && !keyboard_.empty()) return;
  keyboard_ = device;
  stored_.reset();
  bool on = false;
  if (!device.empty()) {
    const platform::TIniFile ini(window_.settingsFile());
    const calibration::TStoredCalibration read = calibration::LoadCalibration(ini, device);
    if (read.state == calibration::TStoredCalibration::TState::Valid) {
      stored_ = read.calibration;
      on = ini.ReadBool(calibration::CalibrationSection(device), kActiveKey, true);
    } else if (read.state == calibration::TStoredCalibration::TState::Rejected &&
               rejectionsLogged_.insert(device).second) {
      window_.log(QString::fromStdString(calibration::RejectionLine(device, read)));
    }
  }
  // Loading writes nothing because store is false. With no valid section, on stays false and the
  // routes lose any earlier keyboard's table.
  SetActive(on, false);
}

void TTouchCalibration::Record(int input, const TMyMidiEvent& event) {
  // Only while the dialog is open.
  if (dialog_ == nullptr || !dialog_->isVisible() || event.SysexSize > 0) return;
  dialog_->Record(input, event.Status, event.DataByte1, event.DataByte2);
}

void TTouchCalibration::OpenDialog() {
  if (dialog_ == nullptr) {
    // Kept once made, hidden while closed: opened again, it goes on from what was played.
    dialog_ = new TCalibrationDialog(recorder_, window_.parent);
    dialog_->OnUseCalibration = [this](const calibration::TCalibration& made) {
      UseCalibration(made);
    };
    dialog_->OnSetTweak = [this](int tweak) { UseTweak(tweak); };
  }
  dialog_->show();
  dialog_->raise();
}

void TTouchCalibration::SetActive(bool active, bool store) {
  const bool was = active_;
  // Asking for on without a stored calibration yields off.
  active_ = active && stored_.has_value();
  const std::shared_ptr<const TCalibrationTable> table =
      active_ ? calibration::MakeTable(*stored_) : nullptr;
  for (TRoutePair* pair : pairs_) pair->Filter().SetCalibration(table);
  actUseCalibration->setEnabled(stored_.has_value());
  actUseCalibration->setChecked(active_);
  if (active_ != was) window_.showCorrection();
  // Writes only on a user choice, for a known keyboard that has a calibration, when writing is
  // allowed.
  if (!store || !stored_ || keyboard_.empty() || !window_.mayWrite()) return;
  platform::TIniFile ini(window_.settingsFile());
  ini.WriteBool(calibration::CalibrationSection(keyboard_), kActiveKey, active_);
}

void TTouchCalibration::UseCalibration(const calibration::TCalibration& made) {
  // Kept even when the file may not be written, so the calibration applies for the rest of the
  // run.
  stored_ = made;
  if (window_.mayWrite() && !keyboard_.empty()) {
    platform::TIniFile ini(window_.settingsFile());
    calibration::SaveCalibration(ini, keyboard_, made);
  }
  SetActive(true, true);
  window_.log(
      QString("Calibrated correction in use for %1").arg(QString::fromStdString(keyboard_)));
}

void TTouchCalibration::UseTweak(int tweak) {
  // The fixed correction replaces the calibration: it goes off and is stored as off where writing
  // is allowed, before the tweak applies.
  SetActive(false, true);
  window_.setTweak(tweak);
}
