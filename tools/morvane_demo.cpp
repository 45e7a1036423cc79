// morvane_demo: Morvane at work on a machine without a display or a MIDI system. On a running
// JACK server (JACK_DEFAULT_SERVER), the demo keyboard "KESTRA" plays a short phrase, Morvane
// (offscreen, through the JACK driver) routes it with its velocity correction, and the demo
// receiver "KES" takes what comes out. Each message is printed as played and as received, side
// by side; a screenshot of the window after the phrase is saved, and the window is closed as
// its close button does.
//
//   morvane_demo <screenshot.png> <settings-dir>
//
// The settings file in <settings-dir> names the keyboard's and the receiver's ports, so a
// user's own settings are never touched. Exit code 0 when every message arrived as it should.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/AppEntry.h"
#include "app/MainWin.h"
#include "platform/IniFile.h"
#include "platform/midiservice/MidiService.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTweak = 16;

// A child program whose standard input and output are pipes to this one.
class ChildProcess {
 public:
  static std::unique_ptr<ChildProcess> Start(const std::string& path, const std::string& argument) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    for (const int fd : {in[0], in[1], out[0], out[1]}) {
      posix_spawn_file_actions_addclose(&actions, fd);
    }
    std::vector<char*> argv = {const_cast<char*>(path.c_str()), const_cast<char*>(argument.c_str()),
                               nullptr};
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (failed != 0) {
      ::close(in[1]);
      ::close(out[0]);
      return nullptr;
    }
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, in[1], out[0]));
  }

  // Asks the child to end and waits for it; a child that does not end is killed.
  ~ChildProcess() {
    Send("quit");
    ::close(input_);
    for (int i = 0; i < 500; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        ::close(output_);
        return;
      }
      ::usleep(10'000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(output_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int OutputFd() const { return output_; }

  void Send(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t written = ::write(input_, text.data(), text.size());
  }

  // The next complete line the child printed, if one is there.
  std::optional<std::string> NextLine() {
    char chunk[4096];
    for (ssize_t n; (n = ::read(output_, chunk, sizeof chunk)) > 0;) {
      pending_.append(chunk, static_cast<std::size_t>(n));
    }
    const auto end = pending_.find('\n');
    if (end == std::string::npos) return std::nullopt;
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return line;
  }

  // Waits up to `timeout` for a line beginning with `prefix`.
  std::optional<std::string> WaitForLine(const std::string& prefix,
                                         std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      while (const auto line = NextLine()) {
        if (line->starts_with(prefix)) return line;
      }
      pollfd fd{output_, POLLIN, 0};
      ::poll(&fd, 1, 20);
    }
    return std::nullopt;
  }

 private:
  ChildProcess(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}

  pid_t pid_;
  int input_;
  int output_;
  std::string pending_;
};

struct Message {
  int port = 0;
  std::vector<std::uint8_t> bytes;
};

// "played 1 90 3C 64" or "received 2 F0 7E F7".
std::optional<Message> ParseMessage(const std::string& line, const std::string& word) {
  if (!line.starts_with(word + " ")) return std::nullopt;
  std::istringstream in(line.substr(word.size()));
  Message message;
  in >> message.port;
  for (unsigned byte; in >> std::hex >> byte;)
    message.bytes.push_back(static_cast<std::uint8_t>(byte));
  if (message.bytes.empty()) return std::nullopt;
  return message;
}

std::string NoteName(int note) {
  static const char* const kNames[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                       "F#", "G",  "G#", "A",  "A#", "B"};
  return kNames[note % 12] + std::to_string(note / 12 - 1);
}

bool IsBlackKey(int note) {
  const int step = note % 12;
  return note >= 21 && note <= 108 &&
         (step == 1 || step == 3 || step == 6 || step == 8 || step == 10);
}

std::string Describe(const Message& message) {
  const auto& b = message.bytes;
  char text[96];
  if (b[0] == 0xF0) {
    std::string hex;
    for (const std::uint8_t byte : b) {
      std::snprintf(text, sizeof text, " %02X", byte);
      hex += text;
    }
    return "port " + std::to_string(message.port) + "  SysEx" + hex;
  }
  if ((b[0] & 0xF0) == 0x90 && b.size() == 3) {
    std::snprintf(text, sizeof text, "port %d  Note On  ch%d %-4s vel %3d", message.port,
                  (b[0] & 0x0F) + 1, NoteName(b[1]).c_str(), b[2]);
    return text;
  }
  std::string hex;
  for (const std::uint8_t byte : b) {
    std::snprintf(text, sizeof text, " %02X", byte);
    hex += text;
  }
  return "port " + std::to_string(message.port) + " " + hex;
}

