#pragma once
// A pianist with a known touch, for the tests and the benchmark tool: at each strength the
// black keys come out louder than the white ones by a set amount, one white key plays weak,
// and every note strays a few units either way. Seeded, so each run plays the same notes.
// Any thread, one player per thread.
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "app/calibration/TouchRecorder.h"

namespace calibration {

struct TTouch {
  // Velocity aimed at in each band, on a white key.
  std::array<int, kBandCount> aimed = {40, 70, 100};
  // How much louder a black key comes out in each band.
  std::array<int, kBandCount> blackLouder = {12, 6, 2};
  // The one weak key (E4) and by how much it falls short.
  int weakKey = 64;
  int weakBy = 8;
  // Each note lands within this many units of where it should, either way.
  int spread = 6;
  // The share of notes that go to the weak key: a player tries a suspect key again and again.
  double weakKeyShare = 0.1;
};

class TSyntheticPlayer {
 public:
  explicit TSyntheticPlayer(std::uint32_t seed, TTouch touch = {});

  const TTouch& Touch() const { return touch_; }

  // One note in `band`: a key of the 88, the weak one more often, and its velocity.
  TPlayedNote Play(TBand band);

  // `perBand` notes in each band, soft to loud, each sent to `recorder` as a Note On on
  // channel 1 of input 1 and released: by a Note Off, or by a Note On of velocity 0 where
  // `releaseAsNoteOn`.
  void PlayInto(TTouchRecorder& recorder, int perBand, bool releaseAsNoteOn = false);

 private:
  // Uniform in [0, 1), the same on every standard library.
  double Uniform();

  TTouch touch_;
  std::mt19937 random_;
};

}  // namespace calibration
