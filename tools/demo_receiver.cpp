// demo_receiver: the receiving end of the demo, standing in for the music software: a JACK
// client with two MIDI input ports that prints every message that arrives as
// "received <port> <hex byte>...".
//
//   demo_receiver [client-name]    (default "KES"; prints "ready <client-name>" when active)
//
// Ends at "quit" or the end of its standard input, or when its parent dies.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kPorts = 2;

struct Receiver {
  jack_client_t* client = nullptr;
  jack_port_t* ports[kPorts] = {};
  // From the process thread to the main thread: port, byte count (16 bits), bytes.
  jack_ringbuffer_t* arrived = nullptr;
};

Receiver receiver;

// JACK's process thread. An event that does not fit is dropped; the ring is far larger than the
// demo's traffic.
int Process(jack_nframes_t frames, void*) {
  for (int p = 0; p < kPorts; ++p) {
    void* buffer = jack_port_get_buffer(receiver.ports[p], frames);
    const jack_nframes_t count = jack_midi_get_event_count(buffer);
    for (jack_nframes_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, buffer, i) != 0 || event.size > 0xFFFF) continue;
      if (jack_ringbuffer_write_space(receiver.arrived) < 3 + event.size) continue;
      const std::uint8_t header[3] = {static_cast<std::uint8_t>(p + 1),
                                      static_cast<std::uint8_t>(event.size & 0xFF),
                                      static_cast<std::uint8_t>(event.size >> 8)};
      jack_ringbuffer_write(receiver.arrived, reinterpret_cast<const char*>(header), 3);
      jack_ringbuffer_write(receiver.arrived, reinterpret_cast<const char*>(event.buffer),
                            event.size);
    }
  }
  return 0;
}

void PrintArrived() {
  std::uint8_t header[3];
  while (jack_ringbuffer_read(receiver.arrived, reinterpret_cast<char*>(header), 3) == 3) {
    std::vector<std::uint8_t> bytes(header[1] | (header[2] << 8));
    jack_ringbuffer_read(receiver.arrived, reinterpret_cast<char*>(bytes.data()), bytes.size());
    std::printf("received %d", header[0]);
    for (const std::uint8_t byte : bytes) std::printf(" %02X", byte);
    std::printf("\n");
  }
  std::fflush(stdout);
}

// True while standard input is open and has not said "quit".
bool KeepRunning() {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  if (::poll(&in, 1, 5) <= 0) return true;
  char buffer[256];
  const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
  return n > 0 &&
         std::string(buffer, static_cast<std::size_t>(n)).find("quit") == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  ::setenv("JACK_NO_START_SERVER", "1", 0);
  const char* name = argc > 1 ? argv[1] : "KES";
  jack_status_t status{};
  receiver.client = jack_client_open(
      name, static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
  if (receiver.client == nullptr) {
    std::fprintf(stderr, "demo_receiver: no JACK server to connect to (status 0x%x)\n",
                 static_cast<unsigned>(status));
    return 1;
  }
  for (int p = 0; p < kPorts; ++p) {
    const std::string port = "MIDI " + std::to_string(p + 1);
    receiver.ports[p] = jack_port_register(receiver.client, port.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                           JackPortIsInput, 0);
  }
  receiver.arrived = jack_ringbuffer_create(1 << 16);
  jack_set_process_callback(receiver.client, Process, nullptr);
  if (jack_activate(receiver.client) != 0) {
    std::fprintf(stderr, "demo_receiver: JACK refused to activate the client\n");
    return 1;
  }
  std::printf("ready %s\n", jack_get_client_name(receiver.client));
  std::fflush(stdout);
  while (KeepRunning()) PrintArrived();
  PrintArrived();
  jack_client_close(receiver.client);
  jack_ringbuffer_free(receiver.arrived);
  return 0;
}
