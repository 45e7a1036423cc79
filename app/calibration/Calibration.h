#pragma once
// A keyboard's calibrated correction: a curve for the black keys (points joined by straight
// lines) and a trim for single keys of either colour. A Note On is first trimmed, then, for a
// black key, sent through the curve; the result stays within 1 to 127. Any thread (plain data).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "midi/CalibrationTable.h"

namespace calibration {

struct TCurvePoint {
  int in;   // velocity as played (after the trim)
  int out;  // velocity sent
  friend bool operator==(const TCurvePoint&, const TCurvePoint&) = default;
};

// The largest trim of one key, either way.
constexpr int kMaxTrim = 32;

struct TCalibration {
  // From velocity 1 to 127, `in` rising, `out` never falling, both within 1 to 127.
  std::vector<TCurvePoint> curve = {{1, 1}, {127, 127}};
  // By note; 0 where a key has none. Only notes 22 to 106 are corrected, so only they have one.
  std::array<std::int8_t, 128> trims{};

  friend bool operator==(const TCalibration&, const TCalibration&) = default;
};

// Why `calibration` breaks the rules above (the first rule broken, in plain words); nothing
// when it keeps them.
std::optional<std::string> CalibrationProblem(const TCalibration& calibration);

// The curve at `velocity` (1 to 127), rounded to the nearest velocity.
int CurveAt(const TCalibration& calibration, int velocity);

// The velocity sent for a Note On of `note` at `velocity` (1 to 127) on channel 1. Notes outside
// 22 to 106 keep their velocity.
int CalibratedVelocity(const TCalibration& calibration, int note, int velocity);

// The route's table of `calibration` (RouteFilter.h); main thread. `calibration` must keep the
// rules (CalibrationProblem).
std::shared_ptr<const TCalibrationTable> MakeTable(const TCalibration& calibration);

}  // namespace calibration
