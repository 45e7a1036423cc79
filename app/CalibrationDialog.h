#pragma once
// Calibration by playing: while the dialog is open the window hands it every event it drains
// from input 1 and input 2 (Record), as played; the dialog guides the player through the soft,
// medium and loud bands, shows live how many white and black notes each band has and which keys
// were played, analyses the notes as they come, and shows the result: the distributions before
// and after correction, the correction curve and the trims. The player chooses the calibrated
// correction, or the fixed correction with the proposed tweak, or closes it, which changes
// nothing. Main thread only.
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <array>
#include <functional>

#include "app/CalibrationPictures.h"
#include "app/calibration/TouchAnalysis.h"
#include "app/calibration/TouchRecorder.h"

class TCalibrationDialog : public QDialog {
 public:
  // `recorder` is fed through Record and must outlive the dialog; what it already holds is
  // shown at once (a dialog opened again goes on from there).
  explicit TCalibrationDialog(calibration::TTouchRecorder& recorder, QWidget* parent = nullptr);

  // One event as the window drained it from input `input` (1 or 2), before any correction.
  // The pictures follow within a tenth of a second, once for a burst.
  void Record(int input, std::uint8_t status, std::uint8_t note, std::uint8_t velocity);

  // Called when the player chooses, before the dialog closes; not called when it is closed
  // without a choice.
  std::function<void(const calibration::TCalibration&)> OnUseCalibration;
  std::function<void(int tweak)> OnSetTweak;

  // What the dialog shows now, for the tests: the analysis of every note recorded.
  const calibration::TTouchAnalysis& Analysis() const { return analysis_; }
  // Shows what the recorder holds now, at once.
  void Refresh();

  // The parts, for the tests and the window.
  QLabel* lblGuidance;
  QLabel* lblResult;
  std::array<QPushButton*, calibration::kBandCount> btnBands;
  std::array<QLabel*, calibration::kBandCount> lblCounts;
  TPlayedKeysView* keys;
  TDistributionView* distributions;
  TCurveView* curve;
  TTrimView* trims;
  QPushButton* btnUseCalibration;
  QPushButton* btnSetTweak;
  QPushButton* btnStartAgain;
  QPushButton* btnClose;

 private:
  void ChooseBand(calibration::TBand band);
  void ShowCounts();
  void ShowResult();

  calibration::TTouchRecorder& recorder_;
  calibration::TTouchAnalysis analysis_;
  // Gathers a burst of notes into one refresh.
  QTimer refresh_;
};
