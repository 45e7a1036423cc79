// The program itself on the ALSA sequencer: the real morvane executable, offscreen, started
// without a settings file next to a two-port ALSA KESTRA keyboard and a two-port "KES" client
// (both tools/alsa_kestra_peer). Its start-up finds both, and what the keyboard plays comes out
// at the receiver as the program routes it. Skipped, with the reason, without a sequencer
// (scripts/alsa-vm.sh runs it in a virtual machine that has one).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app_temp_dir.h"
#include "platform/midiservice/driver/Drivers.h"
#include "realmidi_alsa_ports.h"
#include "realmidi_helpers.h"
#include "realmidi_peer.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using realmidi::Bytes;
using realmidi::FindPort;
using realmidi::SendCommand;

// The program as a child process with its own environment; ended when the object goes.
class Program {
 public:
  explicit Program(const std::string& configDir) {
    std::vector<std::string> settings = {"MORVANE_MIDI=alsa", "QT_QPA_PLATFORM=offscreen",
                                         "XDG_CONFIG_HOME=" + configDir};
    std::vector<char*> env;
    for (char** entry = environ; *entry != nullptr; ++entry) env.push_back(*entry);
    for (std::string& setting : settings) env.push_back(setting.data());
    env.push_back(nullptr);
    std::string path = MORVANE_EXECUTABLE;
    char* argv[] = {path.data(), nullptr};
    if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, env.data()) != 0) pid_ = -1;
  }
  ~Program() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

bool Exists(const snd_seq_addr_t& addr) {
  return addr.client != static_cast<unsigned char>(-1);
}

// What the program sends on for one message played on input 1 or 2 with the tweak at 16:
// black keys' Note Ons on channel 1 with a velocity of 17 to 111 are softened by 16.
struct RouteCase {
  Bytes played;
  Bytes expected;  // empty: dropped
};

const RouteCase kCases[] = {
    {{0x90, 61, 100}, {0x90, 61, 84}},    // black key: softened
    {{0x90, 22, 17}, {0x90, 22, 1}},      // lowest black key, lowest velocity softened
    {{0x90, 106, 111}, {0x90, 106, 95}},  // highest black key, highest velocity softened
    {{0x90, 61, 16}, {0x90, 61, 16}},     // below the window
    {{0x90, 61, 112}, {0x90, 61, 112}},   // above the window
    {{0x90, 60, 100}, {0x90, 60, 100}},   // white key
    {{0x91, 61, 100}, {0x91, 61, 100}},   // channel 2
    {{0x80, 61, 64}, {0x80, 61, 64}},     // Note Off
    {{0xF8}, {}},                         // timing clock: dropped
    {{0xFE}, {}},                         // active sensing: dropped
    {{0xB0, 7, 100}, {0xB0, 7, 100}},
    {{0xE0, 0, 64}, {0xE0, 0, 64}},
};

// How the peers name their ports, and so how the sequencer lists them to the program.
struct PortStyle {
  const char* name;   // for the test's name
  const char* style;  // the peer's style argument
  // The program's own port for each of the peer's two ports, after the device it connects to.
  std::string (*ours)(const std::string& client, int port, bool weRead);
};

const PortStyle kStyles[] = {
    // A program's ports ("out 1", "in 1"), listed as "client:port".
    {"ProgramPorts", "",
     [](const std::string& client, int port, bool weRead) {
       return std::string(weRead ? "in " : "out ") + client + (weRead ? ":out " : ":in ") +
              std::to_string(port);
     }},
    // A USB interface's ports ("KESTRA-1 MIDI 1"), listed by the port name alone: the program
    // must still see both as ports of one client.
    {"UsbPorts", "usb",
     [](const std::string& client, int port, bool weRead) {
       return std::string(weRead ? "in " : "out ") + client + " MIDI " + std::to_string(port);
     }},
};

// Names the style in test listings.
void PrintTo(const PortStyle& style, std::ostream* out) {
  *out << style.name;
}

class MorvaneOnAlsa : public ::testing::TestWithParam<PortStyle> {};

TEST_P(MorvaneOnAlsa, AFirstStartFindsTheKeyboardAndTheLoopbackAndRoutesBothPairs) {
  if (!platform::AlsaAvailable()) {
    GTEST_SKIP() << "the ALSA sequencer cannot be opened on this machine; scripts/alsa-vm.sh "
                    "runs this test in a virtual machine that has one";
  }
  const PortStyle& style = GetParam();
  const std::string keyboardName = "KESTRA-" + std::to_string(getpid());
  realmidi::PeerProcess keyboard(keyboardName, style.style);
  realmidi::PeerProcess loopback("KES", style.style);
  std::string name;
  ASSERT_TRUE(keyboard.WaitReady(name, 20s));
  ASSERT_TRUE(loopback.WaitReady(name, 20s));

  TempDir config;
  Program program(config.path().string());
  // Started, the program has one client per open device, its port named after the device:
  // input 1 on the keyboard's port 1, input 2 on its port 2, and the same for the loopback.
  const std::string ours[] = {style.ours(keyboardName, 1, true), style.ours(keyboardName, 2, true),
                              style.ours("KES", 1, false), style.ours("KES", 2, false)};
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  auto allOpen = [&] {
    for (const std::string& port : ours) {
      if (!Exists(FindPort("Morvane", port))) return false;
    }
    return true;
  };
  // Checked once a look: a first start closes and opens the devices again (below), so a second
  // look could fall between the two.
  bool opened = false;
  while (!(opened = allOpen()) && program.Running() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(opened) << "the program did not open the keyboard's and the loopback's ports"
                      << (program.Running() ? "" : "; it has ended");
  // A first start opens the devices twice (after reading the settings and at the end of the
  // start-up), and what arrives before the second open is dropped with the first. The window
  // routes only once its start-up is over: the first probe that comes through shows that it is.
  const Bytes probe = {0x80, 0, 0};
  bool through = false;
  for (int tries = 0; !through && tries < 60 && program.Running(); ++tries) {
    keyboard.Command(SendCommand(1, probe));
    through = !loopback.Receive(1, 1, 1000).empty();
  }
  ASSERT_TRUE(through) << "nothing played came through";
  loopback.Receive(1, 1000, 500);  // probes that came late

  for (const int port : {1, 2}) {
    SCOPED_TRACE(port);
    std::vector<Bytes> expected;
    for (const RouteCase& c : kCases) {
      keyboard.Command(SendCommand(port, c.played));
      if (!c.expected.empty()) expected.push_back(c.expected);
    }
    keyboard.Command("sysex " + std::to_string(port) + " 20 5");
    expected.push_back(realmidi::PeerSysex(20, 5));
    EXPECT_EQ(loopback.Receive(port, expected.size(), 20000), expected);
  }
  EXPECT_TRUE(program.Running());
}

INSTANTIATE_TEST_SUITE_P(PortStyles, MorvaneOnAlsa, ::testing::ValuesIn(kStyles),
                         [](const ::testing::TestParamInfo<PortStyle>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