// What the keyboard played and what the receiver got, printed side by side as they arrive.
// The receiver's port n is fed by the keyboard's port n through Morvane.
class SideBySide {
 public:
  void Played(const Message& message) {
    if (message.bytes[0] == 0xF8) {
      ++clocksPlayed_;
      return;
    }
    waiting_[message.port - 1].push_back(message);
  }

  void Received(const Message& message) {
    if (message.bytes[0] == 0xF8 || message.bytes[0] == 0xFE) {
      ++clocksReceived_;
      return;
    }
    std::deque<Message>& waiting = waiting_[message.port - 1];
    if (waiting.empty()) {
      std::printf("%-40s %s   unexpected\n", "", Describe(message).c_str());
      ++problems_;
      return;
    }
    const Message played = waiting.front();
    waiting.pop_front();
    const Message expected = Expected(played);
    std::string remark;
    if (message.bytes != expected.bytes) {
      remark = "   WRONG, expected " + Describe(expected);
      ++problems_;
    } else if (message.bytes != played.bytes) {
      remark = "   black key, softened";
    }
    // Note Offs pass unchanged; they are counted, not printed.
    if ((played.bytes[0] & 0xF0) == 0x80 && remark.empty()) {
      ++noteOffs_;
      return;
    }
    std::printf("%-40s %s%s\n", Describe(played).c_str(), Describe(message).c_str(),
                remark.c_str());
    std::fflush(stdout);
  }

  bool AllArrived() const { return waiting_[0].empty() && waiting_[1].empty(); }
  int Problems() const {
    return problems_ + static_cast<int>(waiting_[0].size() + waiting_[1].size());
  }
  int ClocksPlayed() const { return clocksPlayed_; }
  int ClocksReceived() const { return clocksReceived_; }
  int NoteOffs() const { return noteOffs_; }

 private:
  // Morvane's rule: a Note On on channel 1 for a black key with a velocity from 17 to 111 loses
  // the tweak, never going below 1.
  static Message Expected(const Message& played) {
    Message expected = played;
    auto& b = expected.bytes;
    if (b.size() == 3 && b[0] == 0x90 && IsBlackKey(b[1]) && b[2] >= 17 && b[2] <= 111) {
      b[2] = static_cast<std::uint8_t>(std::max(b[2] - kTweak, 1));
    }
    return expected;
  }

  std::deque<Message> waiting_[2];
  int clocksPlayed_ = 0;
  int clocksReceived_ = 0;
  int noteOffs_ = 0;
  int problems_ = 0;
};

// The device names Morvane lists for the ports of JACK client `client`.
std::vector<std::string> DeviceNames(bool inputs, const std::string& client) {
  std::vector<std::string> names;
  const UINT count = inputs ? midiInGetNumDevs() : midiOutGetNumDevs();
  for (UINT i = 0; i < count; ++i) {
    std::string name;
    if (inputs) {
      MIDIINCAPSA caps{};
      if (midiInGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR) name = caps.szPname;
    } else {
      MIDIOUTCAPSA caps{};
      if (midiOutGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR) name = caps.szPname;
    }
    if (name.starts_with(client + ":")) names.push_back(name);
  }
  return names;
}

