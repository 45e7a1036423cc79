// A keyboard's calibration in the settings file: written and read back whole, strict about what
// it reads, and touching no byte outside its own section.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/calibration/CalibrationStore.h"
#include "app/calibration/SyntheticPlayer.h"
#include "app/calibration/TouchAnalysis.h"
#include "app_temp_dir.h"

namespace calibration {
namespace {

using TState = TStoredCalibration::TState;

// Lets the synthetic pianist with this seed play into a fresh recorder, with 100 passed to
// PlayInto, and returns the analysed calibration; when the analysis gives none it throws with the
// analysis's own problem text, so the calling test stops there instead of going on with an empty
// calibration.
TCalibration PlayedCalibration(std::uint32_t seed) {
  TTouchRecorder recorder;
  TSyntheticPlayer(seed).PlayInto(recorder, 100);
  const TTouchAnalysis analysis = AnalyseTouch(recorder.Notes());
  if (!analysis.calibration) throw std::runtime_error(analysis.problem);
  return *analysis.calibration;
}

// Reads the whole file in binary mode, so the BOM, CR LF pairs and lone LFs come back byte for
// byte, as the comparisons below need.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Binary mode writes "\r\n" and "\n" exactly as given; the temporary stream is flushed and closed
// at the end of the statement, before any TIniFile opens the file.
void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

TEST(CalibrationStore, ACalibrationComesBackAsItWasSaved) {
  TempDir dir;
  platform::TIniFile file((dir.path() / "Morvane.ini").string());
  const TCalibration first = PlayedCalibration(1);
  // The round trip only proves that trims are kept if seed 1 actually trims key 64, so this is
  // checked first.
  ASSERT_NE(first.trims[64], 0) << "the weak key's trim goes along";
  SaveCalibration(file, "KESTRA:MIDI 1", first);
  TStoredCalibration loaded = LoadCalibration(file, "KESTRA:MIDI 1");
  ASSERT_EQ(loaded.state, TState::Valid) << loaded.reason;
  EXPECT_EQ(loaded.calibration, first);
  // Equal calibrations must also build equal tables; MakeTable's result is dereferenced so that
  // the tables themselves are compared, not the pointers.
  EXPECT_EQ(*MakeTable(loaded.calibration), *MakeTable(first));

  // Another keyboard keeps its own; calibrating again replaces the whole of one.
  TCalibration second = PlayedCalibration(2);
  // All trims are cleared and only note 30 is set, so a trim at 64 left over from the first save
  // would make the loaded calibration differ: the second save must replace the section, not merge
  // into it.
  second.trims = {};
  second.trims[30] = -5;
  // The second device is saved before the first device is saved again, and both are read back
  // afterwards, so neither section may overwrite the other; a device never saved loads as Absent
  // rather than Rejected.
  SaveCalibration(file, "KESTRA-2 MIDI 1", second);
  SaveCalibration(file, "KESTRA:MIDI 1", second);
  loaded = LoadCalibration(file, "KESTRA:MIDI 1");
  ASSERT_EQ(loaded.state, TState::Valid) << loaded.reason;
  EXPECT_EQ(loaded.calibration, second);
  EXPECT_EQ(LoadCalibration(file, "KESTRA-2 MIDI 1").calibration, second);
  EXPECT_EQ(LoadCalibration(file, "Other keyboard").state, TState::Absent);
}

// Each name gets its own temporary directory, so no section left by an earlier name can satisfy a
// later load; the empty name and a name with trailing blanks must round trip as well.
TEST(CalibrationStore, NoTrimsAndAnyDeviceNameRoundTrip) {
  TCalibration plain;
  plain.curve = {{1, 1}, {64, 50}, {127, 127}};
  for (const char* device :
       {"KESTRA:MIDI 1", "a [bracketed] name", "Ünïcode 😀 port", "trailing blanks  ", ""}) {
    SCOPED_TRACE(device);
    TempDir dir;
    platform::TIniFile file((dir.path() / "Morvane.ini").string());
    SaveCalibration(file, device, plain);
    const TStoredCalibration loaded = LoadCalibration(file, device);
    ASSERT_EQ(loaded.state, TState::Valid) << loaded.reason;
    EXPECT_EQ(loaded.calibration, plain);
  }
  // Square brackets in a device name become parentheses in the section name, since the header's
  // own brackets enclose it; the loop above shows that loading still finds the section under the
  // original device name.
  EXPECT_EQ(CalibrationSection("a [bracketed] name"), "Calibration a (bracketed) name");
}

// Writing the section leaves the program's own section, the comments and every other section
// as they were, byte for byte; only the section's own lines are new or changed.
TEST(CalibrationStore, EveryByteOutsideTheSectionStaysAsItWas) {
  // The file mixes a BOM, CR LF and LF endings, trailing blanks, a blank line, a quoted value,
  // another device's calibration and a final line without an ending, so that any rewrite outside
  // the new section would show.
  TempDir dir;
  const auto path = dir.path() / "Morvane.ini";
  const std::string before =
      "\xEF\xBB\xBF; kept\r\n[Morvane]\r\ntweak=16\r\nMIDIIN1=KESTRA:MIDI 1\r\n"
      "minimized = 0   \r\n\r\n[Other]\nkey=\"quoted\"\n[Calibration KESTRA-2 MIDI 1]\n"
      "version=1\ncurve=1:1 127:127\ntrims=\n; last line without an end";
  WriteFile(path, before);
  platform::TIniFile file(path.string());
  SaveCalibration(file, "KESTRA:MIDI 1", PlayedCalibration(3));
  const std::string after = ReadFile(path);
  const std::string header = "[Calibration KESTRA:MIDI 1]";
  const std::size_t at = after.find(header);
  ASSERT_NE(at, std::string::npos);
  // Everything before the new header is the old file plus one CR LF that ends its unterminated
  // last line; nothing earlier is rewritten.
  EXPECT_EQ(after.substr(0, at), before + "\r\n") << "a new section goes after the rest";

  // Calibrating again changes the section's lines alone.
  const std::string afterFirst = after;
  TCalibration other = PlayedCalibration(4);
  other.trims = {};
  SaveCalibration(file, "KESTRA:MIDI 1", other);
  const std::string afterSecond = ReadFile(path);
  // The section sits at the end of the file, so the prefix up to its header must stay unchanged,
  // while the file as a whole must differ, which shows the second save wrote new lines.
  EXPECT_EQ(afterSecond.substr(0, at), afterFirst.substr(0, at));
  EXPECT_NE(afterSecond, afterFirst);
  EXPECT_EQ(LoadCalibration(file, "KESTRA:MIDI 1").calibration, other);
  // The other device's section, with a two-point curve and an empty trims list, still loads as
  // Valid after both writes.
  EXPECT_EQ(LoadCalibration(file, "KESTRA-2 MIDI 1").state, TState::Valid);
}

// Wraps key lines under the header for device "K", the same name each parse below is given.
std::string Section(const std::string& keys) {
  return "[Calibration K]\n" + keys;
}

// The valid text shows the accepted format: space-separated note:value pairs, trims with an
// explicit sign, keys in rising order. Each case below changes one thing.
TEST(CalibrationStore, AMalformedOrPartialSectionIsRejectedWithTheReason) {
  const std::string good = "version=1\ncurve=1:1 64:50 127:127\ntrims=30:-5 64:+8\n";
  ASSERT_EQ(ParseCalibrationText(Section(good), "K").state, TState::Valid);
  const struct {
    const char* what;
    std::string keys;
    const char* reason;
  } cases[] = {
      {"no version", "curve=1:1 127:127\ntrims=\n", "no version"},
      {"no curve", "version=1\ntrims=\n", "no curve"},
      {"no trims", "version=1\ncurve=1:1 127:127\n", "no trims"},
      {"a later version", "version=2\ncurve=1:1 127:127\ntrims=\n", "version \"2\""},
      {"cut off while written", "version=writing\ncurve=1:1 127:127\ntrims=\n", "\"writing\""},
      {"empty curve", "version=1\ncurve=\ntrims=\n", "no list"},
      {"one point", "version=1\ncurve=1:1\ntrims=\n", "two points"},
      {"not from 1", "version=1\ncurve=2:1 127:127\ntrims=\n", "from velocity 1 to 127"},
      {"not to 127", "version=1\ncurve=1:1 126:127\ntrims=\n", "from velocity 1 to 127"},
      {"a point out of range", "version=1\ncurve=1:0 127:127\ntrims=\n", "outside"},
      {"a point above 127", "version=1\ncurve=1:1 64:128 127:127\ntrims=\n", "outside"},
      {"points out of order", "version=1\ncurve=1:1 64:50 60:55 127:127\ntrims=\n", "rising"},
      {"a falling curve", "version=1\ncurve=1:1 64:70 100:60 127:127\ntrims=\n", "falls"},
      {"a sign in a point", "version=1\ncurve=1:1 +64:50 127:127\ntrims=\n", "no pair"},
      {"a word in a point", "version=1\ncurve=1:1 64:fifty 127:127\ntrims=\n", "no pair"},
      {"a missing colon", "version=1\ncurve=1:1 6450 127:127\ntrims=\n", "no list"},
      {"two blanks", "version=1\ncurve=1:1  127:127\ntrims=\n", "no list"},
      {"a comma", "version=1\ncurve=1:1,127:127\ntrims=\n", "no pair"},
      {"a huge number", "version=1\ncurve=1:1 99999999999:5 127:127\ntrims=\n", "no pair"},
      {"a trim without sign", "version=1\ncurve=1:1 127:127\ntrims=64:8\n", "signed"},
      {"a trim of nothing", "version=1\ncurve=1:1 127:127\ntrims=64:+0\n", "trims nothing"},
      {"a trim too large", "version=1\ncurve=1:1 127:127\ntrims=64:+33\n", "too large"},
      {"a trim outside the corrected notes", "version=1\ncurve=1:1 127:127\ntrims=108:+4\n",
       "outside the notes corrected"},
      {"a note past 127", "version=1\ncurve=1:1 127:127\ntrims=200:+4\n", "no note"},
      {"a key twice", "version=1\ncurve=1:1 127:127\ntrims=64:+4 64:+5\n", "rising order"},
      {"trims out of order", "version=1\ncurve=1:1 127:127\ntrims=70:+4 64:+5\n", "rising order"},
  };
  // A case passes when the text is Rejected and the reason contains the fragment, so a reason may
  // carry more words than the fragment.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TStoredCalibration stored = ParseCalibrationText(Section(c.keys), "K");
    EXPECT_EQ(stored.state, TState::Rejected);
    EXPECT_NE(stored.reason.find(c.reason), std::string::npos) << stored.reason;
  }
  const TStoredCalibration falls =
      ParseCalibrationText(Section("version=1\ncurve=1:1 64:70 100:60 127:127\ntrims=\n"), "K");
  // The rejection line puts the reason in parentheses after the device name, here "the curve
  // falls".
  EXPECT_EQ(RejectionLine("K", falls),
            "Calibration of K ignored (the curve falls): the fixed correction applies");
  // Empty text, text with only the program's own section, and an incomplete section for another
  // device are all Absent, not Rejected: only K's own section is judged.
  for (const char* absent : {"", "[Morvane]\ntweak=3\n", "[Calibration Other]\nversion=1\n"}) {
    EXPECT_EQ(ParseCalibrationText(absent, "K").state, TState::Absent) << absent;
  }
}

// The route's table is the calibration, note for note and velocity for velocity.
TEST(CalibrationStore, TheTableSendsWhatTheCalibrationSays) {
  // Checks all 128 notes against velocities 1 to 127 (0 is not checked): calibrated notes get
  // CalibratedVelocity, and every other note passes its velocity through unchanged.
  const TCalibration calibration = PlayedCalibration(5);
  const auto table = MakeTable(calibration);
  for (int note = 0; note < 128; ++note) {
    for (int velocity = 1; velocity < 128; ++velocity) {
      const int expected =
          IsCalibratedNote(note) ? CalibratedVelocity(calibration, note, velocity) : velocity;
      ASSERT_EQ(table->Sent(static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity)),
                expected)
          << note << "/" << velocity;
    }
  }
}

}  // namespace
}  // namespace calibration
