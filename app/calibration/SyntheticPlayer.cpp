/*
 * Generates notes from a TTouch and a seeded generator, then feeds them band by band into a
 * TTouchRecorder as Note On and release pairs.
 */
#include "app/calibration/SyntheticPlayer.h"

#include <algorithm>
#include <cmath>

#include "midi/RouteRules.h"

namespace calibration {

TSyntheticPlayer::TSyntheticPlayer(std::uint32_t seed, TTouch touch)
    : touch_(touch), random_(seed) {}

double TSyntheticPlayer::Uniform() {
  // Divides mt19937's raw 32-bit output by 2^32 instead of using the library's distributions,
  // whose results may differ between implementations.
  return double(random_()) / 4294967296.0;
}

TPlayedNote TSyntheticPlayer::Play(TBand band) {
  const int b = static_cast<int>(band);
  const int keys = kHighestKey - kLowestKey + 1;
  const int note = Uniform() < touch_.weakKeyShare
                       ? touch_.weakKey
                       : kLowestKey + std::min(keys - 1, static_cast<int>(Uniform() * keys));
  // For example, a black key in the medium band aims at 70 + 6 = 76, and the noise then moves it
  // within 70 to 82.
  int velocity = touch_.aimed[b];
  if (IsBlackKey(note)) velocity += touch_.blackLouder[b];
  if (note == touch_.weakKey) velocity -= touch_.weakBy;
  velocity += static_cast<int>(std::lround((Uniform() * 2 - 1) * touch_.spread));
  return {static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(ClampedVelocity(velocity)),
          band};
}

void TSyntheticPlayer::PlayInto(TTouchRecorder& recorder, int perBand, bool releaseAsNoteOn) {
  for (const TBand band : kBands) {
    recorder.SetBand(band);
    for (int i = 0; i < perBand; ++i) {
      const TPlayedNote n = Play(band);
      // 0x90 is a Note On and 0x80 a Note Off, both on MIDI channel 1.
      recorder.Record(1, 0x90, n.note, n.velocity);
      if (releaseAsNoteOn) {
        recorder.Record(1, 0x90, n.note, 0);
      } else {
        recorder.Record(1, 0x80, n.note, 64);
      }
    }
  }
}

}  // namespace calibration
