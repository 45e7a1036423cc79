// kestra_peer: a plain JACK client that stands in for a MIDI keyboard with two ports in tests.
// It has two output ports ("out 1", "out 2") that send what it is told to, and two input ports
// ("in 1", "in 2") that record what arrives. It is driven by lines on standard input and
// answers on standard output; it ends at "quit", at the end of its input, or when its parent
// dies, so that it never outlives the test that started it.
//
//   kestra_peer [client-name]            (default "KESTRA"; prints "ready <name>" when active)
//   send <port> <hex byte>...            one event with these bytes
//   sysex <port> <length> <seed>         one event: F0, (seed + i) & 0x7F ..., F7; length in all
//   sysexmany <port> <count> <length> <seed>
//                                        count such messages (seeds seed, seed + 1, ...) queued
//                                        at once, so that those that fit share one period
//   sysexsplit <port> <length> <seed> <piece>
//                                        one such message as events of at most piece bytes, as a
//                                        bridge hands on a message too long for one event
//   burst <port> <count> <ms>            Note Ons 90 (i >> 7) (i & 7F), spread over ms
//   recv <port> <count> <timeout-ms>     waits for count events on an input, then prints each
//                                        as "msg <hex>" and "end <n>"; forgets them
//   quit
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kPorts = 2;
constexpr std::size_t kRingBytes = 1 << 20;

struct Peer {
  jack_client_t* client = nullptr;
  jack_port_t* outputs[kPorts] = {};
  jack_port_t* inputs[kPorts] = {};
  // Records of a 32-bit size and the bytes: main thread to process thread for the outputs,
  // process thread to main thread for the inputs.
  jack_ringbuffer_t* toSend[kPorts] = {};
  jack_ringbuffer_t* received[kPorts] = {};
  std::atomic<unsigned> lostOnInput{0};
};

Peer peer;

// JACK's process thread.
int Process(jack_nframes_t frames, void*) {
  for (int p = 0; p < kPorts; ++p) {
    void* out = jack_port_get_buffer(peer.outputs[p], frames);
    jack_midi_clear_buffer(out);
    jack_ringbuffer_t* ring = peer.toSend[p];
    std::uint32_t size = 0;
    while (jack_ringbuffer_peek(ring, reinterpret_cast<char*>(&size), sizeof size) == sizeof size) {
      // What does not fit waits for the next period (asking would only make libjack complain).
      if (size > jack_midi_max_event_size(out)) break;
      jack_midi_data_t* event = jack_midi_event_reserve(out, 0, size);
      if (event == nullptr) break;
      jack_ringbuffer_read_advance(ring, sizeof size);
      jack_ringbuffer_read(ring, reinterpret_cast<char*>(event), size);
    }
    void* in = jack_port_get_buffer(peer.inputs[p], frames);
    const jack_nframes_t count = jack_midi_get_event_count(in);
    for (jack_nframes_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, in, i) != 0) continue;
      const std::uint32_t eventSize = static_cast<std::uint32_t>(event.size);
      if (jack_ringbuffer_write_space(peer.received[p]) < sizeof eventSize + eventSize) {
        peer.lostOnInput.fetch_add(1);
        continue;
      }
      jack_ringbuffer_write(peer.received[p], reinterpret_cast<const char*>(&eventSize),
                            sizeof eventSize);
      jack_ringbuffer_write(peer.received[p], reinterpret_cast<const char*>(event.buffer),
                            eventSize);
    }
  }
  return 0;
}

using Event = std::vector<unsigned char>;

