// The MIDI system chosen in the window, kept in the settings file: what is read, what a write
// changes (one line or one section, byte for byte around it), and its use at start.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "app/settings/MidiSystemSetting.h"
#include "app_temp_dir.h"
#include "platform/midiservice/MidiSystem.h"
#include "platform/midiservice/virtual/VirtualMidi.h"
#include "scoped_environment.h"

namespace fs = std::filesystem;
using platform::MidiSwitchResult;
using platform::MidiSystem;
using platform::TIniFile;

namespace {

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

class MidiSystemSettingTest : public ::testing::Test {
 private:
  TempDir dir_;

 protected:
  const fs::path path_ = dir_.path() / "Morvane.ini";
};

TEST_F(MidiSystemSettingTest, OnlyAlsaOrJackInItsOwnSectionIsAChoice) {
  const struct {
    const char* content;  // null: no file
    std::optional<MidiSystem> read;
  } cases[] = {
      {nullptr, std::nullopt},
      {"[MIDI]\nsystem=jack\n", MidiSystem::Jack},
      {"\xEF\xBB\xBF[Morvane]\r\ntweak=9\r\n[MIDI]\r\nsystem=alsa\r\n", MidiSystem::Alsa},
      {"[midi]\n SYSTEM = \"jack\" \n", MidiSystem::Jack},  // the file's usual reading rules
      {"[MIDI]\nsystem=virtual\n", std::nullopt},           // only the environment chooses it
      {"[MIDI]\nsystem=JACK\n", std::nullopt},
      {"[MIDI]\nsystem=coreaudio\n", std::nullopt},
      {"[MIDI]\nsystem=\n", std::nullopt},
      {"[Morvane]\nsystem=jack\n", std::nullopt},
      {"[MIDI]\n; system=jack\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(no file)");
    fs::remove(path_);
    if (c.content) WriteFile(path_, c.content);
    EXPECT_EQ(ReadMidiSystemSetting(TIniFile(path_.string())), c.read);
  }
}

// Each case stores JACK: the window's section, comments, the byte-order mark and the line ends
// stay byte for byte; only the key's line changes, or the section is added at the end.
TEST_F(MidiSystemSettingTest, StoringTheChoiceChangesItsOwnLineAlone) {
  const struct {
    const char* before;  // null: no file
    const char* after;
  } cases[] = {
      {nullptr, "[MIDI]\nsystem=jack\n"},
      {"\xEF\xBB\xBF; Morvane\r\n[Morvane]\r\ntweak=9\r\nMIDIIN1=KESTRA\r\n; end\r\n",
       "\xEF\xBB\xBF; Morvane\r\n[Morvane]\r\ntweak=9\r\nMIDIIN1=KESTRA\r\n; end\r\n"
       "[MIDI]\r\nsystem=jack\r\n"},
      {"[Morvane]\nminimized=1", "[Morvane]\nminimized=1\n[MIDI]\nsystem=jack\n"},
      {"[Morvane]\ntweak=3\n[MIDI]\n; from the menu\nsystem = alsa\n[Other]\nsystem=x\n",
       "[Morvane]\ntweak=3\n[MIDI]\n; from the menu\nsystem=jack\n[Other]\nsystem=x\n"},
      {"[MIDI]\r\nport=1\r\n\r\n[Morvane]\r\ntweak=3\r\n",
       "[MIDI]\r\nport=1\r\nsystem=jack\r\n\r\n[Morvane]\r\ntweak=3\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before ? c.before : "(no file)");
    fs::remove(path_);
    if (c.before) WriteFile(path_, c.before);
    TIniFile ini(path_.string());
    WriteMidiSystemSetting(ini, MidiSystem::Jack);
    EXPECT_EQ(ReadFile(path_), c.after);
    EXPECT_EQ(ReadMidiSystemSetting(ini), MidiSystem::Jack);
  }
}

TEST_F(MidiSystemSettingTest, TheVirtualSystemIsNeverStored) {
  const std::string before = "\xEF\xBB\xBF[Morvane]\r\ntweak=9\r\n[MIDI]\r\nsystem=alsa\r\n";
  WriteFile(path_, before);
  TIniFile ini(path_.string());
  WriteMidiSystemSetting(ini, MidiSystem::Virtual);
  EXPECT_EQ(ReadFile(path_), before);
  fs::remove(path_);
  WriteMidiSystemSetting(ini, MidiSystem::Virtual);
  EXPECT_FALSE(fs::exists(path_));
}

class StoredMidiSystemTest : public MidiSystemSettingTest {
 protected:
  void SetUp() override {
    platform::SetMidiDriver(std::make_shared<platform::VirtualMidiDriver>());
  }
  void TearDown() override { platform::SetMidiDriver(nullptr); }

  ScopedEnvironment unfixed_{"MORVANE_MIDI", nullptr};
};

TEST_F(StoredMidiSystemTest, NothingStoredLeavesTheSystemInUse) {
  for (const char* content : {"", "[MIDI]\nsystem=bogus\n"}) {
    WriteFile(path_, content);
    EXPECT_EQ(UseStoredMidiSystem(TIniFile(path_.string())), std::nullopt);
    EXPECT_EQ(platform::MidiSystemInUse(), MidiSystem::Virtual);
  }
}

TEST_F(StoredMidiSystemTest, TheEnvironmentWinsOverTheStoredChoice) {
  ScopedEnvironment fixed("MORVANE_MIDI", "virtual");
  WriteFile(path_, "[MIDI]\nsystem=jack\n");
  EXPECT_EQ(UseStoredMidiSystem(TIniFile(path_.string())), MidiSwitchResult::FixedByEnvironment);
  EXPECT_EQ(platform::MidiSystemInUse(), MidiSystem::Virtual);
}

// The stored system is used where it can be, and left where it cannot (JACK without a server).
TEST_F(StoredMidiSystemTest, TheStoredChoiceIsUsedWhenItsSystemCanBe) {
  WriteFile(path_, "[MIDI]\nsystem=jack\n");
  const bool available = platform::MidiSystemAvailable(MidiSystem::Jack);
  EXPECT_EQ(UseStoredMidiSystem(TIniFile(path_.string())),
            available ? MidiSwitchResult::Switched : MidiSwitchResult::Unavailable);
  EXPECT_EQ(platform::MidiSystemInUse(), available ? MidiSystem::Jack : MidiSystem::Virtual);
}

}  // namespace
