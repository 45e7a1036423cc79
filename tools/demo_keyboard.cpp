// demo_keyboard: the keyboard of the demo, a JACK client with two MIDI output ports that plays a
// short phrase: white and black keys at several velocities on both ports, a system exclusive
// message and timing clock.
//
//   demo_keyboard [client-name]    (default "KESTRA"; prints "ready <client-name>" when active)
//
// Driven by lines on standard input: "play" plays the phrase, printing each message as it goes
// out as "played <port> <hex byte>...", then "done"; "quit" or the end of the input ends it, and
// so does the death of its parent, so that it never outlives the demo.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <sys/prctl.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kPorts = 2;

struct Step {
  int port;  // 1 or 2
  std::vector<std::uint8_t> bytes;
  int pauseMs;  // after the message
};

struct Keyboard {
  jack_client_t* client = nullptr;
  jack_port_t* ports[kPorts] = {};
  // Messages from the main thread to the process thread: a byte count, then the bytes.
  jack_ringbuffer_t* queued[kPorts] = {};
};

Keyboard keyboard;

// JACK's process thread: everything queued goes out at the start of this period.
int Process(jack_nframes_t frames, void*) {
  for (int p = 0; p < kPorts; ++p) {
    void* buffer = jack_port_get_buffer(keyboard.ports[p], frames);
    jack_midi_clear_buffer(buffer);
    std::uint8_t size = 0;
    while (jack_ringbuffer_peek(keyboard.queued[p], reinterpret_cast<char*>(&size), 1) == 1 &&
           jack_ringbuffer_read_space(keyboard.queued[p]) >= 1u + size) {
      jack_midi_data_t* event = jack_midi_event_reserve(buffer, 0, size);
      if (event == nullptr) break;  // the next period takes the rest
      jack_ringbuffer_read_advance(keyboard.queued[p], 1);
      jack_ringbuffer_read(keyboard.queued[p], reinterpret_cast<char*>(event), size);
    }
  }
  return 0;
}

void Send(const Step& step) {
  jack_ringbuffer_t* ring = keyboard.queued[step.port - 1];
  while (jack_ringbuffer_write_space(ring) < 1 + step.bytes.size()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto size = static_cast<std::uint8_t>(step.bytes.size());
  jack_ringbuffer_write(ring, reinterpret_cast<const char*>(&size), 1);
  jack_ringbuffer_write(ring, reinterpret_cast<const char*>(step.bytes.data()), size);
  std::printf("played %d", step.port);
  for (const std::uint8_t byte : step.bytes) std::printf(" %02X", byte);
  std::printf("\n");
  std::fflush(stdout);
}

// The phrase: a run up on input 1 through white and black keys at falling velocities, the
// bottom and top of the velocity window, a Note On on channel 2, a few notes on input 2, an
// identity request and a stretch of timing clock.
std::vector<Step> Phrase() {
  std::vector<Step> steps;
  const auto note = [&](int port, std::uint8_t status, std::uint8_t key, std::uint8_t velocity) {
    steps.push_back({port, {status, key, velocity}, 110});
    steps.push_back({port, {static_cast<std::uint8_t>(0x80 | (status & 0x0F)), key, 64}, 30});
  };
  for (int i = 0; i < 6; ++i) steps.push_back({1, {0xF8}, 20});
  note(1, 0x90, 60, 100);  // C4
  note(1, 0x90, 61, 100);  // C#4
  note(1, 0x90, 62, 90);   // D4
  note(1, 0x90, 63, 90);   // D#4
  note(1, 0x90, 64, 70);   // E4
  note(1, 0x90, 66, 50);   // F#4
  note(1, 0x90, 68, 17);   // G#4: the bottom of the window
  note(1, 0x90, 70, 112);  // A#4: just above it
  note(1, 0x91, 73, 100);  // C#5 on channel 2
  steps.push_back({1, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, 50});
  note(2, 0x90, 54, 96);  // F#3
  note(2, 0x90, 57, 96);  // A3
  note(2, 0x90, 58, 16);  // A#3: below the window
  for (int i = 0; i < 6; ++i) steps.push_back({2, {0xF8}, 20});
  note(2, 0x90, 82, 127);  // A#5
  return steps;
}

void Play() {
  for (const Step& step : Phrase()) {
    Send(step);
    std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMs));
  }
  std::printf("done\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  ::setenv("JACK_NO_START_SERVER", "1", 0);
  const char* name = argc > 1 ? argv[1] : "KESTRA";
  jack_status_t status{};
  keyboard.client = jack_client_open(
      name, static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
  if (keyboard.client == nullptr) {
    std::fprintf(stderr, "demo_keyboard: no JACK server to connect to (status 0x%x)\n",
                 static_cast<unsigned>(status));
    return 1;
  }
  for (int p = 0; p < kPorts; ++p) {
    const std::string port = "MIDI " + std::to_string(p + 1);
    keyboard.ports[p] = jack_port_register(keyboard.client, port.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                           JackPortIsOutput, 0);
    keyboard.queued[p] = jack_ringbuffer_create(1 << 14);
  }
  jack_set_process_callback(keyboard.client, Process, nullptr);
  if (jack_activate(keyboard.client) != 0) {
    std::fprintf(stderr, "demo_keyboard: JACK refused to activate the client\n");
    return 1;
  }
  std::printf("ready %s\n", jack_get_client_name(keyboard.client));
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line) && line != "quit";) {
    if (line == "play") Play();
  }
  jack_client_close(keyboard.client);
  for (jack_ringbuffer_t* ring : keyboard.queued) jack_ringbuffer_free(ring);
  return 0;
}
