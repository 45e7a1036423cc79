// The program from start to end, run as a child process so that its exit code and its standard
// error are real: closing the window, File > Exit, the signals that ask it to end, a save that
// fails, a settings file that cannot be read or is no file, no input device, and the command line
// (help, version, wrong options, the autostart entry).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "app/AppEntry.h"
#include "app/MainWin.h"
#include "app/Version.h"
#include "app_temp_dir.h"
#include "platform/midiservice/virtual/VirtualMidi.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kInputs = {"KESTRA", "MIDIIN2 (KESTRA)"};
const std::vector<std::string> kOutputs = {"KES", "KES 2"};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ChildResult {
  int exitCode = -1;  // 128 + signal when it was killed
  std::string out;
  std::string err;
};

constexpr int kCloseSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Starts `body` in a child process with its standard output and error going to files in `dir`.
// A child that hangs is ended by an alarm after `seconds`, which the exit code shows. The signals
// that ask a program to end have their default handling in the child, as for a program started
// from a desktop or a terminal, whatever runs the tests.
pid_t StartChild(const fs::path& dir, const std::function<int()>& body, unsigned seconds = 120) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(::open((dir / "child.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
    ::dup2(::open((dir / "child.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
    for (const int signal : kCloseSignals) std::signal(signal, SIG_DFL);
    ::alarm(seconds);
    const int code = body();
    std::fflush(nullptr);
    ::_exit(code);
  }
  return child;
}

ChildResult WaitChild(const fs::path& dir, pid_t child) {
  ChildResult result;
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFile(dir / "child.out");
  result.err = ReadFile(dir / "child.err");
  return result;
}

// Runs `body` in a child process (see StartChild) and waits for it.
ChildResult RunChild(const fs::path& dir, const std::function<int()>& body,
                     unsigned seconds = 120) {
  return WaitChild(dir, StartChild(dir, body, seconds));
}

// The user that cannot read a file of mode 000: root reads any file whatever its mode.
uid_t UnprivilegedUser() {
  const passwd* nobody = ::getpwnam("nobody");
  return nobody ? nobody->pw_uid : 65534;
}

// In a child: goes on as the unprivileged user when running as root.
bool DropRootPrivileges() {
  if (::geteuid() != 0) return true;
  const uid_t user = UnprivilegedUser();
  if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) return false;
  // Changing the user makes /proc/self root's; the sanitizers read it.
  ::prctl(PR_SET_DUMPABLE, 1);
  return true;
}

// Whether the process has a handler of its own for each of the signals that ask it to end:
// then a signal sent to it is taken by the program, not by the default action.
bool CatchesCloseSignals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("SigCgt:")) continue;
    const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
    for (const int signal : kCloseSignals) {
      if ((caught & (1ull << (signal - 1))) == 0) return false;
    }
    return true;
  }
  return false;
}

mode_t KindOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The real executable over two virtual inputs and two virtual outputs.
int ExecProgram() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("MORVANE_MIDI", "virtual", 1);
  ::setenv("MORVANE_VIRTUAL_INPUTS", "KESTRA,MIDIIN2 (KESTRA)", 1);
  ::setenv("MORVANE_VIRTUAL_OUTPUTS", "KES,KES 2", 1);
  ::execl(MORVANE_EXECUTABLE, "morvane", static_cast<char*>(nullptr));
  return 127;
}

std::string OpenStates(const TForm1& form) {
  std::string states;
  for (const bool open : {form.MIDIInput1->IsOpen(), form.MidiOutput1->IsOpen(),
                          form.MidiInput2->IsOpen(), form.MidiOutput2->IsOpen()}) {
    states += open ? '1' : '0';
  }
  return states;
}

