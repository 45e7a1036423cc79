// The calibration dialog, offscreen, fed as the window feeds it: the counts, the keys and the
// guidance follow the notes; a recording that cannot give a curve says why and offers no
// choice; the player's choice reaches the window, and closing reaches nothing. One test saves
// a picture of the dialog for the README.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QTest>

#include "app/CalibrationDialog.h"
#include "app/calibration/SyntheticPlayer.h"
#include "midi/RouteRules.h"

using calibration::TBand;

namespace {

// The synthetic pianist's notes through the dialog, band by band as the player chooses them,
// each released by a Note On of velocity 0 (a release, which the dialog must not count).
void Play(TCalibrationDialog& dialog, int perBand, std::uint32_t seed = 1) {
  calibration::TSyntheticPlayer player(seed);
  for (const TBand band : calibration::kBands) {
    dialog.btnBands[static_cast<int>(band)]->click();
    for (int i = 0; i < perBand; ++i) {
      const calibration::TPlayedNote n = player.Play(band);
      dialog.Record(1 + i % 2, 0x90, n.note, n.velocity);
      dialog.Record(1 + i % 2, 0x90, n.note, 0);
    }
  }
}

// As a player who follows the guidance: each band until it has enough of both colours.
int PlayUntilEnough(TCalibrationDialog& dialog, calibration::TTouchRecorder& recorder) {
  calibration::TSyntheticPlayer player(1);
  int played = 0;
  for (const TBand band : calibration::kBands) {
    dialog.btnBands[static_cast<int>(band)]->click();
    while (!recorder.BandEnough(band)) {
      const calibration::TPlayedNote n = player.Play(band);
      dialog.Record(1, 0x90, n.note, n.velocity);
      dialog.Record(1, 0x80, n.note, 64);
      ++played;
    }
  }
  return played;
}

std::string PixelAt(QWidget& widget, QPointF point) {
  return widget.grab().toImage().pixelColor(point.toPoint()).name().toStdString();
}

TEST(CalibrationDialog, CountsAndKeysFollowWhatIsPlayedAndTheGuidanceLeads) {
  calibration::TTouchRecorder recorder;
  TCalibrationDialog dialog(recorder);
  dialog.show();
  EXPECT_TRUE(dialog.btnBands[0]->isChecked());
  EXPECT_TRUE(dialog.lblGuidance->text().startsWith("Play softly"))
      << dialog.lblGuidance->text().toStdString();
  EXPECT_EQ(dialog.lblResult->text(), "Nothing has been played yet.");
  EXPECT_FALSE(dialog.btnUseCalibration->isEnabled());
  EXPECT_FALSE(dialog.btnSetTweak->isEnabled());

  dialog.Record(1, 0x90, 60, 40);
  dialog.Record(2, 0x90, 61, 52);
  dialog.Record(2, 0x90, 61, 0);    // a release
  dialog.Record(1, 0xB0, 64, 127);  // the pedal
  // The dialog gathers a burst and shows it within a tenth of a second.
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return dialog.lblCounts[0]->text() == "1 white, 1 black"; }, 2000))
      << dialog.lblCounts[0]->text().toStdString();
  EXPECT_EQ(dialog.lblCounts[1]->text(), "0 white, 0 black");
  EXPECT_NE(dialog.lblGuidance->text().indexOf("39 more white notes and 39 more black notes"), -1)
      << dialog.lblGuidance->text().toStdString();

  // Played keys are tinted, the others not.
  const QRectF area = QRectF(dialog.keys->rect()).adjusted(1, 1, -1, -1);
  const QPointF whiteKeyLow(KeyRect(60, area).center().x(), area.bottom() - 4);
  const QPointF otherWhiteKeyLow(KeyRect(62, area).center().x(), area.bottom() - 4);
  EXPECT_NE(PixelAt(*dialog.keys, whiteKeyLow), "#ffffff");
  EXPECT_EQ(PixelAt(*dialog.keys, otherWhiteKeyLow), "#ffffff");
  EXPECT_NE(PixelAt(*dialog.keys, KeyRect(61, area).center()),
            PixelAt(*dialog.keys, KeyRect(63, area).center()));

  PlayUntilEnough(dialog, recorder);
  dialog.Refresh();
  EXPECT_TRUE(recorder.Enough());
  EXPECT_TRUE(dialog.btnBands[2]->isChecked());
  EXPECT_EQ(dialog.lblGuidance->text(),
            "Enough notes in every band. Look at the pictures, then choose how to correct.");
  EXPECT_TRUE(dialog.lblCounts[1]->text().endsWith(QString::fromUtf8("✓")));

  // Starting again forgets every note.
  dialog.btnStartAgain->click();
  EXPECT_EQ(dialog.lblCounts[2]->text(), "0 white, 0 black");
  EXPECT_TRUE(dialog.btnBands[0]->isChecked());
}

