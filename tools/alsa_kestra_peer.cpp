// alsa_kestra_peer: a plain ALSA sequencer client that stands in for a MIDI keyboard with two
// ports in tests, the ALSA counterpart of kestra_peer (same commands, same answers). It has two
// ports that others read from ("out 1", "out 2"), sending what it is told to, and two that
// others write to ("in 1", "in 2"), recording what arrives. It is driven by lines on standard
// input and answers on standard output; it ends at "quit", at the end of its input, or when its
// parent dies, so that it never outlives the test that started it.
//
//   alsa_kestra_peer [client-name] [usb] (default "KESTRA"; prints "ready <name>" when ready)
//                                        with "usb", two ports that others both read from and
//                                        write to, named as a USB MIDI interface's driver
//                                        names them: "<client-name> MIDI 1", "... MIDI 2"
//   send <port> <hex byte>...            these bytes, as the sequencer events they make
//   sysex <port> <length> <seed>         F0, (seed + i) & 0x7F ..., F7; length in all, sent in
//                                        pieces of 256 bytes, one a millisecond, as a fast
//                                        MIDI interface delivers them (the sequencer drops
//                                        what a receiver has no room for, so a sender paces)
//   burst <port> <count> <ms>            Note Ons 90 (i >> 7) (i & 7F), spread over ms
//   recv <port> <count> <timeout-ms>     waits for count events on an input, then prints each
//                                        as "msg <hex>" and "end <n> lost 0"; forgets them
//   quit
#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kPorts = 2;
constexpr std::size_t kSysexPiece = 256;

using Bytes = std::vector<unsigned char>;

struct Peer {
  snd_seq_t* seq = nullptr;
  int outputs[kPorts] = {};
  int inputs[kPorts] = {};
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<Bytes> received[kPorts];
  std::atomic<bool> stopping{false};
};

Peer peer;

// The receiving thread: records every MIDI event that arrives on an input port.
void ReceiveLoop() {
  snd_midi_event_t* decoder = nullptr;
  if (snd_midi_event_new(16, &decoder) < 0) return;
  snd_midi_event_no_status(decoder, 1);
  const int count = snd_seq_poll_descriptors_count(peer.seq, POLLIN);
  std::vector<pollfd> fds(static_cast<std::size_t>(count));
  snd_seq_poll_descriptors(peer.seq, fds.data(), static_cast<unsigned>(count), POLLIN);
  while (!peer.stopping.load()) {
    snd_seq_event_t* event = nullptr;
    while (snd_seq_event_input(peer.seq, &event) >= 0 && event != nullptr) {
      int port = -1;
      for (int p = 0; p < kPorts; ++p) {
        if (event->dest.port == peer.inputs[p]) port = p;
      }
      if (port < 0) continue;
      Bytes bytes;
      if (event->type == SND_SEQ_EVENT_SYSEX) {
        const auto* data = static_cast<const unsigned char*>(event->data.ext.ptr);
        bytes.assign(data, data + event->data.ext.len);
      } else {
        unsigned char buffer[16];
        const long length = snd_midi_event_decode(decoder, buffer, sizeof buffer, event);
        if (length <= 0) continue;  // subscriptions and other sequencer business
        bytes.assign(buffer, buffer + length);
      }
      std::lock_guard<std::mutex> hold(peer.lock);
      peer.received[port].push_back(std::move(bytes));
      peer.arrived.notify_all();
    }
    poll(fds.data(), fds.size(), 50);
  }
  snd_midi_event_free(decoder);
}

