// kestra_peer: a plain JACK client that stands in for a MIDI keyboard with two ports in tests.
// It has two output ports ("out 1", "out 2") that send what it is told to, and two input ports
// ("in 1", "in 2") that record what arrives. It is driven by lines on standard input and
// answers on standard output; it ends at "quit", at the end of its input, or when its parent
// dies, so that it never outlives the test that started it.
//
//   kestra_peer [client-name]            (default "KESTRA"; prints "ready <name>" when active)
//   send <port> <hex byte>...            one event with these bytes
//   sysex <port> <length> <seed>         one event: F0, (seed + i) & 0x7F ..., F7; length in all
//                                        (one longer than a period's buffer takes goes in pieces
//                                        as large as the buffer allows, one per period)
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
#include <string>
#include <thread>
#include <vector>

#include "kestra_commands.h"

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
  // The process thread's: what is left to send of an event too long for one period's buffer.
  std::uint32_t partLeft[kPorts] = {};
  std::atomic<unsigned> lostOnInput{0};
};

Peer peer;

// JACK's process thread. Writes the events queued for output `p` into its period buffer `out`,
// as many as fit; what does not fit waits for the next period. An event longer than a whole
// period's buffer takes goes out as one event as far as the server allows: in pieces as large
// as the buffer takes, one per period.
void SendQueued(int p, void* out) {
  jack_ringbuffer_t* ring = peer.toSend[p];
  std::uint32_t& partLeft = peer.partLeft[p];
  // PipeWire's JACK hands the period's events on as one sequence that takes 16 bytes more per
  // event than JACK's buffer, padded to 8, and drops what does not fit it: the peer fills no
  // more than that sequence holds (PipeWire 0.3.65 carried 32,752 bytes, not 32,768).
  std::size_t sequence = 16;
  const std::size_t kSequenceBytes = 32752;
  const auto fits = [&sequence, kSequenceBytes](std::size_t size) {
    const std::size_t needed = 16 + (size + 7) / 8 * 8;
    if (sequence + needed > kSequenceBytes) return false;
    sequence += needed;
    return true;
  };
  const auto largest = [&sequence, kSequenceBytes, out] {
    const std::size_t left = kSequenceBytes - sequence;
    const std::size_t room = jack_midi_max_event_size(out);
    return std::min(room, left > 16 ? (left - 16) / 8 * 8 : 0);
  };
  for (;;) {
    if (partLeft == 0) {
      std::uint32_t size = 0;
      if (jack_ringbuffer_peek(ring, reinterpret_cast<char*>(&size), sizeof size) != sizeof size) {
        return;
      }
      // Asking for what does not fit would only make libjack complain.
      if (size <= largest()) {
        if (!fits(size)) return;
        jack_midi_data_t* event = jack_midi_event_reserve(out, 0, size);
        if (event == nullptr) return;
        jack_ringbuffer_read_advance(ring, sizeof size);
        jack_ringbuffer_read(ring, reinterpret_cast<char*>(event), size);
        continue;
      }
      if (jack_midi_get_event_count(out) > 0) return;  // it may fit an empty buffer
      jack_ringbuffer_read_advance(ring, sizeof size);
      partLeft = size;
    }
    const std::uint32_t piece =
        std::min<std::uint32_t>(partLeft, static_cast<std::uint32_t>(largest()));
    jack_midi_data_t* event =
        piece > 0 && fits(piece) ? jack_midi_event_reserve(out, 0, piece) : nullptr;
    if (event == nullptr) return;
    jack_ringbuffer_read(ring, reinterpret_cast<char*>(event), piece);
    partLeft -= piece;
    if (partLeft > 0) return;  // the buffer is full
  }
}

// JACK's process thread.
int Process(jack_nframes_t frames, void*) {
  for (int p = 0; p < kPorts; ++p) {
    void* out = jack_port_get_buffer(peer.outputs[p], frames);
    jack_midi_clear_buffer(out);
    SendQueued(p, out);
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

using Event = kestra::Bytes;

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

// Main thread. The events received on `port` once `count` have come or time is up.
std::vector<Event> Receive(int port, std::size_t count, int timeoutMs) {
  std::vector<Event> events;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  jack_ringbuffer_t* ring = peer.received[port];
  for (;;) {
    std::uint32_t size = 0;
    // The process thread writes the size before the bytes: take a record once it is whole.
    while (jack_ringbuffer_peek(ring, reinterpret_cast<char*>(&size), sizeof size) == sizeof size &&
           jack_ringbuffer_read_space(ring) >= sizeof size + size) {
      jack_ringbuffer_read_advance(ring, sizeof size);
      Event event(size);
      jack_ringbuffer_read(ring, reinterpret_cast<char*>(event.data()), size);
      events.push_back(std::move(event));
    }
    if (events.size() >= count || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return events;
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

  kestra::Actions actions;
  actions.send = Send;
  actions.sendSysex = Send;
  actions.sendMany = SendAll;
  actions.sendNote = [](int port, unsigned n) {
    Send(port,
         {0x90, static_cast<unsigned char>((n >> 7) & 0x7F), static_cast<unsigned char>(n & 0x7F)});
  };
  actions.receive = Receive;
  actions.lost = [] { return peer.lostOnInput.load(); };
  kestra::RunCommands(kPorts, actions);
  jack_deactivate(peer.client);
  jack_client_close(peer.client);
  return 0;
}
