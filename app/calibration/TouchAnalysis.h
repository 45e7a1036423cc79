#pragma once
// From what the player played (TouchRecorder.h): the black keys' curve that maps their velocity
// distribution onto the white keys', band by band (quantile matching, smoothed, shrunk toward
// no correction where notes are few); a trim for each key that stands out from its colour's
// neighbours; and the one tweak that best evens the black and white medians for a player who
// keeps the fixed correction. Or, when the recording cannot give a curve, why, in plain words.
// Any thread (pure).
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/calibration/Calibration.h"
#include "app/calibration/TouchRecorder.h"

namespace calibration {

// Notes of each colour a band needs to take part; a curve needs two such bands.
constexpr int kMinNotesPerColour = 8;
// A key needs this many notes for a trim of its own, and a trim is given only where the key is
// further than kTrimThreshold from its neighbours: about the smallest step pianists hear.
constexpr int kMinNotesPerKey = 8;
constexpr double kTrimThreshold = 3.0;

// The figures of one band, in velocity units.
struct TBandFigures {
  int white = 0;  // notes
  int black = 0;
  bool used = false;       // enough of both colours to take part
  double whiteMedian = 0;  // as played
  double blackMedian = 0;
  double whiteCorrected = 0;  // after the calibrated correction
  double blackCorrected = 0;
  // How much louder the black keys play in this band, as the curve found it: the median over
  // the band's black notes of what the curve takes off.
  double blackLouder = 0;
  // The black median less the white median after the fixed correction with the proposed tweak.
  double leftByTweak = 0;
};

struct TTouchAnalysis {
  // Nothing when the recording cannot give a curve; `problem` then says why.
  std::optional<TCalibration> calibration;
  std::string problem;
  int proposedTweak = 0;
  std::array<TBandFigures, kBandCount> bands{};
};

TTouchAnalysis AnalyseTouch(const std::vector<TPlayedNote>& notes);

// The median of `values` (0 when empty); the mean of the two middle ones for an even count.
double Median(std::vector<double> values);

}  // namespace calibration
