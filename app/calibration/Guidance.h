#pragma once
// What the calibration dialog tells the player to do next, from what has been recorded so far.
// Any thread (pure).
#include <string>

#include "app/calibration/TouchRecorder.h"

namespace calibration {

// "softly", "at medium strength", "loudly".
std::string HowToPlay(TBand band);
// "Soft", "Medium", "Loud": the band's button.
std::string BandTitle(TBand band);

// The next step: play on in the chosen band (and how many notes of each colour it still
// needs), move on to a band that still needs notes, or, once every band has enough, look at the
// result and choose.
std::string Guidance(const TTouchRecorder& recorder);

}  // namespace calibration
