#include "app/calibration/TouchAnalysis.h"

#include <algorithm>
#include <cmath>

#include "midi/RouteRules.h"

namespace calibration {

namespace {

// The curve's points: every 8 velocities, and both ends.
constexpr std::array<int, 17> kCurveKnots = {1,  8,  16, 24, 32,  40,  48,  56, 64,
                                             72, 80, 88, 96, 104, 112, 120, 127};
// Quantiles matched per band: the 5th to the 95th percentile in steps of 10.
constexpr int kQuantiles = 10;
// The smoothing of the curve's corrections along the velocity axis (a Gaussian's width), and
// the weight, in notes, of "no correction" at every velocity: where few notes lie near a
// velocity, the correction there shrinks toward none.
constexpr double kSmoothingWidth = 6.0;
constexpr double kNoCorrectionWeight = 1.0;
// Same-colour neighbours on each side whose notes make a key's surroundings.
constexpr int kNeighboursEachSide = 3;
// A key's distance from its surroundings is shrunk by n / (n + this) for its n notes: the median
// of a few notes strays by chance (with 8 notes spread over 12 units, by 1.5 units typically),
// and a trim should answer the key, not the chance.
constexpr double kTrimPriorNotes = 4.0;

// The mean of the middle half of `values`: steadier than the median on a few notes, and as
// deaf to a stray one.
double MiddleMean(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t quarter = values.size() / 4;
  double sum = 0;
  for (std::size_t i = quarter; i < values.size() - quarter; ++i) sum += values[i];
  return sum / double(values.size() - 2 * quarter);
}

int BandIndex(TBand band) {
  return static_cast<int>(band);
}

// The notes of one band and colour.
using TBandNotes = std::array<std::array<std::vector<double>, 2>, kBandCount>;

TBandNotes Velocities(const std::vector<TPlayedNote>& notes, const TCalibration* trimmedBy) {
  TBandNotes split;
  for (const TPlayedNote& n : notes) {
    const int velocity =
        trimmedBy ? ClampedVelocity(n.velocity + trimmedBy->trims[n.note]) : n.velocity;
    split[BandIndex(n.band)][IsBlackKey(n.note) ? 1 : 0].push_back(velocity);
  }
  return split;
}

// The value at quantile `q` (0 to 1) of sorted `values`, between neighbouring values.
double Quantile(const std::vector<double>& sorted, double q) {
  const double at = q * double(sorted.size() - 1);
  const auto below = static_cast<std::size_t>(at);
  const std::size_t above = std::min(below + 1, sorted.size() - 1);
  return sorted[below] + (at - double(below)) * (sorted[above] - sorted[below]);
}

std::string Plural(int count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Why these notes cannot give a curve, first reason first.
std::optional<std::string> RecordingProblem(const std::vector<TPlayedNote>& notes,
                                            const std::array<TBandFigures, kBandCount>& bands) {
  constexpr int kFewest = 2 * 2 * kMinNotesPerColour;
  const int count = static_cast<int>(notes.size());
  if (count == 0) return "Nothing has been played yet.";
  if (count < kFewest) {
    return "Only " + Plural(count, "note was", "notes were") + " played: a calibration needs " +
           std::to_string(kFewest) + " at least, white and black keys, in two bands or more.";
  }
  int white = 0;
  int black = 0;
  for (const TBandFigures& band : bands) {
    white += band.white;
    black += band.black;
  }
  if (black == 0) {
    return "No black key was played: the correction evens the black keys with the white ones, "
           "so play both.";
  }
  if (white == 0) {
    return "No white key was played: the correction evens the black keys with the white ones, "
           "so play both.";
  }
  const auto differs = [&](const TPlayedNote& n) { return n.velocity != notes.front().velocity; };
  if (std::none_of(notes.begin(), notes.end(), differs)) {
    return "Every note arrived at velocity " + std::to_string(notes.front().velocity) +
           ": this keyboard sends no touch, so there is nothing to even out.";
  }
  std::string used;
  int usedCount = 0;
  for (const TBand band : kBands) {
    if (!bands[BandIndex(band)].used) continue;
    used = BandName(band);
    ++usedCount;
  }
  const std::string need = std::to_string(kMinNotesPerColour) + " white and " +
                           std::to_string(kMinNotesPerColour) + " black notes";
  if (usedCount == 0) {
    return "No band has " + need + " yet: play on, softly, at medium strength and loudly.";
  }
  if (usedCount == 1) {
    return "Only the " + used + " band has " + need +
           ": the curve needs two strengths or more, so play at the others as well.";
  }
  return std::nullopt;
}

// Each note's distance from its band's median of its colour, by key; only bands taking part.
std::array<std::vector<double>, 128> Residuals(const std::vector<TPlayedNote>& notes,
                                               const std::array<TBandFigures, kBandCount>& bands) {
  std::array<std::vector<double>, 128> byKey;
  for (const TPlayedNote& n : notes) {
    const TBandFigures& band = bands[BandIndex(n.band)];
    if (!band.used) continue;
    byKey[n.note].push_back(n.velocity -
                            (IsBlackKey(n.note) ? band.blackMedian : band.whiteMedian));
  }
  return byKey;
}

// The notes of up to kNeighboursEachSide keys of the same colour on each side of `note`.
std::vector<double> NeighbourResiduals(const std::array<std::vector<double>, 128>& byKey,
                                       int note) {
  std::vector<double> pooled;
  const bool black = IsBlackKey(note);
  for (const int step : {-1, 1}) {
    int found = 0;
    for (int other = note + step;
         other >= kLowestKey && other <= kHighestKey && found < kNeighboursEachSide;
         other += step) {
      if (IsBlackKey(other) != black) continue;
      ++found;
      pooled.insert(pooled.end(), byKey[other].begin(), byKey[other].end());
    }
  }
  return pooled;
}

// A trim for each corrected key with enough notes that lies further than the threshold from
// its neighbours (or, with too few notes around it, from its colour as a whole).
std::array<std::int8_t, 128> FindTrims(const std::vector<TPlayedNote>& notes,
                                       const std::array<TBandFigures, kBandCount>& bands) {
  const auto byKey = Residuals(notes, bands);
  std::array<std::int8_t, 128> trims{};
  for (int note = kLowestCalibratedNote; note <= kHighestCalibratedNote; ++note) {
    if (static_cast<int>(byKey[note].size()) < kMinNotesPerKey) continue;
    const std::vector<double> around = NeighbourResiduals(byKey, note);
    const double surroundings =
        static_cast<int>(around.size()) >= kMinNotesPerKey ? MiddleMean(around) : 0.0;
    const double notesOfKey = double(byKey[note].size());
    const double apart =
        (Median(byKey[note]) - surroundings) * notesOfKey / (notesOfKey + kTrimPriorNotes);
    if (std::abs(apart) <= kTrimThreshold) continue;
    const auto trim = static_cast<int>(std::lround(-apart));
    trims[note] = static_cast<std::int8_t>(std::clamp(trim, -kMaxTrim, kMaxTrim));
  }
  return trims;
}

// One matched quantile: black velocity `at` should be sent as `at + shift`; `weight` in notes.
struct TMatch {
  double at;
  double shift;
  double weight;
};

std::vector<TMatch> MatchQuantiles(TBandNotes trimmed,
                                   const std::array<TBandFigures, kBandCount>& bands) {
  std::vector<TMatch> matches;
  for (int b = 0; b < kBandCount; ++b) {
    if (!bands[b].used) continue;
    auto& white = trimmed[b][0];
    auto& black = trimmed[b][1];
    std::sort(white.begin(), white.end());
    std::sort(black.begin(), black.end());
    const double weight = double(std::min(white.size(), black.size())) / kQuantiles;
    for (int i = 0; i < kQuantiles; ++i) {
      const double q = (i + 0.5) / kQuantiles;
      const double at = Quantile(black, q);
      matches.push_back({at, Quantile(white, q) - at, weight});
    }
  }
  return matches;
}

// The matched shifts smoothed along the velocity axis, read at each knot, and made into a curve
// that never falls and stays within 1 to 127.
std::vector<TCurvePoint> SmoothCurve(const std::vector<TMatch>& matches) {
  std::vector<TCurvePoint> curve;
  for (const int knot : kCurveKnots) {
    double weighted = 0;
    double weights = kNoCorrectionWeight;
    for (const TMatch& m : matches) {
      const double d = (knot - m.at) / kSmoothingWidth;
      const double w = m.weight * std::exp(-0.5 * d * d);
      weighted += w * m.shift;
      weights += w;
    }
    int out = ClampedVelocity(static_cast<int>(std::lround(knot + weighted / weights)));
    if (!curve.empty()) out = std::max(out, curve.back().out);
    curve.push_back({knot, out});
  }
  return curve;
}

// The tweak (0 to 32) whose fixed correction leaves the smallest squared differences between
// the black and white medians of the bands taking part.
void ProposeTweak(const std::vector<TPlayedNote>& notes, TTouchAnalysis& result) {
  double best = INFINITY;
  for (int tweak = kMinTweak; tweak <= kMaxTweak; ++tweak) {
    std::array<std::vector<double>, kBandCount> black;
    for (const TPlayedNote& n : notes) {
      if (!IsBlackKey(n.note)) continue;
      const auto sent = CorrectedVelocity(0x90, n.note, n.velocity, tweak, nullptr);
      black[BandIndex(n.band)].push_back(sent.value_or(n.velocity));
    }
    std::array<double, kBandCount> left{};
    double cost = 0;
    for (int b = 0; b < kBandCount; ++b) {
      if (!result.bands[b].used) continue;
      left[b] = Median(black[b]) - result.bands[b].whiteMedian;
      cost += left[b] * left[b];
    }
    if (cost >= best) continue;
    best = cost;
    result.proposedTweak = tweak;
    for (int b = 0; b < kBandCount; ++b) result.bands[b].leftByTweak = left[b];
  }
}

// The bands' figures after the calibrated correction.
void MeasureCorrection(const std::vector<TPlayedNote>& notes, const TCalibration& calibration,
                       std::array<TBandFigures, kBandCount>& bands) {
  TBandNotes sent;
  std::array<std::vector<double>, kBandCount> taken;
  for (const TPlayedNote& n : notes) {
    const int b = BandIndex(n.band);
    const int velocity = CalibratedVelocity(calibration, n.note, n.velocity);
    sent[b][IsBlackKey(n.note) ? 1 : 0].push_back(velocity);
    if (IsBlackKey(n.note)) {
      const int trimmed = ClampedVelocity(n.velocity + calibration.trims[n.note]);
      taken[b].push_back(trimmed - CurveAt(calibration, trimmed));
    }
  }
  for (int b = 0; b < kBandCount; ++b) {
    bands[b].whiteCorrected = Median(sent[b][0]);
    bands[b].blackCorrected = Median(sent[b][1]);
    bands[b].blackLouder = Median(taken[b]);
  }
}

}  // namespace

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  const std::size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + middle, values.end());
  const double upper = values[middle];
  if (values.size() % 2 == 1) return upper;
  return (*std::max_element(values.begin(), values.begin() + middle) + upper) / 2;
}

TTouchAnalysis AnalyseTouch(const std::vector<TPlayedNote>& notes) {
  TTouchAnalysis result;
  const TBandNotes played = Velocities(notes, nullptr);
  for (int b = 0; b < kBandCount; ++b) {
    TBandFigures& band = result.bands[b];
    band.white = static_cast<int>(played[b][0].size());
    band.black = static_cast<int>(played[b][1].size());
    band.used = band.white >= kMinNotesPerColour && band.black >= kMinNotesPerColour;
    band.whiteMedian = Median(played[b][0]);
    band.blackMedian = Median(played[b][1]);
  }
  if (auto problem = RecordingProblem(notes, result.bands)) {
    result.problem = *problem;
    return result;
  }
  TCalibration calibration;
  calibration.trims = FindTrims(notes, result.bands);
  calibration.curve = SmoothCurve(MatchQuantiles(Velocities(notes, &calibration), result.bands));
  MeasureCorrection(notes, calibration, result.bands);
  ProposeTweak(notes, result);
  result.calibration = calibration;
  return result;
}

}  // namespace calibration
