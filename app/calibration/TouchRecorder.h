#pragma once
// What the player plays while the calibration dialog is open: the velocity of every Note On that
// arrives at either input, as played (before any correction), per key and per strength band.
// The player is guided through the bands in turn (soft, medium, loud) and says when they move
// on (the dialog's band buttons): each note counts in the band chosen when it arrives. The
// recorder never moves on by itself, since notes played before the player has seen such a
// move would count in the wrong band. Main thread only: the window feeds it from the events
// it drains, so the driver path gains nothing.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace calibration {

enum class TBand : std::uint8_t { Soft, Medium, Loud };
constexpr int kBandCount = 3;
constexpr std::array<TBand, kBandCount> kBands = {TBand::Soft, TBand::Medium, TBand::Loud};

// "soft", "medium", "loud".
std::string_view BandName(TBand band);

// The keys recorded: the 88 keys, notes 21 to 108.
constexpr int kLowestKey = 21;
constexpr int kHighestKey = 108;

// Notes of each colour a band needs before the recorder calls it enough.
constexpr int kEnoughPerColour = 40;

struct TPlayedNote {
  std::uint8_t note;
  std::uint8_t velocity;  // 1 to 127
  TBand band;
};

class TTouchRecorder {
 public:
  // One event as it arrived at input `input` (1 or 2). Records a Note On of any channel with a
  // velocity above 0 for one of the 88 keys; a Note On of velocity 0 is a release, not a note.
  // Returns whether the event was recorded.
  bool Record(int input, std::uint8_t status, std::uint8_t note, std::uint8_t velocity);

  // The band the next notes count in.
  void SetBand(TBand band) { band_ = band; }
  TBand Band() const { return band_; }

  int Count(TBand band, bool black) const;
  // Notes recorded for `note`, in all bands.
  int KeyCount(int note) const;
  bool BandEnough(TBand band) const;
  bool Enough() const;

  const std::vector<TPlayedNote>& Notes() const { return notes_; }
  // Forgets every note and starts again with the soft band.
  void Clear();

 private:
  TBand band_ = TBand::Soft;
  std::vector<TPlayedNote> notes_;
  std::array<std::array<int, 2>, kBandCount> counts_{};  // by band, then white/black
  std::array<int, 128> keyCounts_{};
};

}  // namespace calibration
