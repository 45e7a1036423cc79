// The settings file: profile-file reading rules, writes that touch only their key, writes that
// replace the file whole or not at all, and names that are no file or cannot be read.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "app_temp_dir.h"
#include "platform/IniFile.h"

namespace fs = std::filesystem;
using platform::EIniFileException;
using platform::ParseProfileInteger;
using platform::ProfileValue;
using platform::ProfileWithValue;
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

bool SameNameForTest(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// The user that reads files without root's privilege: root reads a file whatever its mode.
uid_t UnprivilegedUser() {
  const passwd* nobody = ::getpwnam("nobody");
  return nobody ? nobody->pw_uid : 65534;
}

// Runs `body` in a child process that is ended by an alarm after 10 s (a read that waits for
// ever fails the test instead of hanging it), as the unprivileged user when `unprivileged` and
// this test runs as root. The test fails when the child fails an expectation or does not end.
void ExpectInChild(bool unprivileged, const std::function<void()>& body) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(10);
    if (unprivileged && ::geteuid() == 0) {
      const uid_t user = UnprivilegedUser();
      if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(3);
    }
    // Nothing may leave the child but by _exit: an exception would reach the test runner, which
    // would go on running the other tests in the child.
    try {
      body();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "exception: " << e.what();
    } catch (...) {
      ADD_FAILURE() << "unknown exception";
    }
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child failed (see its output above)";
}

mode_t KindOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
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
      // A byte-order mark in front of the first line, as editors save UTF-8.
      {"\xEF\xBB\xBF[Morvane]\nMIDIIN1=marked\n", "Morvane", "MIDIIN1", "marked"},
      {"\xEF\xBB\xBF[Morvane]\r\nMIDIIN1=marked\r\n", "Morvane", "MIDIIN1", "marked"},
      {"\xEF\xBB\xBF", "Morvane", "MIDIIN1", nullptr},
      {"[Morvane]\n\xEF\xBB\xBFMIDIIN1=mark inside\n", "Morvane", "MIDIIN1", nullptr},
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
      // The byte-order mark stays, and the section behind it is found.
      {"\xEF\xBB\xBF[Morvane]\ntweak=1\n", "\xEF\xBB\xBF[Morvane]\ntweak=9\nMIDIIN1=X\n"},
      {"\xEF\xBB\xBF[Other]\r\na=1\r\n",
       "\xEF\xBB\xBF[Other]\r\na=1\r\n[Morvane]\r\ntweak=9\r\nMIDIIN1=X\r\n"},
      {"\xEF\xBB\xBF", "\xEF\xBB\xBF[Morvane]\ntweak=9\nMIDIIN1=X\n"},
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

TEST_F(IniFileTest, NamesNeverSpanLines) {
  TIniFile ini(path_.string());
  ini.WriteString("Morvane", "a\n[Other]\nb", "1");
  ini.WriteString("x\r\n[Other]", "c", "2");
  EXPECT_EQ(ReadFile(path_), "[Morvane]\na [Other] b=1\n[x [Other]]\nc=2\n");
  EXPECT_FALSE(ini.ValueExists("Other", "b"));
  EXPECT_EQ(ini.ReadString("Morvane", "a [Other] b", ""), "1");
}

// NULs, lone CRs, a line of a megabyte without an ending: reading finds what is there, and a
// write leaves it alone and reads back.
TEST_F(IniFileTest, AnyBytesReadAndSurviveAWrite) {
  const std::string huge(1 << 20, 'h');
  const std::string nul("a\0b", 3);
  struct Case {
    std::string before;
    std::string other;  // what [Other] k reads as, before and after the write
    std::string after;  // after writing tweak=9
  };
  const Case cases[] = {
      {"[Other]\nk=" + nul + "\n[Morvane]\ntweak=1\n", nul,
       "[Other]\nk=" + nul + "\n[Morvane]\ntweak=9\n"},
      {"[Other]\nk=" + huge, huge, "[Other]\nk=" + huge + "\n[Morvane]\ntweak=9\n"},
      {"[Other]\rk=lone\r\n", "<default>", "[Other]\rk=lone\r\n[Morvane]\r\ntweak=9\r\n"},
      // The CR at the end becomes part of a CR LF when a line follows: it reads the same anyway.
      {"[Other]\nk=cr\r", "cr", "[Other]\nk=cr\r\n[Morvane]\ntweak=9\n"},
      {std::string("\0\n[Morvane]\0\ntweak=1", 20), "<default>",
       std::string("\0\n[Morvane]\0\ntweak=9", 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.before.substr(0, 40)));
    WriteFile(path_, c.before);
    TIniFile ini(path_.string());
    EXPECT_EQ(ini.ReadString("Other", "k", "<default>"), c.other);
    ini.WriteInteger("Morvane", "tweak", 9);
    EXPECT_EQ(ReadFile(path_), c.after);
    EXPECT_EQ(ini.ReadInteger("Morvane", "tweak", 16), 9);
    EXPECT_EQ(ini.ReadString("Other", "k", "<default>"), c.other);
  }
}