// The program over the virtual devices. Once the start-up has opened all devices, `act` runs
// on the window. Prints which devices are open when the event loop ends, and whether an input
// can still be fed after the program has torn down.
int RunProgram(const std::function<void(TForm1&)>& act) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const auto driver = std::make_shared<platform::VirtualMidiDriver>(kInputs, kOutputs);
  platform::SetMidiDriver(driver);
  char name[] = "morvane";
  char* argv[] = {name, nullptr};
  const int code = MorvaneMain(1, argv, [&](TForm1& form) {
    auto* poll = new QTimer(&form);
    QObject::connect(poll, &QTimer::timeout, [&form, poll, act] {
      if (!form.MidiOutput2->IsOpen()) return;
      poll->stop();
      act(form);
    });
    poll->start(10);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit,
                     [&form] { std::printf("open at quit: %s\n", OpenStates(form).c_str()); });
  });
  std::printf("input open after exit: %d\n", driver->InjectShort(kInputs[0], 0x90) ? 1 : 0);
  return code;
}

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1); }
  fs::path SettingsPath() const { return dir_.path() / "Morvane.ini"; }

  TempDir dir_;
};

TEST_F(LifecycleTest, ClosingTheWindowSavesClosesTheDevicesAndExitsWithZero) {
  const ChildResult result = RunChild(dir_.path(), [] {
    return RunProgram([](TForm1& form) {
      form.sl_tweak->SetValue(5);
      form.cb_minimized->setChecked(true);
      form.close();  // as the close button does
    });
  });
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("open at quit: 0000\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("input open after exit: 0\n"), std::string::npos) << result.out;
  EXPECT_EQ(ReadFile(SettingsPath()),
            "[Morvane]\ntweak=5\nMIDIIN1=KESTRA\nMIDIIN2=MIDIIN2 (KESTRA)\nMIDIOUT1=KES\n"
            "MIDIOUT2=KES 2\nminimized=1\n");
}

TEST_F(LifecycleTest, FileExitLeavesTheSettingsUntouchedAndExitsWithZero) {
  const std::string before = "[Morvane]\ntweak=9\n";
  std::ofstream(SettingsPath()) << before;
  const ChildResult result = RunChild(dir_.path(), [] {
    return RunProgram([](TForm1& form) {
      form.sl_tweak->SetValue(5);
      form.mnuExit->trigger();
    });
  });
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // Still open when the loop ends; the teardown closes them.
  EXPECT_NE(result.out.find("open at quit: 1111\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("input open after exit: 0\n"), std::string::npos) << result.out;
  EXPECT_EQ(ReadFile(SettingsPath()), before);
}

// Logging out sends SIGTERM, Ctrl+C SIGINT, a closed terminal SIGHUP: each ends the real program
// as the close button does, saving the settings, with exit code 0.
TEST_F(LifecycleTest, TermIntAndHupCloseTheWindowAsTheCloseButtonDoes) {
  for (const int signal : kCloseSignals) {
    SCOPED_TRACE(::strsignal(signal));
    std::ofstream(SettingsPath(), std::ios::trunc) << "[Other]\nkeep=1\n[Morvane]\ntweak=7\n";
    const pid_t child = StartChild(dir_.path(), ExecProgram);
    ASSERT_GT(child, 0);
    // Sent before the program has its handlers, the signal would end it as if it had none.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!CatchesCloseSignals(child) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(CatchesCloseSignals(child));
    ::kill(child, signal);
    const ChildResult result = WaitChild(dir_.path(), child);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err.find("Morvane:"), std::string::npos) << result.err;
    EXPECT_EQ(ReadFile(SettingsPath()),
              "[Other]\nkeep=1\n[Morvane]\ntweak=7\nMIDIIN1=KESTRA\nMIDIIN2=MIDIIN2 (KESTRA)\n"
              "MIDIOUT1=KES\nMIDIOUT2=KES 2\nminimized=0\n");
  }
}

// The same path as the close button inside: the settings saved, the devices closed before the
// event loop ends.
TEST_F(LifecycleTest, ASignalSavesAndClosesTheDevicesBeforeTheEnd) {
  const ChildResult result = RunChild(dir_.path(), [] {
    return RunProgram([](TForm1& form) {
      form.sl_tweak->SetValue(5);
      ::kill(::getpid(), SIGTERM);
    });
  });
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("open at quit: 0000\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("input open after exit: 0\n"), std::string::npos) << result.out;
  EXPECT_NE(ReadFile(SettingsPath()).find("tweak=5\n"), std::string::npos);
}

// The user's own settings file of mode 000, read by the user (the program runs as an unprivileged
// user when the test runs as root): the start reports it once and goes on, and the close writes
// nothing, reports nothing more and still closes the devices.
TEST_F(LifecycleTest, ASettingsFileThatCannotBeReadIsReportedOnceAndLeftAsItWas) {
  const std::string content =
      "[Morvane]\ntweak=7\nMIDIIN1=KESTRA\nMIDIOUT1=KES\nminimized=1\n[Recent]\nfile1=/home/u/"
      "a.mid\n"
      "file2=/home/u/b.mid\n[Window]\nleft=843\ntop=237\n";
  std::ofstream(SettingsPath(), std::ios::binary) << content;
  ASSERT_EQ(::chmod(SettingsPath().c_str(), 0), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir_.path().c_str(), UnprivilegedUser(), gid_t(-1)), 0);
    ASSERT_EQ(::chown(SettingsPath().c_str(), UnprivilegedUser(), gid_t(-1)), 0);
  }
  struct stat before {};
  ASSERT_EQ(::stat(SettingsPath().c_str(), &before), 0);
  const ChildResult result = RunChild(dir_.path(), [] {
    if (!DropRootPrivileges()) return 3;
    return RunProgram([](TForm1& form) {
      form.sl_tweak->SetValue(5);
      form.close();
    });
  });
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::string report =
      "Morvane: Unable to read " + SettingsPath().string() + ": Permission denied.\n";
  EXPECT_EQ(Occurrences(result.err, report), 1u) << result.err;
  EXPECT_EQ(Occurrences(result.err, "Morvane:"), 1u) << result.err;
  EXPECT_NE(result.out.find("open at quit: 0000\n"), std::string::npos) << result.out;
  struct stat after {};
  ASSERT_EQ(::stat(SettingsPath().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
  EXPECT_EQ(after.st_mode & 07777, 0u);
  ::chmod(SettingsPath().c_str(), 0600);
  EXPECT_EQ(ReadFile(SettingsPath()), content);
}

// A directory or a FIFO of the settings file's name: the start neither stops nor waits, and the
// close reports that it cannot write there and leaves it in place.
TEST_F(LifecycleTest, ASettingsNameThatIsNoFileStopsOnlyTheSave) {
  using Make = std::function<bool(const fs::path&)>;
  const std::pair<const char*, Make> cases[] = {
      {"directory", [](const fs::path& p) { return fs::create_directory(p); }},
      {"FIFO", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    fs::remove_all(SettingsPath());
    ASSERT_TRUE(make(SettingsPath()));
    const mode_t kind = KindOf(SettingsPath());
    const ChildResult result = RunChild(
        dir_.path(), [] { return RunProgram([](TForm1& form) { form.close(); }); }, 30);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::string report = "Morvane: Unable to write to " + SettingsPath().string() + ".\n";
    EXPECT_EQ(Occurrences(result.err, report), 1u) << result.err;
    EXPECT_EQ(Occurrences(result.err, "Morvane:"), 1u) << result.err;
    // The close stopped at the failed save; the teardown closed the devices.
    EXPECT_NE(result.out.find("open at quit: 1111\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("input open after exit: 0\n"), std::string::npos) << result.out;
    EXPECT_EQ(KindOf(SettingsPath()), kind) << "replaced";
  }
}

TEST_F(LifecycleTest, ASaveThatFailsIsReportedAndTheProgramStillEnds) {
  std::ofstream(dir_.path() / "plain") << "not a directory";
  const fs::path config = dir_.path() / "plain";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const ChildResult result =
      RunChild(dir_.path(), [] { return RunProgram([](TForm1& form) { form.close(); }); });
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::string message =
      "Morvane: Unable to write to " + (config / "Morvane.ini").string() + ".\n";
  EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
  // The close stopped at the failed save, so the devices were still open: the teardown closed
  // them.
  EXPECT_NE(result.out.find("open at quit: 1111\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("input open after exit: 0\n"), std::string::npos) << result.out;
}

// The real executable, as a user would start it on a system without any MIDI input device.
TEST_F(LifecycleTest, WithoutAnInputDeviceTheProgramReportsAndExitsWithOne) {
  const ChildResult result = RunChild(dir_.path(), [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("MORVANE_MIDI", "virtual", 1);
    ::setenv("MORVANE_VIRTUAL_INPUTS", "", 1);
    ::setenv("MORVANE_VIRTUAL_OUTPUTS", "KES", 1);
    ::execl(MORVANE_EXECUTABLE, "morvane", static_cast<char*>(nullptr));
    return 127;
  });
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_NE(result.err.find("Application Error: Exception EMidiInputError in module morvane: "
                            "Invalid device ID.\n"),
            std::string::npos)
      << result.err;
  EXPECT_FALSE(fs::exists(SettingsPath()));
}

// The real executable with `args`, where anything but the command line would fail: no display
// platform that Qt knows (it would stop at once), and no MIDI input device (the window would not
// be made, exit code 1).
int ExecCommandLine(const std::vector<std::string>& args) {
  ::setenv("QT_QPA_PLATFORM", "no-such-platform", 1);
  ::setenv("MORVANE_MIDI", "virtual", 1);
  ::setenv("MORVANE_VIRTUAL_INPUTS", "", 1);
  ::setenv("MORVANE_VIRTUAL_OUTPUTS", "KES", 1);
  std::vector<char*> argv = {const_cast<char*>("morvane")};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(MORVANE_EXECUTABLE, argv.data());
  return 127;
}

// desktop-file-validate on `file`: its exit code, and what it said in `said`.
int ValidateDesktopEntry(const fs::path& dir, const fs::path& file, std::string& said) {
  const ChildResult result = RunChild(dir, [&file] {
    ::execlp("desktop-file-validate", "desktop-file-validate", file.c_str(),
             static_cast<char*>(nullptr));
    return 127;  // not installed: scripts/deps.sh installs it
  });
  said = result.out + result.err;
  return result.exitCode;
}

class CommandLineTest : public LifecycleTest {
 protected:
  fs::path EntryPath() const { return dir_.path() / "autostart" / "morvane.desktop"; }
  ChildResult Run(const std::vector<std::string>& args) {
    return RunChild(
        dir_.path(), [&args] { return ExecCommandLine(args); }, 30);
  }
};

const std::string kUsageLine =
    "Usage: morvane [--autostart on|off] [--list-devices] [--help] [--version]\n";

// Answered on the right stream with the right exit code, and nothing else started: the settings
// file is left as it was (and the window, Qt and MIDI would have failed, see ExecCommandLine).
TEST_F(CommandLineTest, HelpVersionAndWrongArgumentsAreAnsweredWithoutTheWindow) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out;  // standard output starts with this, and is empty when this is
    std::string err;  // the same for standard error
  };
  const std::string version = std::string("Morvane ") + kProgramVersion + "\n";
  const std::string misuse = "Try 'morvane --help' for more.\n";
  const Case cases[] = {
      {{"--help"}, 0, kUsageLine, ""},
      {{"-h"}, 0, kUsageLine, ""},
      {{"--version"}, 0, version, ""},
      {{"--version", "--help"}, 0, kUsageLine, ""},
      {{"--list-devices", "--version"}, 0, version, ""},
      {{"--list-devices", "--bogus"}, 2, "", "morvane: unknown option '--bogus'\n"},
      {{"-style", "fusion", "--version"}, 0, version, ""},  // Qt's own option, left for Qt
      {{"--platform=xcb", "-reverse", "--version"}, 0, version, ""},
      {{"--bogus"}, 2, "", "morvane: unknown option '--bogus'\n" + kUsageLine + misuse},
      {{"--help", "--bogus"}, 2, "", "morvane: unknown option '--bogus'\n"},
      {{"-reverse=1"}, 2, "", "morvane: unknown option '-reverse=1'\n"},
      {{"song.mid"}, 2, "", "morvane: unexpected argument 'song.mid'\n" + kUsageLine},
      {{"--autostart"}, 2, "", "morvane: option '--autostart' needs on or off\n"},
      {{"--autostart", "yes"}, 2, "", "morvane: option '--autostart' needs on or off, not 'yes'\n"},
      {{"--autostart="}, 2, "", "morvane: option '--autostart' needs on or off, not ''\n"},
      {{"-style"}, 2, "", "morvane: option '-style' needs a value\n"},
  };
  const std::string settings = "[Morvane]\ntweak=9\n";
  std::ofstream(SettingsPath()) << settings;
  for (const Case& c : cases) {
    std::string args;
    for (const std::string& arg : c.args) args += arg + " ";
    SCOPED_TRACE(args);
    const ChildResult result = Run(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_TRUE(result.out.starts_with(c.out) && (result.out.empty() == c.out.empty()))
        << result.out;
    EXPECT_TRUE(result.err.starts_with(c.err) && (result.err.empty() == c.err.empty()))
        << result.err;
  }
  EXPECT_EQ(ReadFile(SettingsPath()), settings);
  EXPECT_FALSE(fs::exists(dir_.path() / "autostart"));
}

// The real executable with --list-devices over virtual devices named by `inputs` and `outputs`,
// or on the MIDI system `system` (then the virtual names do not matter); no display platform
// that Qt knows, so that the window or Qt would fail.
int ExecListDevices(const char* system, const char* inputs, const char* outputs) {
  ::setenv("QT_QPA_PLATFORM", "no-such-platform", 1);
  ::setenv("MORVANE_MIDI", system, 1);
  ::setenv("MORVANE_VIRTUAL_INPUTS", inputs, 1);
  ::setenv("MORVANE_VIRTUAL_OUTPUTS", outputs, 1);
  ::execl(MORVANE_EXECUTABLE, "morvane", "--list-devices", static_cast<char*>(nullptr));
  return 127;
}

// Each device on a line of its own with its client, inputs first, in the system's order; the
// settings file, whose stored system the environment overrides here, keeps its bytes and its time.
TEST_F(CommandLineTest, ListDevicesPrintsEachDeviceWithItsClientAndLeavesTheSettings) {
  const std::string settings = "\xEF\xBB\xBF[Morvane]\r\ntweak=9\r\n[MIDI]\r\nsystem=jack\r\n";
  std::ofstream(SettingsPath(), std::ios::binary) << settings;
  const auto written = fs::last_write_time(SettingsPath()) - std::chrono::hours(1);
  fs::last_write_time(SettingsPath(), written);
  const ChildResult result = RunChild(
      dir_.path(),
      [] { return ExecListDevices("virtual", "KESTRA:MIDI 1,MIDIIN2 (KESTRA)", "KES,Synth:in"); },
      30);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "MIDI system: Virtual\n"
            "input\tKESTRA:MIDI 1\tclient KESTRA\n"
            "input\tMIDIIN2 (KESTRA)\tclient MIDIIN2 (KESTRA)\n"
            "output\tKES\tclient KES\n"
            "output\tSynth:in\tclient Synth\n");
  EXPECT_EQ(ReadFile(SettingsPath()), settings);
  EXPECT_EQ(fs::last_write_time(SettingsPath()), written);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 3)
      << "the settings file and the child's two outputs, nothing else";
}

// The MIDI system that the environment names is not there: a clear reason, exit code 1, no
// list, and no settings file made.
TEST_F(CommandLineTest, ListDevicesWithoutAMidiSystemSaysWhyAndExitsWithOne) {
  const std::string server = "morvane-no-server-" + std::to_string(::getpid());
  const ChildResult result = RunChild(
      dir_.path(),
      [&server] {
        ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
        ::setenv("JACK_NO_START_SERVER", "1", 1);
        return ExecListDevices("jack", "KESTRA", "KES");
      },
      30);
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("morvane: the MIDI system JACK cannot be used: no JACK server is "
                            "running\n"),
            std::string::npos)
      << result.err;
  EXPECT_FALSE(fs::exists(SettingsPath()));
}

// On writes a valid entry that starts this very executable, replacing one that is there; off
// removes it, and finds nothing to remove the second time. Neither touches the settings file.
TEST_F(CommandLineTest, AutostartOnWritesAValidEntryAndOffRemovesIt) {
  const std::string exec = "Exec=" + fs::canonical(MORVANE_EXECUTABLE).string() + "\n";
  std::string said;
  fs::create_directories(EntryPath().parent_path());
  std::ofstream(EntryPath()) << "[Desktop Entry]\nType=Application\nName=Old\nExec=/old/morvane\n";
  const std::vector<std::string> forms[] = {{"--autostart=on"}, {"--autostart", "on"}};
  for (const auto& on : forms) {
    SCOPED_TRACE(on.size());
    const ChildResult result = Run(on);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find(EntryPath().string()), std::string::npos) << result.out;
    const std::string entry = ReadFile(EntryPath());
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n")) << entry;
    EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\n" + exec), std::string::npos) << entry;
    EXPECT_EQ(entry.find("/old/"), std::string::npos) << entry;
    EXPECT_EQ(ValidateDesktopEntry(dir_.path(), EntryPath(), said), 0) << said;
  }
  ChildResult result = Run({"--autostart", "off"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find("removed"), std::string::npos) << result.out;
  EXPECT_FALSE(fs::exists(EntryPath()));
  EXPECT_TRUE(fs::is_directory(EntryPath().parent_path()));

  result = Run({"--autostart=off"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("there is no " + EntryPath().string()), std::string::npos)
      << result.out;
  EXPECT_FALSE(fs::exists(SettingsPath()));
}

// An entry that cannot be written or removed: a clear message on standard error, exit code 1,
// and what stood there is left as it was.
TEST_F(CommandLineTest, AutostartThatCannotBeChangedSaysWhyAndExitsWithOne) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& config)> prepare;  // in the configuration folder
    const char* config;                                   // XDG_CONFIG_HOME, under the test's
    const char* state;
    bool unprivileged;  // run as a user whom permissions stop (root is stopped by none)
    const char* error;  // after "morvane: cannot <write|remove> <file>: "
  };
  const Case cases[] = {
      {"a file where the configuration folder would be",
       [](const fs::path& c) { std::ofstream(c) << "x"; }, "plain", "on", false, "Not a directory"},
      {"a folder where the entry would be",
       [](const fs::path& c) { fs::create_directories(c / "autostart/morvane.desktop/x"); },
       "config", "on", false, "Is a directory"},
      {"a folder where the entry would be, removed",
       [](const fs::path& c) { fs::create_directories(c / "autostart/morvane.desktop/x"); },
       "config", "off", false, "Is a directory"},
      {"a read-only autostart folder",
       [](const fs::path& c) {
         fs::create_directories(c / "autostart");
         fs::permissions(c / "autostart", fs::perms(0555));
       },
       "config", "on", true, "Permission denied"},
      {"a read-only autostart folder, removed",
       [](const fs::path& c) {
         fs::create_directories(c / "autostart");
         std::ofstream(c / "autostart/morvane.desktop") << "[Desktop Entry]\n";
         fs::permissions(c / "autostart", fs::perms(0555));
       },
       "config", "off", true, "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path config = dir_.path() / c.config;
    c.prepare(config);
    if (c.unprivileged && ::geteuid() == 0) {
      ASSERT_EQ(::chown(dir_.path().c_str(), UnprivilegedUser(), gid_t(-1)), 0);
    }
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const fs::path entry = config / "autostart" / "morvane.desktop";
    const mode_t kindBefore = KindOf(entry);
    const std::string contentBefore = kindBefore == S_IFREG ? ReadFile(entry) : "";
    const std::string state = c.state;
    const bool unprivileged = c.unprivileged;
    const ChildResult result = RunChild(dir_.path(), [&state, unprivileged] {
      if (unprivileged && !DropRootPrivileges()) return 3;
      return ExecCommandLine({"--autostart", state});
    });
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, std::string("morvane: cannot ") + (state == "on" ? "write " : "remove ") +
                              entry.string() + ": " + c.error + "\n");
    EXPECT_EQ(KindOf(entry), kindBefore);
    if (kindBefore == S_IFREG) {
      EXPECT_EQ(ReadFile(entry), contentBefore);
    }
    // Nothing half-written left beside it.
    if (fs::is_directory(entry.parent_path())) {
      std::size_t files = 0;
      for ([[maybe_unused]] const auto& f : fs::directory_iterator(entry.parent_path())) ++files;
      EXPECT_EQ(files, kindBefore == 0 ? 0u : 1u);
    }
    std::error_code ec;
    if (fs::exists(config / "autostart", ec)) {
      fs::permissions(config / "autostart", fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(config, ec);
  }
}

}  // namespace