// Main thread. Queues events; waits while the queue is full.
void SendAll(int port, const std::vector<Event>& events) {
  std::vector<char> records;
  for (const Event& bytes : events) {
    const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
    records.insert(records.end(), reinterpret_cast<const char*>(&size),
                   reinterpret_cast<const char*>(&size) + sizeof size);
    records.insert(records.end(), bytes.begin(), bytes.end());
  }
  while (jack_ringbuffer_write_space(peer.toSend[port]) < records.size()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One write, so that the process thread sees each record whole, and all of them at once.
  jack_ringbuffer_write(peer.toSend[port], records.data(), records.size());
}

void Send(int port, const Event& bytes) {
  SendAll(port, {bytes});
}

// F0, (seed + i) & 0x7F ..., F7: `length` bytes in all (at least 2).
Event SysexMessage(std::size_t length, unsigned seed) {
  Event bytes(length < 2 ? 2 : length);
  bytes.front() = 0xF0;
  for (std::size_t i = 1; i + 1 < bytes.size(); ++i) bytes[i] = (seed + i) & 0x7F;
  bytes.back() = 0xF7;
  return bytes;
}

// Main thread. Prints the events received on `port` once `count` have come or time is up.
void Receive(int port, std::size_t count, int timeoutMs) {
  std::vector<std::vector<unsigned char>> events;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  jack_ringbuffer_t* ring = peer.received[port];
  for (;;) {
    std::uint32_t size = 0;
    // The process thread writes the size before the bytes: take a record once it is whole.
    while (jack_ringbuffer_peek(ring, reinterpret_cast<char*>(&size), sizeof size) == sizeof size &&
           jack_ringbuffer_read_space(ring) >= sizeof size + size) {
      jack_ringbuffer_read_advance(ring, sizeof size);
      std::vector<unsigned char> event(size);
      jack_ringbuffer_read(ring, reinterpret_cast<char*>(event.data()), size);
      events.push_back(std::move(event));
    }
    if (events.size() >= count || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string out;
  static const char* const kHex = "0123456789abcdef";
  for (const auto& event : events) {
    out += "msg ";
    for (unsigned char byte : event) {
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
    out += '\n';
  }
  out += "end " + std::to_string(events.size()) + " lost " +
         std::to_string(peer.lostOnInput.load()) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

bool ValidPort(int port) {
  return port >= 1 && port <= kPorts;
}

void Shutdown(void*) {
  std::_Exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  // A test that dies leaves no peer behind.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  setenv("JACK_NO_START_SERVER", "1", 1);
  const std::string name = argc > 1 ? argv[1] : "KESTRA";
  jack_status_t status{};
  peer.client = jack_client_open(name.c_str(), JackNoStartServer, &status);
  if (peer.client == nullptr) {
    std::fprintf(stderr, "kestra_peer: no JACK server (status 0x%x)\n", status);
    return 2;
  }
  for (int p = 0; p < kPorts; ++p) {
    const std::string number = std::to_string(p + 1);
    peer.outputs[p] = jack_port_register(peer.client, ("out " + number).c_str(),
                                         JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    peer.inputs[p] = jack_port_register(peer.client, ("in " + number).c_str(),
                                        JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    peer.toSend[p] = jack_ringbuffer_create(kRingBytes);
    peer.received[p] = jack_ringbuffer_create(kRingBytes);
    if (!peer.outputs[p] || !peer.inputs[p] || !peer.toSend[p] || !peer.received[p]) return 2;
  }
  jack_set_process_callback(peer.client, Process, nullptr);
  jack_on_shutdown(peer.client, Shutdown, nullptr);
  if (jack_activate(peer.client) != 0) return 2;
  std::printf("ready %s\n", jack_get_client_name(peer.client));
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    int port = 0;
    words >> command >> port;
    if (command == "quit") break;
    if (!ValidPort(port)) {
      std::printf("error %s\n", line.c_str());
      std::fflush(stdout);
      continue;
    }
    const int index = port - 1;
    if (command == "send") {
      std::vector<unsigned char> bytes;
      std::string hex;
      while (words >> hex)
        bytes.push_back(static_cast<unsigned char>(std::stoul(hex, nullptr, 16)));
      Send(index, bytes);
    } else if (command == "sysex") {
      std::size_t length = 0;
      unsigned seed = 0;
      words >> length >> seed;
      Send(index, SysexMessage(length, seed));
    } else if (command == "sysexmany") {
      std::size_t count = 0, length = 0;
      unsigned seed = 0;
      words >> count >> length >> seed;
      std::vector<Event> events;
      for (std::size_t i = 0; i < count; ++i) events.push_back(SysexMessage(length, seed + i));
      SendAll(index, events);
    } else if (command == "sysexsplit") {
      std::size_t length = 0, piece = 0;
      unsigned seed = 0;
      words >> length >> seed >> piece;
      const Event whole = SysexMessage(length, seed);
      if (piece == 0) piece = whole.size();
      std::vector<Event> events;
      for (std::size_t at = 0; at < whole.size(); at += piece) {
        const std::size_t end = std::min(whole.size(), at + piece);
        events.emplace_back(whole.begin() + static_cast<long>(at),
                            whole.begin() + static_cast<long>(end));
      }
      SendAll(index, events);
    } else if (command == "burst") {
      unsigned count = 0, ms = 0;
      words >> count >> ms;
      // In steps of a millisecond, each step sending its share.
      const auto start = std::chrono::steady_clock::now();
      unsigned sent = 0;
      while (sent < count) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        const unsigned due =
            ms == 0 ? count
                    : std::min<unsigned>(count,
                                         static_cast<unsigned>((elapsed.count() + 1) * count / ms));
        for (; sent < due; ++sent) {
          Send(index, {0x90, static_cast<unsigned char>((sent >> 7) & 0x7F),
                       static_cast<unsigned char>(sent & 0x7F)});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    } else if (command == "recv") {
      std::size_t count = 0;
      int timeoutMs = 0;
      words >> count >> timeoutMs;
      Receive(index, count, timeoutMs);
    } else {
      std::printf("error %s\n", line.c_str());
      std::fflush(stdout);
    }
  }
  jack_deactivate(peer.client);
  jack_client_close(peer.client);
  return 0;
}