TEST(CalibrationDialog, OnceABandIsEnoughItSaysWhichToChooseNext) {
  calibration::TTouchRecorder recorder;
  TCalibrationDialog dialog(recorder);
  for (int i = 0; i < calibration::kEnoughPerColour; ++i) {
    dialog.Record(1, 0x90, 60, 40);
    dialog.Record(1, 0x90, 61, 50);
  }
  dialog.Refresh();
  EXPECT_EQ(dialog.lblGuidance->text(),
            "Enough soft notes. Choose \"Medium\" and play at medium strength.");
  dialog.btnBands[1]->click();
  EXPECT_TRUE(dialog.lblGuidance->text().startsWith("Play at medium strength"));
  EXPECT_FALSE(dialog.btnBands[0]->isChecked());
}

TEST(CalibrationDialog, ARecordingWithoutACurveSaysWhyAndOffersNoChoice) {
  calibration::TTouchRecorder recorder;
  TCalibrationDialog dialog(recorder);
  bool chosen = false;
  dialog.OnUseCalibration = [&](const calibration::TCalibration&) { chosen = true; };
  dialog.OnSetTweak = [&](int) { chosen = true; };
  for (int i = 0; i < 5; ++i) dialog.Record(1, 0x90, 60, 40);
  dialog.Refresh();
  EXPECT_TRUE(dialog.lblResult->text().startsWith("Only 5 notes were played"));
  EXPECT_FALSE(dialog.btnUseCalibration->isEnabled());
  EXPECT_FALSE(dialog.btnSetTweak->isEnabled());
  dialog.btnUseCalibration->click();
  dialog.btnSetTweak->click();
  EXPECT_FALSE(chosen);
}

TEST(CalibrationDialog, TheChoiceReachesTheWindowAndClosingChangesNothing) {
  for (const int choice : {0, 1, 2}) {
    SCOPED_TRACE(choice);
    calibration::TTouchRecorder recorder;
    TCalibrationDialog dialog(recorder);
    std::optional<calibration::TCalibration> used;
    std::optional<int> tweak;
    dialog.OnUseCalibration = [&](const calibration::TCalibration& c) { used = c; };
    dialog.OnSetTweak = [&](int t) { tweak = t; };
    dialog.show();
    Play(dialog, 100);
    dialog.Refresh();
    const calibration::TTouchAnalysis expected = calibration::AnalyseTouch(recorder.Notes());
    ASSERT_TRUE(expected.calibration) << expected.problem;
    EXPECT_EQ(dialog.btnSetTweak->text(),
              QString("Set slider to tweak %1").arg(expected.proposedTweak));
    QPushButton* button = choice == 0   ? dialog.btnUseCalibration
                          : choice == 1 ? dialog.btnSetTweak
                                        : dialog.btnClose;
    button->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), choice == 2 ? QDialog::Rejected : QDialog::Accepted);
    EXPECT_EQ(used.has_value(), choice == 0);
    EXPECT_EQ(tweak.has_value(), choice == 1);
    if (used) {
      EXPECT_EQ(*used, *expected.calibration);
    }
    if (tweak) {
      EXPECT_EQ(*tweak, expected.proposedTweak);
    }
  }
}

// The dialog after the synthetic pianist has played each band until it had enough (about 330
// notes), saved for the README: the curves of the
// black keys lie right of the white keys' as played and on them after correction, and the
// weak key's bar stands over it.
TEST(CalibrationDialog, APictureOfTheDialogAfterACalibration) {
  calibration::TTouchRecorder recorder;
  TCalibrationDialog dialog(recorder);
  PlayUntilEnough(dialog, recorder);
  dialog.Refresh();
  ASSERT_TRUE(dialog.Analysis().calibration);
  dialog.show();
  QApplication::processEvents();
  const QImage picture = dialog.grab().toImage();
  EXPECT_TRUE(picture.save(MORVANE_CALIBRATION_PICTURE)) << MORVANE_CALIBRATION_PICTURE;

  // The weak key's bar: the trim picture's colour for white keys above key 64.
  const QRectF area = QRectF(dialog.trims->rect()).adjusted(2, 2, -2, -2);
  const QRectF keys(area.left(), area.bottom() - 36, area.width(), 36);
  const QPointF aboveWeakKey(KeyRect(64, keys).center().x(), area.top() + 20 + 10);
  const QImage trims = dialog.trims->grab().toImage();
  const int barTop = [&] {
    for (int y = static_cast<int>(area.top()) + 20; y < keys.top(); ++y) {
      if (trims.pixelColor(static_cast<int>(aboveWeakKey.x()), y) == QColor(40, 110, 200)) return y;
    }
    return -1;
  }();
  EXPECT_GE(barTop, 0) << "no bar over the weak key";
}

}  // namespace
