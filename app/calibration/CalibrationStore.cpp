/*
 * Reads and writes one keyboard's calibration section. Parsing goes through a key lookup, so
 * LoadCalibration (an ini file) and ParseCalibrationText (raw text) share ParseCalibration. It
 * checks presence and version first, then ReadCurve and ReadTrims turn the space-separated pairs
 * into a TCalibration, and CalibrationProblem judges the result. The first failure becomes the
 * reason of a Rejected result. FormatCurve and FormatTrims write the same forms the readers
 * accept.
 */
#include "app/calibration/CalibrationStore.h"

#include <charconv>
#include <vector>

namespace calibration {

namespace {

constexpr std::string_view kVersion = "1";

// A whole decimal number with at most three digits and nothing else.
std::optional<int> Number(std::string_view text) {
  // At most three characters keeps the value small. from_chars must consume the whole text, so
  // "12a" or " 12" fails.
  if (text.empty() || text.size() > 3) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A trim: a sign, always, and a number.
std::optional<int> SignedNumber(std::string_view text) {
  // A sign is required, so "8" is refused as a trim, while "-4" gives -4.
  if (text.size() < 2 || (text.front() != '+' && text.front() != '-')) return std::nullopt;
  const auto magnitude = Number(text.substr(1));
  if (!magnitude) return std::nullopt;
  return text.front() == '-' ? -*magnitude : *magnitude;
}

// "a:b c:d ...": single spaces between pairs. Empty text gives no pairs.
std::optional<std::vector<std::pair<std::string_view, std::string_view>>> Pairs(
    std::string_view text) {
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  // An item without a colon fails the whole list. A leading or doubled space yields an empty item,
  // so it is refused too. "1:1 127:127" gives two pairs.
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view item = text.substr(0, space);
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    pairs.emplace_back(item.substr(0, colon), item.substr(colon + 1));
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
    if (text.empty()) return std::nullopt;  // a blank at the end
  }
  return pairs;
}

std::optional<std::string> ReadCurve(std::string_view text, TCalibration& into) {
  const auto pairs = Pairs(text);
  if (!pairs || pairs->empty()) return "the curve is no list of \"in:out\" points";
  // The default two-point curve is cleared so only the stored points remain. Their values are
  // judged later by CalibrationProblem.
  into.curve.clear();
  for (const auto& [in, out] : *pairs) {
    const auto a = Number(in);
    const auto b = Number(out);
    if (!a || !b)
      return "the curve point \"" + std::string(in) + ":" + std::string(out) +
             "\" is no pair of velocities";
    into.curve.push_back({*a, *b});
  }
  return std::nullopt;
}

std::optional<std::string> ReadTrims(std::string_view text, TCalibration& into) {
  const auto pairs = Pairs(text);
  // Unlike the curve, an empty list is accepted: it means no trimmed keys.
  if (!pairs) return "the trims are no list of \"note:trim\" pairs";
  // Starting below note 0 lets the first note be 0. Every later note must rise strictly, which
  // also refuses a repeated note.
  int previous = -1;
  for (const auto& [noteText, trimText] : *pairs) {
    const auto note = Number(noteText);
    const auto trim = SignedNumber(trimText);
    const std::string item = std::string(noteText) + ":" + std::string(trimText);
    if (!note || !trim || *note > 127)
      return "the trim \"" + item + "\" is no note and signed trim";
    if (*note <= previous) return "the trims' notes are not in rising order";
    // FormatTrims never writes a zero trim, so one here is refused.
    if (*trim == 0) return "the trim \"" + item + "\" trims nothing";
    if (*trim < -kMaxTrim || *trim > kMaxTrim) return "the trim \"" + item + "\" is too large";
    previous = *note;
    into.trims[*note] = static_cast<std::int8_t>(*trim);
  }
  return std::nullopt;
}

TStoredCalibration Rejected(std::string reason) {
  return {TStoredCalibration::TState::Rejected, {}, std::move(reason)};
}

}  // namespace

std::string CalibrationSection(std::string_view device) {
  std::string section = "Calibration ";
  // "Pad [2]" gives "Calibration Pad (2)". With an empty name, the prefix's own trailing space is
  // removed as well.
  for (const char c : device) section += c == '[' ? '(' : c == ']' ? ')' : c;
  // The settings file ignores blanks around a section's name.
  while (section.back() == ' ' || section.back() == '\t') section.pop_back();
  return section;
}

TStoredCalibration ParseCalibration(const TKeyLookup& lookup) {
  const auto version = lookup("version");
  const auto curve = lookup("curve");
  const auto trims = lookup("trims");
  // A section with no key at all gives Absent rather than a rejection.
  if (!version && !curve && !trims) return {};
  // The version is checked before the other keys. A section left at "writing" by an interrupted
  // save is therefore rejected for its version.
  if (!version) return Rejected("it has no version");
  if (*version != kVersion)
    return Rejected("its version \"" + *version + "\" is not " + std::string(kVersion));
  if (!curve) return Rejected("it has no curve");
  if (!trims) return Rejected("it has no trims");
  TStoredCalibration stored;
  if (auto problem = ReadCurve(*curve, stored.calibration)) return Rejected(*problem);
  if (auto problem = ReadTrims(*trims, stored.calibration)) return Rejected(*problem);
  if (auto problem = CalibrationProblem(stored.calibration)) return Rejected(*problem);
  stored.state = TStoredCalibration::TState::Valid;
  return stored;
}

TStoredCalibration ParseCalibrationText(std::string_view fileText, std::string_view device) {
  const std::string section = CalibrationSection(device);
  // The lambda holds `fileText` and `section` by reference. It is used only within
  // ParseCalibration's call.
  return ParseCalibration(
      [&](std::string_view key) { return platform::ProfileValue(fileText, section, key); });
}

std::string FormatCurve(const TCalibration& calibration) {
  std::string text;
  for (const TCurvePoint& point : calibration.curve) {
    if (!text.empty()) text += ' ';
    text += std::to_string(point.in) + ":" + std::to_string(point.out);
  }
  return text;
}

std::string FormatTrims(const TCalibration& calibration) {
  std::string text;
  for (int note = 0; note < 128; ++note) {
    const int trim = calibration.trims[note];
    if (trim == 0) continue;
    if (!text.empty()) text += ' ';
    // The sign is always written, as SignedNumber requires. Trims of 8 on note 64 and -4 on note
    // 70 give "64:+8 70:-4".
    text += std::to_string(note) + ":" + (trim > 0 ? "+" : "-") + std::to_string(std::abs(trim));
  }
  return text;
}

std::string RejectionLine(std::string_view device, const TStoredCalibration& rejected) {
  return "Calibration of " + std::string(device) + " ignored (" + rejected.reason +
         "): the fixed correction applies";
}

TStoredCalibration LoadCalibration(const platform::TIniFile& file, std::string_view device) {
  if (file.ReadError()) return {};
  const std::string section = CalibrationSection(device);
  return ParseCalibration([&](std::string_view key) -> std::optional<std::string> {
    // ValueExists keeps a missing key apart from an empty value. The trims key holds an empty
    // value when no key is trimmed.
    if (!file.ValueExists(section, key)) return std::nullopt;
    return file.ReadString(section, key, "");
  });
}

void SaveCalibration(platform::TIniFile& file, std::string_view device,
                     const TCalibration& calibration) {
  const std::string section = CalibrationSection(device);
  file.WriteString(section, "version", "writing");
  file.WriteString(section, "curve", FormatCurve(calibration));
  file.WriteString(section, "trims", FormatTrims(calibration));
  file.WriteString(section, "version", kVersion);
}

}  // namespace calibration
