#pragma once
// What the program does to a message on its way from an input to the paired output, in one
// place and free of any window or MIDI system: timing clock and active sensing are dropped on
// arrival; a Note On on channel 1 (status exactly 0x90) for one of the 36 black keys of the
// 88-key range, with a velocity from 17 to 111, is softened by the tweak, never below 1;
// everything else passes unchanged. The driver callback, the window's routing on the main
// thread and the direct route on a MIDI system's thread all apply these rules.
// Any thread: pure functions, no allocation, no lock.
#include <cstdint>
#include <optional>

#include "midi/CalibrationTable.h"
#include "platform/midiservice/driver/MidiTypes.h"

// The tweak slider's range and its value in a new window.
constexpr int kMinTweak = 0;
constexpr int kMaxTweak = 32;
constexpr int kDefaultTweak = 16;

// Velocities outside this window are left alone.
constexpr int kLowestSoftened = 17;
constexpr int kHighestSoftened = 111;

// True for the one-byte timing clock (F8) and active sensing (FE) messages, packed with the
// status in bits 0-7. Compared as a whole value (as wide as the driver callback's parameter):
// a message with data bytes never matches.
constexpr bool IsDroppedOnArrival(std::uint64_t packed) noexcept {
  return packed == 0xF8 || packed == 0xFE;
}

// The 36 black keys of the 88-key range, notes 21 to 108.
constexpr bool IsBlackKey(int note) noexcept {
  if (note < 21 || note > 108) return false;
  switch (note % 12) {
    case 1:
    case 3:
    case 6:
    case 8:
    case 10:
      return true;
    default:
      return false;
  }
}

// Whether the velocity of this message is softened: a Note On on channel 1 for a black key
// with a velocity in the window.
constexpr bool IsSoftened(std::uint8_t status, std::uint8_t note, std::uint8_t velocity) noexcept {
  return status == 0x90 && IsBlackKey(note) && velocity >= kLowestSoftened &&
         velocity <= kHighestSoftened;
}

// The softened velocity: `velocity` less `tweak`, never below 1, since a Note On of velocity 0
// would silence the key it should play (and a byte that wrapped round is no MIDI data byte).
constexpr std::uint8_t SoftenedVelocity(std::uint8_t velocity, int tweak) noexcept {
  const int softened = int{velocity} - tweak;
  return static_cast<std::uint8_t>(softened < 1 ? 1 : softened);
}

// Whether the calibrated correction looks this message up: a Note On on channel 1 for a note
// of its window, a release (velocity 0) excepted.
constexpr bool IsCalibrated(std::uint8_t status, std::uint8_t note,
                            std::uint8_t velocity) noexcept {
  return status == 0x90 && IsCalibratedNote(note) && velocity >= 1 && velocity <= 127;
}

// The velocity to send for a message with these bytes: by `calibration` when there is one, else
// by the tweak; nothing when the message is not corrected (it keeps its velocity, and "Vel:"
// keeps what it shows).
constexpr std::optional<std::uint8_t> CorrectedVelocity(
    std::uint8_t status, std::uint8_t note, std::uint8_t velocity, int tweak,
    const TCalibrationTable* calibration) noexcept {
  if (calibration != nullptr) {
    if (!IsCalibrated(status, note, velocity)) return std::nullopt;
    return calibration->Sent(note, velocity);
  }
  if (!IsSoftened(status, note, velocity)) return std::nullopt;
  return SoftenedVelocity(velocity, tweak);
}

// The short message to send for `packed` (status in bits 0-7, data bytes in bits 8-15 and
// 16-23) with the tweak at `tweak`, or by `calibration` when there is one: 0 when it is
// dropped, else the message with its velocity corrected where the rules say so, and only the
// data bytes its status calls for (the rest 0).
DWORD RoutedShortMessage(DWORD packed, int tweak,
                         const TCalibrationTable* calibration = nullptr) noexcept;
