#pragma once
// The calibration dialog's pictures, drawn with QPainter: the keys played, the velocity
// distributions of the white and the black keys before and after correction, the correction
// curve, and the trims as bars over a keyboard. Each shows the data it was last given. Main
// thread only.
#include <QRectF>
#include <QWidget>
#include <optional>
#include <vector>

#include "app/calibration/Calibration.h"
#include "app/calibration/TouchAnalysis.h"
#include "app/calibration/TouchRecorder.h"

// Where key `note` (21 to 108) lies in a keyboard drawn into `area`: white keys side by side,
// black keys narrower and shorter, between them.
QRectF KeyRect(int note, const QRectF& area);

// The 88 keys, each tinted by how many notes it has had.
class TPlayedKeysView : public QWidget {
 public:
  explicit TPlayedKeysView(QWidget* parent = nullptr);
  void SetCounts(const calibration::TTouchRecorder& recorder);
  QSize sizeHint() const override { return {620, 64}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<int> counts_ = std::vector<int>(128, 0);
};

// Cumulative distributions of the white and the black keys' velocities: as played on the left,
// after the calibrated correction on the right.
class TDistributionView : public QWidget {
 public:
  explicit TDistributionView(QWidget* parent = nullptr);
  void SetNotes(const std::vector<calibration::TPlayedNote>& notes,
                const std::optional<calibration::TCalibration>& calibration);
  QSize sizeHint() const override { return {620, 170}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Sorted velocities: as played and as sent, white and black.
  std::vector<int> whitePlayed_, blackPlayed_, whiteSent_, blackSent_;
  bool corrected_ = false;
};

// The black keys' curve: velocity as played across, as sent up, beside the line of no change.
class TCurveView : public QWidget {
 public:
  explicit TCurveView(QWidget* parent = nullptr);
  void SetCalibration(const std::optional<calibration::TCalibration>& calibration);
  QSize sizeHint() const override { return {200, 200}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<calibration::TCalibration> calibration_;
};

// Each key's trim as a bar over it, up for louder, down for softer.
class TTrimView : public QWidget {
 public:
  explicit TTrimView(QWidget* parent = nullptr);
  void SetCalibration(const std::optional<calibration::TCalibration>& calibration);
  QSize sizeHint() const override { return {420, 200}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<calibration::TCalibration> calibration_;
};
