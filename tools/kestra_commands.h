#pragma once
// The command lines that both KESTRA test peers (kestra_peer on JACK, alsa_kestra_peer on the
// ALSA sequencer) read on standard input, and the answers they print, in one place: the tests
// drive either peer with the same lines. Each peer says how it sends and receives; everything
// here runs on the peer's main thread.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kestra {

using Bytes = std::vector<unsigned char>;

// What a peer does for each command; `port` is 0-based. A peer that leaves `sendMany` empty
// answers "sysexmany" and "sysexsplit" with an error.
struct Actions {
  std::function<void(int port, const Bytes& bytes)> send;
  std::function<void(int port, const Bytes& message)> sendSysex;
  // The events queued at once, so that those that fit go out together.
  std::function<void(int port, const std::vector<Bytes>& events)> sendMany;
  // Sends Note On number `n` of a burst: 90 (n >> 7) (n & 7F).
  std::function<void(int port, unsigned n)> sendNote;
  // The events received on `port` once `count` have come or `timeoutMs` is up; the peer forgets
  // them.
  std::function<std::vector<Bytes>(int port, std::size_t count, int timeoutMs)> receive;
  // How many events the peer could not record on its inputs so far.
  std::function<unsigned()> lost = [] { return 0u; };
};

// F0, (seed + i) & 0x7F ..., F7: `length` bytes in all (at least 2).
inline Bytes SysexMessage(std::size_t length, unsigned seed) {
  Bytes bytes(length < 2 ? 2 : length);
  bytes.front() = 0xF0;
  for (std::size_t i = 1; i + 1 < bytes.size(); ++i) bytes[i] = (seed + i) & 0x7F;
  bytes.back() = 0xF7;
  return bytes;
}

// `whole` cut into events of at most `piece` bytes (all of it in one when `piece` is 0).
inline std::vector<Bytes> Split(const Bytes& whole, std::size_t piece) {
  if (piece == 0) piece = whole.size();
  std::vector<Bytes> events;
  for (std::size_t at = 0; at < whole.size(); at += piece) {
    const std::size_t end = std::min(whole.size(), at + piece);
    events.emplace_back(whole.begin() + static_cast<long>(at),
                        whole.begin() + static_cast<long>(end));
  }
  return events;
}

// `count` Note Ons spread over `ms` milliseconds (at once when `ms` is 0): in steps of a
// millisecond, each step sending its share.
inline void Burst(int port, unsigned count, unsigned ms, const Actions& actions) {
  const auto start = std::chrono::steady_clock::now();
  unsigned sent = 0;
  while (sent < count) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    const unsigned due =
        ms == 0
            ? count
            : std::min<unsigned>(count, static_cast<unsigned>((elapsed.count() + 1) * count / ms));
    for (; sent < due; ++sent) actions.sendNote(port, sent);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Prints each event as "msg <hex>", then "end <n> lost <lost>", in one write.
inline void PrintReceived(const std::vector<Bytes>& events, unsigned lost) {
  std::string out;
  static const char* const kHex = "0123456789abcdef";
  for (const Bytes& event : events) {
    out += "msg ";
    for (const unsigned char byte : event) {
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
    out += '\n';
  }
  out += "end " + std::to_string(events.size()) + " lost " + std::to_string(lost) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

inline void PrintError(const std::string& line) {
  std::printf("error %s\n", line.c_str());
  std::fflush(stdout);
}

// Carries out one command line for a peer with `ports` ports each way; false at "quit".
inline bool RunCommand(const std::string& line, int ports, const Actions& actions) {
  std::istringstream words(line);
  std::string command;
  int port = 0;
  words >> command >> port;
  if (command == "quit") return false;
  if (port < 1 || port > ports) {
    PrintError(line);
    return true;
  }
  const int index = port - 1;
  if (command == "send") {
    Bytes bytes;
    std::string hex;
    while (words >> hex) bytes.push_back(static_cast<unsigned char>(std::stoul(hex, nullptr, 16)));
    actions.send(index, bytes);
  } else if (command == "sysex") {
    std::size_t length = 0;
    unsigned seed = 0;
    words >> length >> seed;
    actions.sendSysex(index, SysexMessage(length, seed));
  } else if (command == "sysexmany" && actions.sendMany) {
    std::size_t count = 0, length = 0;
    unsigned seed = 0;
    words >> count >> length >> seed;
    std::vector<Bytes> events;
    for (std::size_t i = 0; i < count; ++i) events.push_back(SysexMessage(length, seed + i));
    actions.sendMany(index, events);
  } else if (command == "sysexsplit" && actions.sendMany) {
    std::size_t length = 0, piece = 0;
    unsigned seed = 0;
    words >> length >> seed >> piece;
    actions.sendMany(index, Split(SysexMessage(length, seed), piece));
  } else if (command == "burst") {
    unsigned count = 0, ms = 0;
    words >> count >> ms;
    Burst(index, count, ms, actions);
  } else if (command == "recv") {
    std::size_t count = 0;
    int timeoutMs = 0;
    words >> count >> timeoutMs;
    const std::vector<Bytes> events = actions.receive(index, count, timeoutMs);
    PrintReceived(events, actions.lost());
  } else {
    PrintError(line);
  }
  return true;
}

// Reads command lines from standard input until "quit" or its end.
inline void RunCommands(int ports, const Actions& actions) {
  std::string line;
  while (std::getline(std::cin, line) && RunCommand(line, ports, actions)) {
  }
}

}  // namespace kestra
