#pragma once
// The KESTRA test peer (tools/kestra_peer) as a child process of a test: commands go to its
// standard input, answers come from its standard output. When the object goes, the peer's
// input closes and the peer ends; one that does not is killed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

extern char** environ;

namespace realmidi {

class PeerProcess {
 public:
  // `style`, when given, is passed on after the client name (the ALSA peer's "usb").
  explicit PeerProcess(const std::string& clientName, const std::string& style = {}) {
    signal(SIGPIPE, SIG_IGN);  // a peer that died must not take the test with it
    int toPeer[2], fromPeer[2];
    if (pipe2(toPeer, O_CLOEXEC) != 0 || pipe2(fromPeer, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toPeer[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromPeer[1], 1);
    std::string path = KESTRA_PEER_PATH;
    std::string name = clientName;
    std::string styleArgument = style;
    char* argv[] = {path.data(), name.data(), style.empty() ? nullptr : styleArgument.data(),
                    nullptr};
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(toPeer[0]);
    close(fromPeer[1]);
    in_ = toPeer[1];
    out_ = fromPeer[0];
  }
  ~PeerProcess() { Stop(false); }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Waits for "ready <client name>"; the name is the one JACK gave the peer.
  bool WaitReady(std::string& clientName, std::chrono::milliseconds timeout) {
    std::string line;
    if (!ReadLine(line, timeout) || line.rfind("ready ", 0) != 0) return false;
    clientName = line.substr(6);
    return true;
  }

  void Command(const std::string& line) {
    const std::string text = line + "\n";
    if (in_ >= 0 && write(in_, text.data(), text.size()) < 0) Stop(true);
  }

  // The events the peer received on its input `port`, once `count` have come or the time is up.
  std::vector<std::vector<std::uint8_t>> Receive(int port, std::size_t count, int timeoutMs) {
    Command("recv " + std::to_string(port) + " " + std::to_string(count) + " " +
            std::to_string(timeoutMs));
    std::vector<std::vector<std::uint8_t>> events;
    std::string line;
    while (ReadLine(line, std::chrono::milliseconds(timeoutMs + 10000))) {
      if (line.rfind("end", 0) == 0) break;
      if (line.rfind("msg ", 0) != 0) continue;
      std::vector<std::uint8_t> bytes;
      for (std::size_t i = 4; i + 1 < line.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
      }
      events.push_back(std::move(bytes));
    }
    return events;
  }

  // Ends the peer: by "quit", or at once by SIGKILL. Waits until it has gone.
  void Stop(bool kill) {
    if (pid_ <= 0) return;
    if (kill) {
      ::kill(pid_, SIGKILL);
    } else {
      Command("quit");
    }
    if (in_ >= 0) close(in_);
    in_ = -1;
    int status = 0;
    for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10000);
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    if (out_ >= 0) close(out_);
    out_ = -1;
  }

 private:
  bool ReadLine(std::string& line, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const std::size_t end = buffered_.find('\n');
      if (end != std::string::npos) {
        line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (out_ < 0 || left.count() <= 0) return false;
      pollfd readable{out_, POLLIN, 0};
      if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t got = read(out_, chunk, sizeof chunk);
      if (got <= 0) return false;
      buffered_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
};

}  // namespace realmidi