// Random texts made of the format's own characters: after a write, the key reads back what was
// written, every other key reads as before, and no line break of the old text is lost.
TEST(ProfileText, AWriteChangesOnlyItsKey) {
  static constexpr char kAlphabet[] = "[]=;\n\r \t\"'\0abkMorvanetw\xEF\xBB\xBF";
  const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
  std::mt19937 random(20261213);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<std::size_t> length(0, 120);
  const char* sections[] = {"Morvane", "a", "b", ""};
  const char* keys[] = {"tweak", "a", "b", "k", ""};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (std::size_t n = length(random); n > 0; --n) text += alphabet[pick(random)];
    SCOPED_TRACE(::testing::PrintToString(text));
    const std::string written = ProfileWithValue(text, "Morvane", "tweak", "9");
    ASSERT_EQ(ProfileValue(written, "Morvane", "tweak"), "9");
    for (const char* section : sections) {
      for (const char* key : keys) {
        if (SameNameForTest(section, "Morvane") && SameNameForTest(key, "tweak")) continue;
        ASSERT_EQ(ProfileValue(written, section, key), ProfileValue(text, section, key))
            << section << "/" << key;
      }
    }
    ASSERT_GE(std::count(written.begin(), written.end(), '\n'),
              std::count(text.begin(), text.end(), '\n'));
  }
}

// A name that is no regular file reads as a missing file, at once and without a report, and a
// write reports it and leaves it in place: renaming over a FIFO would replace it.
TEST_F(IniFileTest, ANameThatIsNoFileReadsAsMissingAndIsNeverWrittenOver) {
  using Make = std::function<void(const fs::path&)>;
  const std::pair<const char*, Make> cases[] = {
      {"directory", [](const fs::path& p) { fs::create_directory(p); }},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"socket",
       [](const fs::path& p) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, p.c_str(), sizeof address.sun_path - 1);
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       }},
      {"link to a FIFO",
       [](const fs::path& p) {
         ASSERT_EQ(::mkfifo((p.parent_path() / "fifo").c_str(), 0600), 0);
         fs::create_symlink("fifo", p);
       }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    TempDir dir;
    const fs::path path = dir.path() / "Morvane.ini";
    make(path);
    const mode_t kind = KindOf(path);
    ExpectInChild(false, [&] {
      TIniFile ini(path.string());
      EXPECT_EQ(ini.ReadError(), std::nullopt);
      EXPECT_FALSE(ini.ValueExists("Morvane", "tweak"));
      EXPECT_EQ(ini.ReadInteger("Morvane", "tweak", 16), 16);
      try {
        ini.WriteInteger("Morvane", "tweak", 1);
        ADD_FAILURE() << "no exception";
      } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message(), "Unable to write to " + path.string());
      }
    });
    EXPECT_EQ(KindOf(path), kind) << "replaced";
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      EXPECT_NE(entry.path().filename().string().front(), '.') << "left " << entry.path();
    }
  }
}

// A settings file that exists but cannot be read: the reads give the defaults, ReadError says
// why, and a write reports the same and leaves the file as it was, since the sections it could
// not read would otherwise be lost. Two real failures: a file of mode 000 opened by its owner
// (as an unprivileged user when the test runs as root), and a loop of symbolic links.
TEST_F(IniFileTest, AFileThatCannotBeReadIsReportedAndNeverWrittenOver) {
  const std::string content = "[Other]\nkeep=1\n[Morvane]\ntweak=3\n";
  struct Case {
    const char* name;
    std::function<void()> make;
    bool unprivileged;
    const char* reason;
  };
  const Case cases[] = {
      {"mode 000",
       [&] {
         WriteFile(path_, content);
         ASSERT_EQ(::chmod(path_.c_str(), 0), 0);
         if (::geteuid() == 0) {
           // Owned by the user that reads it, in a directory it may write: the user's own file.
           ASSERT_EQ(::chown(dir_.path().c_str(), UnprivilegedUser(), gid_t(-1)), 0);
           ASSERT_EQ(::chown(path_.c_str(), UnprivilegedUser(), gid_t(-1)), 0);
         }
       },
       true, "Permission denied"},
      {"loop of symbolic links",
       [&] {
         fs::create_symlink("loop.ini", path_);
         fs::create_symlink("Morvane.ini", dir_.path() / "loop.ini");
       },
       false, "Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.path());
    fs::create_directory(dir_.path());
    c.make();
    const mode_t kind = KindOf(path_);
    const std::string expected = "Unable to read " + path_.string() + ": " + c.reason;
    ExpectInChild(c.unprivileged, [&] {
      TIniFile ini(path_.string());
      EXPECT_EQ(ini.ReadError(), expected);
      EXPECT_FALSE(ini.ValueExists("Other", "keep"));
      EXPECT_EQ(ini.ReadInteger("Morvane", "tweak", 16), 16);
      try {
        ini.WriteInteger("Morvane", "tweak", 1);
        ADD_FAILURE() << "no exception";
      } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message(), expected);
      }
    });
    EXPECT_EQ(KindOf(path_), kind) << "replaced";
    if (kind == S_IFREG) {
      EXPECT_EQ(ReadFile(path_), content);
    } else {
      EXPECT_EQ(fs::read_symlink(path_), "loop.ini");
      EXPECT_EQ(fs::read_symlink(dir_.path() / "loop.ini"), "Morvane.ini");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()),
              kind == S_IFREG ? 1 : 2);
  }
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
