#include "midi/RouteRules.h"

#include "platform/midiservice/driver/MidiMessage.h"

DWORD RoutedShortMessage(DWORD packed, int tweak, const TCalibrationTable* calibration) noexcept {
  if (IsDroppedOnArrival(packed)) return 0;
  const auto status = static_cast<std::uint8_t>(packed);
  // Bytes past the message's length are no part of it: they would only make two equal
  // messages look different.
  const unsigned dataBytes = platform::ShortMessageDataBytes(status);
  const DWORD lengthMask = dataBytes == 0 ? 0xFFu : dataBytes == 1 ? 0xFFFFu : 0xFFFFFFu;
  packed &= lengthMask;
  const auto note = static_cast<std::uint8_t>(packed >> 8);
  const auto velocity = static_cast<std::uint8_t>(packed >> 16);
  const auto corrected = CorrectedVelocity(status, note, velocity, tweak, calibration);
  if (!corrected) return packed;
  return (packed & 0xFFFFu) | DWORD{*corrected} << 16;
}
