// Calibration by playing: what the recorder counts as a note, and what the analysis finds in the
// playing of a synthetic pianist whose touch is known.
#include <gtest/gtest.h>

#include <cmath>

#include "app/calibration/SyntheticPlayer.h"
#include "app/calibration/TouchAnalysis.h"
#include "midi/RouteRules.h"

namespace calibration {
namespace {

TEST(TouchRecorder, RecordsEveryNoteOnOfEitherInputAsPlayedAndNothingElse) {
  const struct {
    const char* what;
    int input;
    std::uint8_t status, note, velocity;
    bool recorded;
  } cases[] = {
      {"white key, input 1", 1, 0x90, 60, 100, true},
      {"black key, input 2", 2, 0x90, 61, 100, true},
      {"channel 16", 1, 0x9F, 61, 30, true},
      {"velocity 1", 1, 0x90, 61, 1, true},
      {"velocity 127", 1, 0x90, 61, 127, true},
      {"lowest key (21)", 1, 0x90, 21, 50, true},
      {"highest key (108)", 1, 0x90, 108, 50, true},
      {"a release as Note On of velocity 0", 1, 0x90, 61, 0, false},
      {"Note Off", 1, 0x80, 61, 64, false},
      {"polyphonic pressure", 1, 0xA0, 61, 64, false},
      {"control change", 1, 0xB0, 64, 127, false},
      {"below the 88 keys (20)", 1, 0x90, 20, 50, false},
      {"above the 88 keys (109)", 1, 0x90, 109, 50, false},
      {"no such input", 3, 0x90, 61, 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TTouchRecorder recorder;
    recorder.SetBand(TBand::Medium);
    EXPECT_EQ(recorder.Record(c.input, c.status, c.note, c.velocity), c.recorded);
    ASSERT_EQ(recorder.Notes().size(), c.recorded ? 1u : 0u);
    EXPECT_EQ(recorder.KeyCount(c.note), c.recorded ? 1 : 0);
    EXPECT_EQ(recorder.Count(TBand::Medium, IsBlackKey(c.note)), c.recorded ? 1 : 0);
    if (!c.recorded) continue;
    EXPECT_EQ(recorder.Notes()[0].velocity, c.velocity) << "kept as played";
    EXPECT_EQ(recorder.Notes()[0].band, TBand::Medium);
  }
}

// Each note counts in the band the player chose; a band is enough with enough of both colours,
// and the recorder stays in it until the player moves on.
TEST(TouchRecorder, CountsEachNoteInTheChosenBandAndStaysThere) {
  TTouchRecorder recorder;
  for (int i = 0; i < kEnoughPerColour; ++i) recorder.Record(1, 0x90, 60, 40);
  for (int i = 0; i < kEnoughPerColour - 1; ++i) recorder.Record(1, 0x90, 61, 50);
  EXPECT_FALSE(recorder.BandEnough(TBand::Soft));
  recorder.Record(2, 0x90, 61, 50);
  EXPECT_TRUE(recorder.BandEnough(TBand::Soft));
  EXPECT_EQ(recorder.Band(), TBand::Soft) << "the player moves on, not the recorder";
  EXPECT_EQ(recorder.Count(TBand::Soft, false), kEnoughPerColour);
  EXPECT_EQ(recorder.Count(TBand::Soft, true), kEnoughPerColour);
  EXPECT_EQ(recorder.KeyCount(61), kEnoughPerColour);
  EXPECT_FALSE(recorder.Enough());

  for (const TBand band : {TBand::Medium, TBand::Loud}) {
    recorder.SetBand(band);
    for (int i = 0; i < kEnoughPerColour; ++i) {
      recorder.Record(1, 0x90, 72, 90);
      recorder.Record(1, 0x90, 73, 90);
    }
  }
  EXPECT_EQ(recorder.Count(TBand::Medium, true), kEnoughPerColour);
  EXPECT_EQ(recorder.Count(TBand::Soft, true), kEnoughPerColour);
  EXPECT_TRUE(recorder.Enough());

  recorder.Clear();
  EXPECT_TRUE(recorder.Notes().empty());
  EXPECT_EQ(recorder.Band(), TBand::Soft);
  EXPECT_EQ(recorder.Count(TBand::Loud, true), 0);
  EXPECT_EQ(recorder.KeyCount(61), 0);
  EXPECT_FALSE(recorder.BandEnough(TBand::Loud));
}

TTouchAnalysis PlayAndAnalyse(std::uint32_t seed, const TTouch& touch, int perBand,
                              bool releaseAsNoteOn = false) {
  TTouchRecorder recorder;
  TSyntheticPlayer(seed, touch).PlayInto(recorder, perBand, releaseAsNoteOn);
  return AnalyseTouch(recorder.Notes());
}

// Every velocity the table sends for a Note On lies within 1 to 127, and the curve never falls.
void ExpectSafeAndRising(const TCalibration& calibration) {
  EXPECT_EQ(CalibrationProblem(calibration), std::nullopt);
  const auto table = MakeTable(calibration);
  for (int note = kLowestCalibratedNote; note <= kHighestCalibratedNote; ++note) {
    int previous = 0;
    for (int velocity = 1; velocity <= 127; ++velocity) {
      const int sent =
          table->Sent(static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity));
      ASSERT_GE(sent, 1) << note << "/" << velocity;
      ASSERT_LE(sent, 127) << note << "/" << velocity;
      ASSERT_GE(sent, previous) << note << "/" << velocity << ": the correction falls";
      previous = sent;
    }
  }
}

// The synthetic pianist's own touch: black keys 12 louder softly, 6 at medium, 2 loudly, E4 8 weak,
// each note within 6 either way; about 300 notes. Ten seeds, so that no lucky draw passes it.
TEST(TouchAnalysis, RecoversTheSyntheticPlayersTouchFrom300Notes) {
  const TTouch touch;
  for (std::uint32_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const TTouchAnalysis analysis = PlayAndAnalyse(seed, touch, 100);
    ASSERT_TRUE(analysis.calibration) << analysis.problem;
    for (const TBand band : kBands) {
      SCOPED_TRACE(BandName(band));
      const TBandFigures& figures = analysis.bands[static_cast<int>(band)];
      EXPECT_NEAR(figures.blackLouder, touch.blackLouder[static_cast<int>(band)], 2.0);
      EXPECT_NEAR(figures.blackCorrected, figures.whiteCorrected, 2.0);
    }
    EXPECT_NEAR(analysis.calibration->trims[touch.weakKey], touch.weakBy, 3.0);
    ExpectSafeAndRising(*analysis.calibration);
  }
}

// Black keys that play alike with the white ones, and no weak key: nothing to correct, so the
// curve stays within a unit of none and no key is trimmed.
TEST(TouchAnalysis, AnEvenTouchGetsNoCorrection) {
  TTouch even;
  even.blackLouder = {0, 0, 0};
  even.weakBy = 0;
  for (std::uint32_t seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const TTouchAnalysis analysis = PlayAndAnalyse(seed, even, 100);
    ASSERT_TRUE(analysis.calibration) << analysis.problem;
    for (int velocity = 1; velocity <= 127; ++velocity) {
      EXPECT_NEAR(CurveAt(*analysis.calibration, velocity), velocity, 1.0) << velocity;
    }
    int trimmed = 0;
    for (const int trim : analysis.calibration->trims) trimmed += trim != 0;
    EXPECT_EQ(trimmed, 0);
    EXPECT_LE(analysis.proposedTweak, 1);
  }
}

// Where no notes were played the curve shrinks toward no correction: the very soft and the very
// loud ends stay close to as played, though the played bands are corrected.
TEST(TouchAnalysis, TheCurveShrinksTowardNoCorrectionWhereNoNotesLie) {
  TTouch touch;
  touch.blackLouder = {10, 10, 10};
  touch.aimed = {50, 65, 80};
  const TTouchAnalysis analysis = PlayAndAnalyse(7, touch, 100);
  ASSERT_TRUE(analysis.calibration) << analysis.problem;
  EXPECT_NEAR(CurveAt(*analysis.calibration, 70), 60, 2.0);
  EXPECT_NEAR(CurveAt(*analysis.calibration, 1), 1, 1.0);
  EXPECT_NEAR(CurveAt(*analysis.calibration, 10), 10, 1.0);
  EXPECT_NEAR(CurveAt(*analysis.calibration, 127), 127, 1.0);
}

// The unevenness goes either way: on a keyboard whose black keys play weak, the curve raises them.
TEST(TouchAnalysis, BlackKeysThatPlayWeakAreRaised) {
  TTouch weakBlack;
  weakBlack.blackLouder = {-8, -5, -3};
  const TTouchAnalysis analysis = PlayAndAnalyse(3, weakBlack, 100);
  ASSERT_TRUE(analysis.calibration) << analysis.problem;
  for (const TBand band : kBands) {
    SCOPED_TRACE(BandName(band));
    const TBandFigures& figures = analysis.bands[static_cast<int>(band)];
    EXPECT_NEAR(figures.blackLouder, weakBlack.blackLouder[static_cast<int>(band)], 2.0);
    EXPECT_NEAR(figures.blackCorrected, figures.whiteCorrected, 2.0);
  }
  EXPECT_EQ(analysis.proposedTweak, 0) << "the fixed correction only softens";
  ExpectSafeAndRising(*analysis.calibration);
}

// A keyboard whose black keys are louder by the same amount at every strength: the fixed tweak
// is that amount, and it leaves next to nothing in any band.
TEST(TouchAnalysis, TheProposedTweakEvensTheMedians) {
  TTouch touch;
  touch.blackLouder = {10, 10, 10};
  const TTouchAnalysis analysis = PlayAndAnalyse(5, touch, 100);
  ASSERT_TRUE(analysis.calibration) << analysis.problem;
  EXPECT_NEAR(analysis.proposedTweak, 10, 1);
  for (const TBandFigures& figures : analysis.bands) EXPECT_LE(std::abs(figures.leftByTweak), 1.5);

  // Its own touch: one tweak cannot serve +12, +6 and +2 at once.
  const TTouchAnalysis uneven = PlayAndAnalyse(5, TTouch{}, 100);
  ASSERT_TRUE(uneven.calibration);
  EXPECT_NEAR(uneven.proposedTweak, 7, 1);
  EXPECT_GT(uneven.bands[0].leftByTweak, 3) << "soft black keys stay louder";
  EXPECT_LT(uneven.bands[2].leftByTweak, -2) << "loud black keys end softer";
}

// A keyboard that sends its releases as Note Ons of velocity 0 calibrates as one that sends
// Note Offs: a release is not a note.
TEST(TouchAnalysis, ReleasesAsNoteOnsOfVelocity0CalibrateLikeNoteOffs) {
  const TTouchAnalysis byNoteOff = PlayAndAnalyse(11, TTouch{}, 100, false);
  const TTouchAnalysis byNoteOn = PlayAndAnalyse(11, TTouch{}, 100, true);
  ASSERT_TRUE(byNoteOff.calibration) << byNoteOff.problem;
  ASSERT_TRUE(byNoteOn.calibration) << byNoteOn.problem;
  EXPECT_EQ(*byNoteOn.calibration, *byNoteOff.calibration);
  EXPECT_EQ(byNoteOn.proposedTweak, byNoteOff.proposedTweak);
}

std::vector<TPlayedNote> Notes(int count, TBand band, bool black, int velocity) {
  std::vector<TPlayedNote> notes;
  for (int i = 0; i < count; ++i) {
    const int note = (black ? 61 : 60) + 12 * (i % 3 - 1);
    notes.push_back(
        {static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity + i % 5), band});
  }
  return notes;
}

std::vector<TPlayedNote> Join(std::initializer_list<std::vector<TPlayedNote>> parts) {
  std::vector<TPlayedNote> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Recordings that cannot give a curve: each says why in plain words and gives no curve.
TEST(TouchAnalysis, RecordingsThatCannotGiveACurveSayWhy) {
  std::vector<TPlayedNote> all127;
  TSyntheticPlayer player(2);
  for (const TBand band : kBands) {
    for (int i = 0; i < 60; ++i) all127.push_back({player.Play(band).note, 127, band});
  }
  const struct {
    const char* what;
    std::vector<TPlayedNote> notes;
    const char* says;
  } cases[] = {
      {"nothing", {}, "Nothing has been played yet."},
      {"five notes in all", Notes(5, TBand::Soft, false, 40),
       "Only 5 notes were played: a calibration needs 32 at least"},
      {"one note", Notes(1, TBand::Soft, true, 40), "Only 1 note was played"},
      {"no black keys",
       Join({Notes(40, TBand::Soft, false, 40), Notes(40, TBand::Medium, false, 70),
             Notes(40, TBand::Loud, false, 100)}),
       "No black key was played"},
      {"no white keys", Join({Notes(40, TBand::Soft, true, 40), Notes(40, TBand::Loud, true, 100)}),
       "No white key was played"},
      {"every velocity 127", all127,
       "Every note arrived at velocity 127: this keyboard sends no touch"},
      {"a single band",
       Join({Notes(60, TBand::Medium, false, 60), Notes(60, TBand::Medium, true, 70)}),
       "Only the medium band has 8 white and 8 black notes"},
      {"a second band with too few black notes",
       Join({Notes(40, TBand::Soft, false, 40), Notes(40, TBand::Soft, true, 50),
             Notes(40, TBand::Loud, false, 100), Notes(7, TBand::Loud, true, 100)}),
       "Only the soft band has"},
      {"no band with enough of both",
       Join({Notes(20, TBand::Soft, false, 40), Notes(7, TBand::Soft, true, 50),
             Notes(20, TBand::Loud, false, 100), Notes(7, TBand::Loud, true, 100)}),
       "No band has 8 white and 8 black notes yet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TTouchAnalysis analysis = AnalyseTouch(c.notes);
    EXPECT_FALSE(analysis.calibration);
    EXPECT_NE(analysis.problem.find(c.says), std::string::npos) << analysis.problem;
  }
  // Two bands with 8 of each colour are enough.
  const TTouchAnalysis least =
      AnalyseTouch(Join({Notes(8, TBand::Soft, false, 40), Notes(8, TBand::Soft, true, 50),
                         Notes(8, TBand::Loud, false, 100), Notes(8, TBand::Loud, true, 100)}));
  EXPECT_TRUE(least.calibration) << least.problem;
}

TEST(TouchAnalysis, MedianOfOddAndEvenCounts) {
  EXPECT_EQ(Median({}), 0);
  EXPECT_EQ(Median({5}), 5);
  EXPECT_EQ(Median({9, 1, 5}), 5);
  EXPECT_EQ(Median({9, 1, 5, 7}), 6);
}

}  // namespace
}  // namespace calibration
