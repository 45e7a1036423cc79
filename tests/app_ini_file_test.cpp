// The settings file: profile-file reading rules, writes that touch only their key, and writes
// that replace the file whole or not at all.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/qt/IniFile.h"
#include "tests/app_temp_dir.h"

namespace fs = std::filesystem;
using platform::EIniFileException;
using platform::ParseProfileInteger;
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

class IniFileTest : public ::testing::Test {
 protected:
  TempDir dir_;
  fs::path path_ = dir_.path() / "Morvane.ini";
};

struct ReadCase {
  const char* content;
  const char* section;
  const char* key;
  const char* expected;  // null: missing, the default comes back
};

TEST_F(IniFileTest, ReadsByProfileRules) {
  const ReadCase cases[] = {
      {"[Morvane]\nMIDIIN1=KESTRA 1\n", "Morvane", "MIDIIN1", "KESTRA 1"},
      {"[morvane]\nmidiin1=a\n", "MORVANE", "MidiIn1", "a"},
      {"  [ Morvane ]  \n\t MIDIIN1 =  spaced out \t\n", "Morvane", "MIDIIN1", "spaced out"},
      {"[Morvane]\r\nMIDIIN1=crlf\r\n", "Morvane", "MIDIIN1", "crlf"},
      {"[Morvane]\nMIDIIN1=\"  quoted \"\n", "Morvane", "MIDIIN1", "  quoted "},
      {"[Morvane]\nMIDIIN1='x'\n", "Morvane", "MIDIIN1", "x"},
      {"[Morvane]\nMIDIIN1=\"half\n", "Morvane", "MIDIIN1", "\"half"},
      {"[Morvane]\nMIDIIN1=a=b\n", "Morvane", "MIDIIN1", "a=b"},
      {"[Morvane]\nMIDIIN1=\n", "Morvane", "MIDIIN1", ""},
      {"[Other]\nMIDIIN1=other\n[Morvane]\nMIDIIN1=mine\n", "Morvane", "MIDIIN1", "mine"},
      {"[Morvane]\nMIDIIN1=first\nMIDIIN1=second\n", "Morvane", "MIDIIN1", "first"},
      {"[Morvane]\nx=1\n[Morvane]\nMIDIIN1=in second copy\n", "Morvane", "MIDIIN1", nullptr},
      {"[Morvane]\n;MIDIIN1=comment\nMIDIIN1=real\n", "Morvane", "MIDIIN1", "real"},
      {"[Morvane]\n;MIDIIN1=comment\n", "Morvane", "MIDIIN1", nullptr},
      {"MIDIIN1=before any section\n[Morvane]\n", "Morvane", "MIDIIN1", nullptr},
      {"[Morvane]\nMIDIIN1\n", "Morvane", "MIDIIN1", nullptr},
      {"[Other]\nMIDIIN1=x\n", "Morvane", "MIDIIN1", nullptr},
      {"", "Morvane", "MIDIIN1", nullptr},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.content);
    WriteFile(path_, c.content);
    const TIniFile ini(path_.string());
    EXPECT_EQ(ini.ValueExists(c.section, c.key), c.expected != nullptr);
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected ? c.expected : "<default>");
  }
}

TEST_F(IniFileTest, MissingFileGivesDefaults) {
  const TIniFile ini((dir_.path() / "absent" / "Morvane.ini").string());
  EXPECT_FALSE(ini.ValueExists("Morvane", "tweak"));
  EXPECT_EQ(ini.ReadString("Morvane", "MIDIIN1", "<not available>"), "<not available>");
  EXPECT_EQ(ini.ReadInteger("Morvane", "tweak", 16), 16);
  EXPECT_TRUE(ini.ReadBool("Morvane", "minimized", true));
}

TEST(ProfileInteger, AcceptsDecimalAndHexadecimalOnly) {
  const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
      {"20", 20},
      {"0x14", 20},
      {"0X14", 20},
      {"$14", 20},
      {"x14", 20},
      {"X1f", 31},
      {"-5", -5},
      {"+7", 7},
      {"  12", 12},
      {"\t-3", -3},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"$FFFFFFFF", -1},
      {"$000000014", 20},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"12abc", std::nullopt},
      {"1 2", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"-0x14", std::nullopt},
      {"-$14", std::nullopt},
      {"$1G", std::nullopt},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"$100000000", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseProfileInteger(text), expected);
  }
}

TEST_F(IniFileTest, IntegersAndBooleansFallBackToTheDefault) {
  WriteFile(path_, "[Morvane]\ntweak=$14\nbad=twelve\nm2=2\nmyes=yes\nm0=0\n");
  const TIniFile ini(path_.string());
  EXPECT_EQ(ini.ReadInteger("Morvane", "tweak", 16), 20);
  EXPECT_EQ(ini.ReadInteger("Morvane", "bad", 16), 16);
  EXPECT_TRUE(ini.ReadBool("Morvane", "m2", false));
  EXPECT_FALSE(ini.ReadBool("Morvane", "myes", false));
  EXPECT_FALSE(ini.ReadBool("Morvane", "m0", true));
  EXPECT_FALSE(ini.ReadBool("Morvane", "missing", false));
}

struct WriteCase {
  const char* before;  // null: no file
  const char* after;
};

