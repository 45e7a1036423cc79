/*
 * Checks a calibration against its rules, computes the corrected velocity of one Note On, and
 * bakes the correction into a table. CalibrationProblem checks the curve first, then the trims.
 * CalibratedVelocity applies the trim to every corrected key and then, for black keys only,
 * CurveAt. MakeTable runs CalibratedVelocity over every corrected note and velocity, so it depends
 * on a calibration that CalibrationProblem accepts.
 */
#include "app/calibration/Calibration.h"

#include <cmath>

#include "midi/RouteRules.h"

namespace calibration {

namespace {

// Returns the first rule broken, in the order checked. For {1,1} {64,70} {64,80} {127,127} the
// third point fails as not rising.
std::optional<std::string> CurveProblem(const std::vector<TCurvePoint>& curve) {
  if (curve.size() < 2) return "the curve needs at least two points";
  if (curve.front().in != 1 || curve.back().in != 127) {
    return "the curve must run from velocity 1 to 127";
  }
  for (std::size_t i = 0; i < curve.size(); ++i) {
    const TCurvePoint& point = curve[i];
    if (point.in < 1 || point.in > 127 || point.out < 1 || point.out > 127) {
      return "a curve point lies outside velocities 1 to 127";
    }
    if (i > 0 && point.in <= curve[i - 1].in) return "the curve's points are not in rising order";
    if (i > 0 && point.out < curve[i - 1].out) return "the curve falls";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> CalibrationProblem(const TCalibration& calibration) {
  if (auto problem = CurveProblem(calibration.curve)) return problem;
  for (int note = 0; note < 128; ++note) {
    const int trim = calibration.trims[note];
    if (trim == 0) continue;
    if (!IsCalibratedNote(note))
      return "a trim for note " + std::to_string(note) +
             ", outside the notes corrected (22 to 106)";
    if (trim < -kMaxTrim || trim > kMaxTrim) {
      return "the trim of note " + std::to_string(note) + " is larger than " +
             std::to_string(kMaxTrim);
    }
  }
  return std::nullopt;
}

int CurveAt(const TCalibration& calibration, int velocity) {
  const auto& curve = calibration.curve;
  // Finds the first segment ending at or above `velocity` and interpolates along it. With points
  // {1,1} {8,6}, velocity 4 gives 1 + 3/7 × 5 = 3.14, rounded to 3. Strictly rising inputs keep
  // the divisor above zero.
  for (std::size_t i = 1; i < curve.size(); ++i) {
    if (velocity > curve[i].in) continue;
    const TCurvePoint& a = curve[i - 1];
    const TCurvePoint& b = curve[i];
    const double along = double(velocity - a.in) / double(b.in - a.in);
    return ClampedVelocity(static_cast<int>(std::lround(a.out + along * (b.out - a.out))));
  }
  return ClampedVelocity(velocity);
}

int CalibratedVelocity(const TCalibration& calibration, int note, int velocity) {
  if (!IsCalibratedNote(note)) return velocity;
  // The trim is clamped before the curve reads it, so the curve only ever sees 1 to 127.
  const int trimmed = ClampedVelocity(velocity + calibration.trims[note]);
  return IsBlackKey(note) ? CurveAt(calibration, trimmed) : trimmed;
}

std::shared_ptr<const TCalibrationTable> MakeTable(const TCalibration& calibration) {
  auto table = std::make_shared<TCalibrationTable>();
  for (int note = kLowestCalibratedNote; note <= kHighestCalibratedNote; ++note) {
    for (int velocity = 1; velocity <= 127; ++velocity) {
      table->Set(note, velocity, CalibratedVelocity(calibration, note, velocity));
    }
  }
  return table;
}

}  // namespace calibration
