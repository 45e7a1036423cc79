// The program from start to end, run as a child process so that its exit code and its standard
// error are real: closing the window, File > Exit, the signals that ask it to end, a save that
// fails, a settings file that cannot be read or is no file, and no input device.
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

#include "app/AppEntry.h"
#include "app/MainWin.h"
#include "platform/virtual/VirtualMidi.h"
#include "tests/app_temp_dir.h"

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

}  // namespace