fs::path OwnDirectory() {
  return fs::read_symlink("/proc/self/exe").parent_path();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <screenshot.png> <settings-dir>\n", argv[0]);
    return 2;
  }
  const fs::path screenshot = fs::absolute(argv[1]);
  const fs::path settingsDir = fs::absolute(argv[2]);
  std::signal(SIGPIPE, SIG_IGN);
  ::setenv("MORVANE_MIDI", "jack", 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("XDG_CONFIG_HOME", settingsDir.c_str(), 1);

  const fs::path tools = OwnDirectory();
  std::unique_ptr<ChildProcess> keyboard =
      ChildProcess::Start((tools / "demo_keyboard").string(), "KESTRA");
  std::unique_ptr<ChildProcess> receiver =
      ChildProcess::Start((tools / "demo_receiver").string(), "KES");
  if (!keyboard || !receiver || !keyboard->WaitForLine("ready", std::chrono::seconds(10)) ||
      !receiver->WaitForLine("ready", std::chrono::seconds(10))) {
    std::fprintf(stderr, "morvane_demo: the demo keyboard or receiver did not start on JACK\n");
    return 1;
  }

  // The settings file names the ports as Morvane lists them.
  const std::vector<std::string> ins = DeviceNames(true, "KESTRA");
  const std::vector<std::string> outs = DeviceNames(false, "KES");
  if (ins.size() != 2 || outs.size() != 2) {
    std::fprintf(stderr, "morvane_demo: Morvane does not see the demo's ports on JACK\n");
    return 1;
  }
  fs::create_directories(settingsDir);
  fs::remove(settingsDir / "Morvane.ini");
  platform::TIniFile settings((settingsDir / "Morvane.ini").string());
  settings.WriteInteger("Morvane", "tweak", kTweak);
  settings.WriteString("Morvane", "MIDIIN1", ins[0]);
  settings.WriteString("Morvane", "MIDIIN2", ins[1]);
  settings.WriteString("Morvane", "MIDIOUT1", outs[0]);
  settings.WriteString("Morvane", "MIDIOUT2", outs[1]);
  settings.WriteBool("Morvane", "minimized", false);
  std::printf("Morvane routes %s -> %s and %s -> %s, tweak %d (settings: %s)\n\n", ins[0].c_str(),
              outs[0].c_str(), ins[1].c_str(), outs[1].c_str(), kTweak,
              settings.FileName().c_str());
  std::printf("%-40s %s\n%-40s %s\n", "played by the keyboard (KESTRA)",
              "received by the music software (KES)", "-------------------------------",
              "------------------------------------");

  SideBySide report;
  bool complete = false;
  const auto start = Clock::now();
  std::optional<Clock::time_point> allOpen, keyboardDone;
  bool playing = false;
  char* programArgv[] = {argv[0], nullptr};
  const int code = MorvaneMain(1, programArgv, [&](TForm1& form) {
    auto* poll = new QTimer(&form);
    const auto drain = [&] {
      while (const auto line = keyboard->NextLine()) {
        if (*line == "done") keyboardDone = Clock::now();
        if (const auto message = ParseMessage(*line, "played")) report.Played(*message);
      }
      while (const auto line = receiver->NextLine()) {
        if (const auto message = ParseMessage(*line, "received")) report.Received(*message);
      }
    };
    for (ChildProcess* child : {keyboard.get(), receiver.get()}) {
      auto* notifier = new QSocketNotifier(child->OutputFd(), QSocketNotifier::Read, &form);
      QObject::connect(notifier, &QSocketNotifier::activated, drain);
    }
    QObject::connect(poll, &QTimer::timeout, [&, poll, drain] {
      drain();
      const bool open = form.MIDIInput1->IsOpen() && form.MidiInput2->IsOpen() &&
                        form.MidiOutput1->IsOpen() && form.MidiOutput2->IsOpen();
      const auto now = Clock::now();
      if (open && !allOpen) allOpen = now;
      // A moment for JACK to make the connections, then the phrase.
      if (!playing && allOpen && now - *allOpen > std::chrono::milliseconds(300)) {
        keyboard->Send("play");
        playing = true;
      }
      const bool settled =
          keyboardDone && (report.AllArrived() || now - *keyboardDone > std::chrono::seconds(5));
      if (settled || now - start > std::chrono::seconds(60)) {
        poll->stop();
        complete = keyboardDone.has_value() && report.AllArrived();
        fs::create_directories(screenshot.parent_path());
        form.grab().save(QString::fromStdString(screenshot.string()));
        form.close();
      }
    });
    poll->start(20);
  });
  keyboard.reset();
  receiver.reset();

  std::printf(
      "\n%d Note Offs passed unchanged; %d timing clocks played, %d received "
      "(Morvane drops clock and active sensing).\n",
      report.NoteOffs(), report.ClocksPlayed(), report.ClocksReceived());
  std::printf("Screenshot of the window: %s\n", screenshot.c_str());
  const bool ok = code == 0 && complete && report.Problems() == 0 && report.ClocksReceived() == 0;
  std::printf(ok ? "Demo finished: every message arrived as it should.\n"
                 : "Demo finished with problems (see above).\n");
  return ok ? 0 : 1;
}
