/*
 * Builds the calibration dialog's widgets and keeps them in step with the touch recorder. Record
 * hands each event to the recorder. When the recorder takes it, Record starts a single-shot timer,
 * so a burst of notes leads to one Refresh. Refresh reruns the analysis over every recorded note.
 * ShowCounts then updates the band buttons, counts, guidance and played keys, and ShowResult
 * passes the analysis to the pictures. The two choice buttons are enabled only when a calibration
 * came out. Choosing a band or starting again changes the recorder and refreshes at once.
 */
#include "app/CalibrationDialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/calibration/Guidance.h"

using calibration::kBands;
using calibration::TBand;

namespace {

QString Signed(double value) {
  return QString::asprintf("%+.0f", value);
}

}  // namespace

TCalibrationDialog::TCalibrationDialog(calibration::TTouchRecorder& recorder, QWidget* parent)
    : QDialog(parent), recorder_(recorder) {
  setWindowTitle("Calibrate touch");
  // The band being recorded stands out among the three.
  setStyleSheet("QPushButton:checked { font-weight: bold; background: #cfe0f7; }");
  lblGuidance = new QLabel(this);
  lblGuidance->setWordWrap(true);
  lblResult = new QLabel(this);
  lblResult->setWordWrap(true);

  auto* bands = new QGridLayout;
  // One column per band: its button on row 0 and its counts label on row 1. The band's value is
  // both the array index and the column.
  for (const TBand band : kBands) {
    const int b = static_cast<int>(band);
    btnBands[b] = new QPushButton(QString::fromStdString(calibration::BandTitle(band)), this);
    btnBands[b]->setCheckable(true);
    btnBands[b]->setToolTip(QString("Play ") + calibration::HowToPlay(band).c_str());
    // A click toggles the button's own check, but ShowCounts sets every button's check from the
    // recorder afterwards. Clicking the band already checked leaves it checked.
    connect(btnBands[b], &QPushButton::clicked, this, [this, band] { ChooseBand(band); });
    lblCounts[b] = new QLabel(this);
    bands->addWidget(btnBands[b], 0, b);
    bands->addWidget(lblCounts[b], 1, b, Qt::AlignHCenter);
  }

  keys = new TPlayedKeysView(this);
  distributions = new TDistributionView(this);
  curve = new TCurveView(this);
  trims = new TTrimView(this);
  auto* lower = new QHBoxLayout;
  lower->addWidget(curve, 1);
  lower->addWidget(trims, 2);

  btnUseCalibration = new QPushButton("Use calibrated correction", this);
  btnSetTweak = new QPushButton(this);
  btnStartAgain = new QPushButton("Start again", this);
  btnClose = new QPushButton("Close", this);
  // Both choices use the calibration of the last Refresh. Without one, the click does nothing (the
  // buttons are disabled then too). Otherwise the callback runs and the dialog is accepted.
  connect(btnUseCalibration, &QPushButton::clicked, this, [this] {
    if (!analysis_.calibration) return;
    if (OnUseCalibration) OnUseCalibration(*analysis_.calibration);
    accept();
  });
  connect(btnSetTweak, &QPushButton::clicked, this, [this] {
    if (!analysis_.calibration) return;
    if (OnSetTweak) OnSetTweak(analysis_.proposedTweak);
    accept();
  });
  // Empties the recorder and refreshes at once; the dialog stays open.
  connect(btnStartAgain, &QPushButton::clicked, this, [this] {
    recorder_.Clear();
    Refresh();
  });
  // Rejecting runs neither callback.
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnStartAgain);
  buttons->addStretch(1);
  buttons->addWidget(btnUseCalibration);
  buttons->addWidget(btnSetTweak);
  buttons->addWidget(btnClose);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblGuidance);
  layout->addLayout(bands);
  layout->addWidget(keys);
  layout->addWidget(distributions, 2);
  layout->addLayout(lower, 2);
  layout->addWidget(lblResult);
  layout->addLayout(buttons);
  resize(760, 720);

  // Record does not restart the timer while it runs, so it fires 100 ms after the first note of a
  // burst. A steady stream is therefore redrawn ten times a second rather than never.
  refresh_.setSingleShot(true);
  refresh_.setInterval(100);
  connect(&refresh_, &QTimer::timeout, this, [this] { Refresh(); });
  // Runs before the dialog is shown, so the labels and pictures start filled.
  Refresh();
}

void TCalibrationDialog::Record(int input, std::uint8_t status, std::uint8_t note,
                                std::uint8_t velocity) {
  // Only events the recorder reports as taken start the timer. A timer already running is left
  // alone.
  if (recorder_.Record(input, status, note, velocity) && !refresh_.isActive()) refresh_.start();
}

void TCalibrationDialog::Refresh() {
  // Stopped first so that a pending timeout does not redo the work when Refresh was called
  // directly by a band choice, Start again or the tests.
  refresh_.stop();
  analysis_ = calibration::AnalyseTouch(recorder_.Notes());
  ShowCounts();
  ShowResult();
}

void TCalibrationDialog::ChooseBand(TBand band) {
  recorder_.SetBand(band);
  Refresh();
}

void TCalibrationDialog::ShowCounts() {
  for (const TBand band : kBands) {
    const int b = static_cast<int>(band);
    btnBands[b]->setChecked(recorder_.Band() == band);
    // For 5 white and 3 black notes in a band that has enough, the label reads "5 white, 3 black
    // ✓".
    lblCounts[b]->setText(QString("%1 white, %2 black%3")
                              .arg(recorder_.Count(band, false))
                              .arg(recorder_.Count(band, true))
                              .arg(recorder_.BandEnough(band) ? QString::fromUtf8(" ✓") : ""));
  }
  lblGuidance->setText(QString::fromStdString(calibration::Guidance(recorder_)));
  keys->SetCounts(recorder_);
}

void TCalibrationDialog::ShowResult() {
  distributions->SetNotes(recorder_.Notes(), analysis_.calibration);
  curve->SetCalibration(analysis_.calibration);
  trims->SetCalibration(analysis_.calibration);
  const bool ready = analysis_.calibration.has_value();
  btnUseCalibration->setEnabled(ready);
  btnSetTweak->setEnabled(ready);
  btnSetTweak->setText(ready ? QString("Set slider to tweak %1").arg(analysis_.proposedTweak)
                             : QString("Set slider to tweak"));
  // Without a calibration the result line shows the analysis's stated problem instead of figures.
  if (!ready) {
    lblResult->setText(QString::fromStdString(analysis_.problem));
    return;
  }
  QStringList louder, afterCurve, afterTweak;
  for (const TBand band : kBands) {
    const calibration::TBandFigures& f = analysis_.bands[static_cast<int>(band)];
    // Bands the analysis left unused are missing from all three lists, so each list may hold one
    // to three entries.
    if (!f.used) continue;
    const QString name(calibration::BandName(band).data());
    // Each entry reads like "soft +6": the black keys' lead as played, then what is left after the
    // curve, then what is left with the tweak alone.
    louder << name + " " + Signed(f.blackLouder);
    afterCurve << name + " " + Signed(f.blackCorrected - f.whiteCorrected);
    afterTweak << name + " " + Signed(f.leftByTweak);
  }
  lblResult->setText(QString("Black keys play louder than white ones by: %1. With the "
                             "calibrated correction the black keys' medians differ by %2; with "
                             "tweak %3 alone, by %4.")
                         .arg(louder.join(", "), afterCurve.join(", "))
                         .arg(analysis_.proposedTweak)
                         .arg(afterTweak.join(", ")));
}
