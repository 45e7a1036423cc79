/*
 * Records Note On velocities from the two inputs into one list, and keeps running counts per band
 * and colour and per key, so the dialog's progress checks never rescan the list. Clear resets the
 * list, all the counts and the band together.
 */
#include "app/calibration/TouchRecorder.h"

#include "midi/RouteRules.h"

namespace calibration {

std::string_view BandName(TBand band) {
  switch (band) {
    case TBand::Soft:
      return "soft";
    case TBand::Medium:
      return "medium";
    case TBand::Loud:
      return "loud";
  }
  return "?";
}

bool TTouchRecorder::Record(int input, std::uint8_t status, std::uint8_t note,
                            std::uint8_t velocity) {
  // Only inputs 1 and 2 are recorded; any other number, 0 included, is dropped.
  if (input != 1 && input != 2) return false;
  // The high nibble alone picks Note On, so 0x93 (channel 4) passes.
  if ((status & 0xF0) != 0x90 || velocity == 0 || velocity > 127) return false;
  if (note < kLowestKey || note > kHighestKey) return false;
  notes_.push_back({note, velocity, band_});
  // Index 1 for black and 0 for white, the same index Count reads.
  ++counts_[static_cast<int>(band_)][IsBlackKey(note) ? 1 : 0];
  ++keyCounts_[note];
  return true;
}

int TTouchRecorder::Count(TBand band, bool black) const {
  return counts_[static_cast<int>(band)][black ? 1 : 0];
}

int TTouchRecorder::KeyCount(int note) const {
  return note >= 0 && note < 128 ? keyCounts_[note] : 0;
}

bool TTouchRecorder::BandEnough(TBand band) const {
  return Count(band, false) >= kEnoughPerColour && Count(band, true) >= kEnoughPerColour;
}

// One band short in either colour makes the whole recording not enough.
bool TTouchRecorder::Enough() const {
  for (const TBand band : kBands) {
    if (!BandEnough(band)) return false;
  }
  return true;
}

void TTouchRecorder::Clear() {
  *this = TTouchRecorder();
}

}  // namespace calibration
