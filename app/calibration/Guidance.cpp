/*
 * Builds the dialog's next instruction from the recorder. If the current band lacks notes, it says
 * how many of each colour remain. Otherwise it points to the first band in kBands that still lacks
 * notes, and once every band has enough, to the result.
 */
#include "app/calibration/Guidance.h"

#include <algorithm>

namespace calibration {

namespace {

std::string Notes(int count, const char* colour) {
  return std::to_string(count) + " more " + colour + (count == 1 ? " note" : " notes");
}

}  // namespace

std::string HowToPlay(TBand band) {
  switch (band) {
    case TBand::Soft:
      return "softly";
    case TBand::Medium:
      return "at medium strength";
    case TBand::Loud:
      return "loudly";
  }
  return {};
}

std::string BandTitle(TBand band) {
  std::string title(BandName(band));
  // Turns a lower-case first letter of the band's name into its capital.
  title[0] = static_cast<char>(title[0] - 'a' + 'A');
  return title;
}

std::string Guidance(const TTouchRecorder& recorder) {
  const TBand band = recorder.Band();
  if (!recorder.BandEnough(band)) {
    // Clamped at zero so that a colour already past enough is left out of the message.
    const int white = std::max(0, kEnoughPerColour - recorder.Count(band, false));
    const int black = std::max(0, kEnoughPerColour - recorder.Count(band, true));
    std::string needed = white > 0 && black > 0
                             ? Notes(white, "white") + " and " + Notes(black, "black")
                         : white > 0 ? Notes(white, "white")
                                     : Notes(black, "black");
    return "Play " + HowToPlay(band) +
           ", over the whole keyboard, white and black keys alike, as evenly as you can: " +
           needed + " for this band.";
  }
  // The current band has enough notes at this point, so this loop never proposes it again.
  for (const TBand next : kBands) {
    if (recorder.BandEnough(next)) continue;
    return "Enough " + std::string(BandName(band)) + " notes. Choose \"" + BandTitle(next) +
           "\" and play " + HowToPlay(next) + ".";
  }
  return "Enough notes in every band. Look at the pictures, then choose how to correct.";
}

}  // namespace calibration
