#pragma once
// The calibrated velocity correction as one table: for each note of the correction's note window
// and each velocity 1 to 127, the velocity to send. Built once on the main thread, then read,
// never changed, by whichever thread routes (RouteRules.h); a lookup is one byte.
#include <array>
#include <cstdint>

// The notes the calibrated correction applies to: the black keys of the 88-key range lie within
// it, and so do the white keys between them.
constexpr int kLowestCalibratedNote = 22;
constexpr int kHighestCalibratedNote = 106;

constexpr bool IsCalibratedNote(int note) noexcept {
  return note >= kLowestCalibratedNote && note <= kHighestCalibratedNote;
}

// `velocity` kept within 1 to 127: the velocities a calibrated Note On may be sent with, so that
// none is turned into a release and no byte leaves the MIDI data range.
constexpr int ClampedVelocity(int velocity) noexcept {
  return velocity < 1 ? 1 : velocity > 127 ? 127 : velocity;
}

class TCalibrationTable {
 public:
  // Every velocity sent as it arrived.
  TCalibrationTable() noexcept {
    for (auto& row : sent_) {
      for (int velocity = 0; velocity < 128; ++velocity) {
        row[velocity] = static_cast<std::uint8_t>(velocity);
      }
    }
  }

  // Main thread, before the table is shared. `sent` is kept within 1 to 127 (ClampedVelocity).
  // A note outside the window or a velocity outside 1 to 127 is ignored: those are never
  // looked up.
  void Set(int note, int velocity, int sent) noexcept {
    if (!IsCalibratedNote(note) || velocity < 1 || velocity > 127) return;
    sent_[note][velocity] = static_cast<std::uint8_t>(ClampedVelocity(sent));
  }

  // Any thread. The velocity to send for a Note On of `note` (0 to 127) at `velocity` (0 to 127).
  std::uint8_t Sent(std::uint8_t note, std::uint8_t velocity) const noexcept {
    return sent_[note & 0x7F][velocity & 0x7F];
  }

  friend bool operator==(const TCalibrationTable&, const TCalibrationTable&) = default;

 private:
  std::array<std::array<std::uint8_t, 128>, 128> sent_;
};