// Each case writes tweak=9 and then MIDIIN1=X.
TEST_F(IniFileTest, WritesTouchOnlyTheirKey) {
  const WriteCase cases[] = {
      {nullptr, "[Morvane]\ntweak=9\nMIDIIN1=X\n"},
      {"", "[Morvane]\ntweak=9\nMIDIIN1=X\n"},
      {"; top\n[Other]\ntweak=1\n\n[Morvane]\n; note\nTWEAK = 5\n\n[Last]\nb=2\n",
       "; top\n[Other]\ntweak=1\n\n[Morvane]\n; note\nTWEAK=9\nMIDIIN1=X\n\n[Last]\nb=2\n"},
      {"[morvane]\n[Other]\n", "[morvane]\ntweak=9\nMIDIIN1=X\n[Other]\n"},
      {"[Other]\na=1", "[Other]\na=1\n[Morvane]\ntweak=9\nMIDIIN1=X\n"},
      {"[Morvane]\r\nminimized=1\r\n", "[Morvane]\r\nminimized=1\r\ntweak=9\r\nMIDIIN1=X\r\n"},
      {"[Morvane]\nmidiin1=old\ntweak=1", "[Morvane]\nmidiin1=X\ntweak=9"},
      {"[Morvane]\na=1\n[Morvane]\ntweak=1\n",
       "[Morvane]\na=1\ntweak=9\nMIDIIN1=X\n[Morvane]\ntweak=1\n"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.before ? c.before : "(no file)");
    fs::remove(path_);
    if (c.before) WriteFile(path_, c.before);
    TIniFile ini(path_.string());
    ini.WriteInteger("Morvane", "tweak", 9);
    ini.WriteString("Morvane", "MIDIIN1", "X");
    EXPECT_EQ(ReadFile(path_), c.after);
  }
}

TEST_F(IniFileTest, WrittenValuesReadBackAndNeverSpanLines) {
  TIniFile ini(path_.string());
  const std::pair<const char*, const char*> cases[] = {
      {"KESTRA 1", "KESTRA 1"},
      {" lead and trail ", " lead and trail "},
      {"\"quoted\"", "\"quoted\""},
      {"two\nlines", "two lines"},
      {"dos\r\nline", "dos line"},
      {"x\n[Evil]\nkey=1", "x [Evil] key=1"},
      {"", ""},
  };
  for (const auto& [written, read] : cases) {
    SCOPED_TRACE(written);
    ini.WriteString("Morvane", "MIDIOUT1", written);
    EXPECT_EQ(ini.ReadString("Morvane", "MIDIOUT1", "<default>"), read);
  }
  EXPECT_FALSE(ini.ValueExists("Evil", "key"));
  ini.WriteInteger("Morvane", "tweak", -5);
  EXPECT_EQ(ini.ReadInteger("Morvane", "tweak", 16), -5);
  ini.WriteBool("Morvane", "minimized", true);
  EXPECT_EQ(ini.ReadString("Morvane", "minimized", ""), "1");
  ini.WriteBool("Morvane", "minimized", false);
  EXPECT_EQ(ini.ReadString("Morvane", "minimized", ""), "0");
}

TEST_F(IniFileTest, ReplacesTheFileByRenameKeepingItsMode) {
  WriteFile(path_, "[Morvane]\ntweak=1\n");
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(::stat(path_.c_str(), &before), 0);
  TIniFile(path_.string()).WriteInteger("Morvane", "tweak", 2);
  struct stat after {};
  ASSERT_EQ(::stat(path_.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "written in place";
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST_F(IniFileTest, FollowsASymbolicLink) {
  const fs::path real = dir_.path() / "real.ini";
  WriteFile(real, "[Morvane]\ntweak=1\n");
  fs::create_symlink("real.ini", path_);
  TIniFile(path_.string()).WriteInteger("Morvane", "tweak", 2);
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(ReadFile(real), "[Morvane]\ntweak=2\n");
}

TEST_F(IniFileTest, CreatesMissingDirectories) {
  const fs::path nested = dir_.path() / "a" / "b" / "Morvane.ini";
  TIniFile(nested.string()).WriteInteger("Morvane", "tweak", 3);
  EXPECT_EQ(ReadFile(nested), "[Morvane]\ntweak=3\n");
}

TEST_F(IniFileTest, AFailedWriteRaisesWithThePath) {
  WriteFile(dir_.path() / "plain", "not a directory");
  const std::string name = (dir_.path() / "plain" / "Morvane.ini").string();
  TIniFile ini(name);
  try {
    ini.WriteInteger("Morvane", "tweak", 1);
    FAIL() << "no exception";
  } catch (const EIniFileException& e) {
    EXPECT_EQ(e.Message(), "Unable to write to " + name);
  }
}

// A disk that fills up in the middle of a save: the old file stays whole and no temporary file
// is left behind. The file size limit stands in for the full disk (it also binds root).
TEST_F(IniFileTest, AWriteCutShortLeavesTheOldFile) {
  const std::string old = "[Other]\nkeep=me\n[Morvane]\ntweak=1\n";
  WriteFile(path_, old);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{old.size() + 8, old.size() + 8};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      TIniFile(path_.string()).WriteString("Morvane", "MIDIIN1", std::string(4096, 'x'));
    } catch (const EIniFileException&) {
      ::_exit(0);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the cut-off write was not reported";
  EXPECT_EQ(ReadFile(path_), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

}  // namespace
