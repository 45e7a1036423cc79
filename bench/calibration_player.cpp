// The synthetic pianist played into the calibration, with what the analysis recovers printed:
// per band, the black keys' offset as played and as found, the medians after the calibrated
// correction, and what the best fixed tweak leaves; the weak key's trim and the values stored;
// then, over many seeds,
// how often each figure falls within its target.
//   morvane_calibration_player [SEED [NOTES_PER_BAND [SEEDS]]]   (default 1 100 200)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/calibration/CalibrationStore.h"
#include "app/calibration/SyntheticPlayer.h"
#include "app/calibration/TouchAnalysis.h"

using namespace calibration;

namespace {

// Plays one seed's notes into the caller's recorder, so that the caller can still count notes and
// keys afterwards, then analyses the recorded notes.
TTouchAnalysis Play(std::uint32_t seed, int perBand, TTouchRecorder& recorder) {
  TSyntheticPlayer(seed).PlayInto(recorder, perBand);
  return AnalyseTouch(recorder.Notes());
}

void PrintOne(std::uint32_t seed, int perBand) {
  TTouchRecorder recorder;
  const TTouchAnalysis analysis = Play(seed, perBand, recorder);
  // The figures printed as played come from a default-constructed TTouch, not from the recorder or
  // the analysis.
  const TTouch touch;
  std::printf(
      "Seed %u, %zu notes (%d per band); touch: black keys +%d/+%d/+%d, key %d %d weak, "
      "spread +-%d\n\n",
      seed, recorder.Notes().size(), perBand, touch.blackLouder[0], touch.blackLouder[1],
      touch.blackLouder[2], touch.weakKey, touch.weakBy, touch.spread);
  // Without a calibration the analysis gives only its problem text, and nothing further is printed
  // for this seed.
  if (!analysis.calibration) {
    std::printf("no calibration: %s\n", analysis.problem.c_str());
    return;
  }
  std::printf(
      "| band | white/black notes | black louder: played | found | medians as played "
      "(white/black) | after the curve | black - white after | after tweak %d |\n",
      analysis.proposedTweak);
  std::printf("|---|---|---|---|---|---|---|---|\n");
  // One table row per band: the band's index selects both the analysis figures and the played
  // offset, and the second-to-last column is the black median minus the white one after
  // correction.
  for (const TBand band : kBands) {
    const int b = static_cast<int>(band);
    const TBandFigures& f = analysis.bands[b];
    std::printf("| %s | %d/%d | +%d | %+.1f | %.1f/%.1f | %.1f/%.1f | %+.1f | %+.1f |\n",
                std::string(BandName(band)).c_str(), f.white, f.black, touch.blackLouder[b],
                f.blackLouder, f.whiteMedian, f.blackMedian, f.whiteCorrected, f.blackCorrected,
                f.blackCorrected - f.whiteCorrected, f.leftByTweak);
  }
  std::printf("\nweak key %d: %d notes, trim %+d (played %d weak)\n", touch.weakKey,
              recorder.KeyCount(touch.weakKey), analysis.calibration->trims[touch.weakKey],
              touch.weakBy);
  // Counts the notes 0 to 127, the weak key excluded, that the calibration trims by any amount.
  int others = 0;
  for (int note = 0; note < 128; ++note) {
    if (note != touch.weakKey && analysis.calibration->trims[note] != 0) ++others;
  }
  std::printf("other keys trimmed: %d\n", others);
  std::printf("\nstored as:\n  curve=%s\n  trims=%s\n", FormatCurve(*analysis.calibration).c_str(),
              FormatTrims(*analysis.calibration).c_str());
}

void PrintSummary(int perBand, int seeds) {
  const TTouch touch;
  int offsetsWithin2 = 0, mediansWithin2 = 0, trimWithin3 = 0, falseTrims = 0;
  double worstOffset = 0, worstMedians = 0, worstTweakLeft = 0;
  // Seeds run from 1 whatever the SEED argument is. A seed without a calibration is skipped but
  // still counts in every "of N" total, so it shows as a miss, and it adds nothing to the worst
  // figures.
  for (int seed = 1; seed <= seeds; ++seed) {
    TTouchRecorder recorder;
    const TTouchAnalysis analysis = Play(static_cast<std::uint32_t>(seed), perBand, recorder);
    if (!analysis.calibration) continue;
    bool offsets = true, medians = true;
    for (int b = 0; b < kBandCount; ++b) {
      const TBandFigures& f = analysis.bands[b];
      const double offset = std::abs(f.blackLouder - touch.blackLouder[b]);
      const double apart = std::abs(f.blackCorrected - f.whiteCorrected);
      // A run passes a check only when every band passes: a played offset of +3 found as +5.5 is
      // off by 2.5 and fails the whole run.
      offsets = offsets && offset <= 2;
      medians = medians && apart <= 2;
      worstOffset = std::max(worstOffset, offset);
      worstMedians = std::max(worstMedians, apart);
      worstTweakLeft = std::max(worstTweakLeft, std::abs(f.leftByTweak));
    }
    offsetsWithin2 += offsets;
    mediansWithin2 += medians;
    // Bools add as 0 or 1. The weak key's trim passes when it is within 3 of touch.weakBy.
    trimWithin3 += std::abs(analysis.calibration->trims[touch.weakKey] - touch.weakBy) <= 3;
    for (int note = 0; note < 128; ++note) {
      falseTrims += note != touch.weakKey && analysis.calibration->trims[note] != 0;
    }
  }
  std::printf("\nOver seeds 1 to %d, %d notes per band:\n", seeds, perBand);
  std::printf("  every band's offset within 2: %d of %d (worst %.1f)\n", offsetsWithin2, seeds,
              worstOffset);
  std::printf(
      "  black and white medians within 2 after correction, every band: %d of %d "
      "(worst %.1f)\n",
      mediansWithin2, seeds, worstMedians);
  std::printf("  weak key's trim within 3: %d of %d\n", trimWithin3, seeds);
  // The per-run rate divides by every seed, skipped ones included.
  std::printf("  other keys trimmed: %d in all (%.2f per run)\n", falseTrims,
              double(falseTrims) / seeds);
  std::printf("  the best fixed tweak leaves up to %.1f in some band\n", worstTweakLeft);
}

}  // namespace

int main(int argc, char** argv) {
  // Each argument is positional and read with atoi, so text that is not a number gives 0. For
  // example, a single argument 7 prints seed 7 with 100 notes per band, then the summary over
  // seeds 1 to 200.
  const auto seed = static_cast<std::uint32_t>(argc > 1 ? std::atoi(argv[1]) : 1);
  const int perBand = argc > 2 ? std::atoi(argv[2]) : 100;
  const int seeds = argc > 3 ? std::atoi(argv[3]) : 200;
  PrintOne(seed, perBand);
  PrintSummary(perBand, seeds);
  return 0;
}
