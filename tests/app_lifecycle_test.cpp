// The program from start to end, run as a child process so that its exit code and its standard
// error are real: closing the window, File > Exit, a save that fails, and no input device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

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

// Runs `body` in a child process with its standard output and error going to files, and waits
// for it. A child that hangs is ended by an alarm, which the exit code shows.
ChildResult RunChild(const fs::path& dir, const std::function<int()>& body) {
  const fs::path out = dir / "child.out";
  const fs::path err = dir / "child.err";
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
    ::alarm(120);
    const int code = body();
    std::fflush(nullptr);
    ::_exit(code);
  }
  ChildResult result;
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  return result;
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
