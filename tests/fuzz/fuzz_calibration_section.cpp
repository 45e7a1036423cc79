// A keyboard's calibration section on any settings file contents: reading never fails; what it
// accepts keeps the correction's rules (a curve from 1 to 127 that never falls, trims within
// range on corrected keys, every velocity sent within 1 to 127) and comes back the same when
// written out and read again; what it rejects says why.
#include <cstdlib>

#include "FuzzInput.h"
#include "app/calibration/CalibrationStore.h"
#include "platform/IniFile.h"

namespace {

constexpr std::string_view kDevice = "KESTRA:MIDI 1";

void CheckTable(const calibration::TCalibration& accepted) {
  const auto table = calibration::MakeTable(accepted);
  for (int note = 0; note < 128; ++note) {
    int previous = 0;
    for (int velocity = 1; velocity < 128; ++velocity) {
      const int sent =
          table->Sent(static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity));
      if (sent < 1 || sent > 127) std::abort();
      if (!IsCalibratedNote(note) && sent != velocity) std::abort();
      if (sent < previous) std::abort();  // a trim shifts a key, the curve never falls
      previous = sent;
    }
  }
}

void CheckRoundTrip(const calibration::TCalibration& accepted) {
  const std::string section = calibration::CalibrationSection(kDevice);
  std::string text = platform::ProfileWithValue("", section, "version", "1");
  text = platform::ProfileWithValue(text, section, "curve", calibration::FormatCurve(accepted));
  text = platform::ProfileWithValue(text, section, "trims", calibration::FormatTrims(accepted));
  const auto again = calibration::ParseCalibrationText(text, kDevice);
  if (again.state != calibration::TStoredCalibration::TState::Valid) std::abort();
  if (!(again.calibration == accepted)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto stored = calibration::ParseCalibrationText(text, kDevice);
  using TState = calibration::TStoredCalibration::TState;
  switch (stored.state) {
    case TState::Absent:
      break;
    case TState::Rejected:
      if (stored.reason.empty()) std::abort();
      break;
    case TState::Valid:
      if (calibration::CalibrationProblem(stored.calibration)) std::abort();
      CheckTable(stored.calibration);
      CheckRoundTrip(stored.calibration);
      break;
  }
  return 0;
}
