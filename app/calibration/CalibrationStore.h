#pragma once
// A keyboard's calibration in the settings file: a section of its own, named after input 1's
// device ("[Calibration KESTRA:MIDI 1]"), with three keys:
//   version=1
//   curve=1:1 8:6 16:11 ... 127:127      the curve's points, "in:out", rising
//   trims=64:+8 70:-4                   the trimmed keys, "note:trim", rising; empty for none
// Reading is strict: a section with any key missing or any value out of form is rejected with
// the reason, and the fixed correction applies. Writing goes through platform::TIniFile, so
// every byte outside the section's own lines stays as it was.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/calibration/Calibration.h"
#include "platform/IniFile.h"

namespace calibration {

// "Calibration " and the device's name; a bracket in the name, which would end the section's
// header early, is written as a parenthesis, and blanks at the end are left out, as the
// settings file ignores them.
std::string CalibrationSection(std::string_view device);

// What the settings hold for one keyboard.
struct TStoredCalibration {
  enum class TState { Absent, Valid, Rejected };
  TState state = TState::Absent;
  TCalibration calibration;  // when Valid
  std::string reason;        // when Rejected: why, in plain words
};

// A key's value in the section, nothing when the key is missing.
using TKeyLookup = std::function<std::optional<std::string>(std::string_view key)>;

// The section's three keys read through `lookup`: Absent when none is there.
TStoredCalibration ParseCalibration(const TKeyLookup& lookup);
// The same on a settings file's whole text (for the fuzzer and the tests); any thread.
TStoredCalibration ParseCalibrationText(std::string_view fileText, std::string_view device);

// The values written for `calibration`.
std::string FormatCurve(const TCalibration& calibration);
std::string FormatTrims(const TCalibration& calibration);

// The log's one line for a section that was rejected: "Calibration of KESTRA:MIDI 1 ignored
// (the curve falls): the fixed correction applies".
std::string RejectionLine(std::string_view device, const TStoredCalibration& rejected);

// Main thread. `file`'s section for `device`. A file that cannot be read gives Absent (the
// window reports that file's read error already).
TStoredCalibration LoadCalibration(const platform::TIniFile& file, std::string_view device);
// Main thread. Writes `calibration` (which must keep the rules: CalibrationProblem) as the
// section for `device`. The version goes first as "writing" and last as "1", so a file cut off
// between the writes holds a section that is rejected, never a mixture of two calibrations.
// Raises platform::EIniFileException as TIniFile's writes do.
void SaveCalibration(platform::TIniFile& file, std::string_view device,
                     const TCalibration& calibration);

}  // namespace calibration