// Main thread. Sends one event to the subscribers of output `port`, waiting while the
// sequencer's pool is full.
void Output(int port, snd_seq_event_t& event) {
  snd_seq_ev_set_source(&event, peer.outputs[port]);
  snd_seq_ev_set_subs(&event);
  snd_seq_ev_set_direct(&event);
  while (snd_seq_event_output_direct(peer.seq, &event) == -EAGAIN) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Main thread. Sends MIDI bytes as the events that they make, running status included.
void SendBytes(int port, const Bytes& bytes) {
  snd_midi_event_t* encoder = nullptr;
  if (snd_midi_event_new(16, &encoder) < 0) return;
  for (const unsigned char byte : bytes) {
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    if (snd_midi_event_encode_byte(encoder, byte, &event) == 1 &&
        event.type != SND_SEQ_EVENT_NONE) {
      Output(port, event);
    }
  }
  snd_midi_event_free(encoder);
}

void SendSysex(int port, const Bytes& bytes) {
  for (std::size_t at = 0; at < bytes.size(); at += kSysexPiece) {
    const std::size_t length = std::min(kSysexPiece, bytes.size() - at);
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    snd_seq_ev_set_sysex(&event, static_cast<unsigned>(length),
                         const_cast<unsigned char*>(bytes.data() + at));
    Output(port, event);
    if (at + length < bytes.size()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Main thread. Prints the events received on `port` once `count` have come or time is up.
void Receive(int port, std::size_t count, int timeoutMs) {
  std::vector<Bytes> events;
  {
    std::unique_lock<std::mutex> hold(peer.lock);
    peer.arrived.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                          [&] { return peer.received[port].size() >= count; });
    events.swap(peer.received[port]);
  }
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
  out += "end " + std::to_string(events.size()) + " lost 0\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

void Burst(int port, unsigned count, unsigned ms) {
  // In steps of a millisecond, each step sending its share.
  const auto start = std::chrono::steady_clock::now();
  unsigned sent = 0;
  while (sent < count) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    const unsigned due =
        ms == 0
            ? count
            : std::min<unsigned>(count, static_cast<unsigned>((elapsed.count() + 1) * count / ms));
    for (; sent < due; ++sent) {
      snd_seq_event_t event;
      snd_seq_ev_clear(&event);
      snd_seq_ev_set_noteon(&event, 0, (sent >> 7) & 0x7F, sent & 0x7F);
      Output(port, event);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int CreatePort(const std::string& name, unsigned caps) {
  return snd_seq_create_simple_port(peer.seq, name.c_str(), caps,
                                    SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
}

void Error(const std::string& line) {
  std::printf("error %s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // A test that dies leaves no peer behind.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  const std::string name = argc > 1 ? argv[1] : "KESTRA";
  if (snd_seq_open(&peer.seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
    std::fprintf(stderr, "alsa_kestra_peer: no ALSA sequencer\n");
    return 2;
  }
  snd_seq_set_client_name(peer.seq, name.c_str());
  // Room for a burst and for long messages in flight.
  snd_seq_set_client_pool_output(peer.seq, 2000);
  snd_seq_set_client_pool_input(peer.seq, 2000);
  // An event larger than the read buffer would block every event behind it.
  snd_seq_set_input_buffer_size(peer.seq, 2001 * sizeof(snd_seq_event_t));
  const bool usb = argc > 2 && std::string(argv[2]) == "usb";
  constexpr unsigned kReadable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
  constexpr unsigned kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
  for (int p = 0; p < kPorts; ++p) {
    const std::string number = std::to_string(p + 1);
    if (usb) {
      peer.outputs[p] = peer.inputs[p] =
          CreatePort(name + " MIDI " + number, kReadable | kWritable | SND_SEQ_PORT_CAP_DUPLEX);
    } else {
      peer.outputs[p] = CreatePort("out " + number, kReadable);
      peer.inputs[p] = CreatePort("in " + number, kWritable);
    }
    if (peer.outputs[p] < 0 || peer.inputs[p] < 0) return 2;
  }
  std::thread receiver(ReceiveLoop);
  std::printf("ready %s\n", name.c_str());
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    int port = 0;
    words >> command >> port;
    if (command == "quit") break;
    if (port < 1 || port > kPorts) {
      Error(line);
      continue;
    }
    const int index = port - 1;
    if (command == "send") {
      Bytes bytes;
      std::string hex;
      while (words >> hex)
        bytes.push_back(static_cast<unsigned char>(std::stoul(hex, nullptr, 16)));
      SendBytes(index, bytes);
    } else if (command == "sysex") {
      std::size_t length = 0;
      unsigned seed = 0;
      words >> length >> seed;
      Bytes bytes(length < 2 ? 2 : length);
      bytes.front() = 0xF0;
      for (std::size_t i = 1; i + 1 < bytes.size(); ++i) bytes[i] = (seed + i) & 0x7F;
      bytes.back() = 0xF7;
      SendSysex(index, bytes);
    } else if (command == "burst") {
      unsigned count = 0, ms = 0;
      words >> count >> ms;
      Burst(index, count, ms);
    } else if (command == "recv") {
      std::size_t count = 0;
      int timeoutMs = 0;
      words >> count >> timeoutMs;
      Receive(index, count, timeoutMs);
    } else {
      Error(line);
    }
  }
  peer.stopping.store(true);
  receiver.join();
  snd_seq_close(peer.seq);
  return 0;
}
