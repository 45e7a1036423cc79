// jack_direct_passthrough: copies every MIDI event from its input port to its output port
// inside JACK's process callback, in the same period. The latency measured through it is the
// floor that JACK sets, to compare the pass-through through Morvane's components against.
//
//   jack_direct_passthrough [--name CLIENT] [source-port destination-port]
// runs as the JACK client CLIENT ("direct_passthrough" by default; it also serves as a relay
// between other clients, adding no period), connects the source port to its input and its
// output to the destination port, prints "ready", and runs until SIGINT or SIGTERM.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

jack_port_t* input = nullptr;
jack_port_t* output = nullptr;
volatile std::sig_atomic_t stopping = 0;

int Process(jack_nframes_t frames, void*) {
  void* in = jack_port_get_buffer(input, frames);
  void* out = jack_port_get_buffer(output, frames);
  jack_midi_clear_buffer(out);
  const jack_nframes_t count = jack_midi_get_event_count(in);
  for (jack_nframes_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, in, i) == 0) {
      jack_midi_event_write(out, event.time, event.buffer, event.size);
    }
  }
  return 0;
}

void Stop(int) {
  stopping = 1;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("JACK_NO_START_SERVER", "1", 1);
  const char* name = "direct_passthrough";
  int options = JackNoStartServer;
  if (argc > 2 && std::strcmp(argv[1], "--name") == 0) {
    name = argv[2];
    options |= JackUseExactName;  // the caller names its ports after it
    argc -= 2;
    argv += 2;
  }
  jack_status_t status{};
  jack_client_t* client = jack_client_open(name, static_cast<jack_options_t>(options), &status);
  if (client == nullptr) {
    std::fprintf(stderr, "jack_direct_passthrough: no JACK server\n");
    return 2;
  }
  input = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  output = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  if (input == nullptr || output == nullptr) return 2;
  jack_set_process_callback(client, Process, nullptr);
  if (jack_activate(client) != 0) return 2;
  if (argc > 2 && (jack_connect(client, argv[1], jack_port_name(input)) != 0 ||
                   jack_connect(client, jack_port_name(output), argv[2]) != 0)) {
    std::fprintf(stderr, "jack_direct_passthrough: cannot connect %s and %s\n", argv[1], argv[2]);
    return 2;
  }
  std::signal(SIGINT, Stop);
  std::signal(SIGTERM, Stop);
  std::printf("ready\n");
  std::fflush(stdout);
  while (!stopping) usleep(100 * 1000);
  jack_deactivate(client);
  jack_client_close(client);
  return 0;
}
