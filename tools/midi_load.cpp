// midi_load: a load generator for Morvane over JACK. A plain JACK client with two MIDI ports
// each way ("out 1", "out 2" feed Morvane's inputs; "in 1", "in 2" take its outputs). It sends
// a planned stream inside its process callback, half on each port, and checks what comes back:
// every message it sends describes itself, so each one received is checked byte for byte and
// counted without any state shared with the sender.
//
//   midi_load <client-name> <phase>...      phase: <count>:<msgs-per-second>:<sysex-per-mille>
//
// Waits until all four ports are connected, then runs the phases one after the other, each
// followed by a quiet second, and prints one line of figures per phase. Ends after the last.
//
// The stream and its check are in midi_load_stream.h, shared with tools/alsa_midi_load.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "midi_load_stream.h"

namespace {

using namespace midi_load;

struct Load {
  jack_client_t* client = nullptr;
  jack_port_t* outputs[kPorts] = {};
  jack_port_t* inputs[kPorts] = {};
  Sender senders[kPorts];
  Receiver receivers[kPorts];
  Figures figures;
  std::atomic<std::uint64_t> lastActivityFrame{0};  // the last period that received
  // Set by the main thread to start a phase; the process thread clears it when all is sent.
  std::atomic<bool> running{false};
  Phase phase;  // written by the main thread only while not running
  // The process thread's own.
  bool phaseBegun = false;
  std::uint64_t phaseStartFrame = 0;
  std::uint64_t sentInPhase = 0;
  std::atomic<std::uint64_t> frames{0};  // frames processed so far
  jack_nframes_t sampleRate = 48000;
};

Load load;

// Sends port `p`'s next message; false when JACK's buffer for this period is full.
bool SendOne(int p, void* buffer) {
  Sender& sender = load.senders[p];
  if (sender.size == 0) MakeMessage(sender, load.phase.sysexPerMille);
  // Asking for more room than is left would only make libjack complain.
  if (sender.size > jack_midi_max_event_size(buffer)) return false;
  if (jack_midi_event_write(buffer, 0, sender.message, sender.size) != 0) return false;
  load.figures.Sent(sender.size);
  sender.size = 0;
  ++load.sentInPhase;
  return true;
}

// Sends what is due by the end of this period, alternating between the ports.
void SendDue(void* const* outs, jack_nframes_t frames) {
  const std::uint64_t now = load.frames.load(std::memory_order_relaxed);
  if (!load.phaseBegun) {
    load.phaseBegun = true;
    load.phaseStartFrame = now;
    load.sentInPhase = 0;
  }
  const double seconds = double(now + frames - load.phaseStartFrame) / double(load.sampleRate);
  std::uint64_t due = load.phase.rate <= 0 ? load.phase.count
                                           : static_cast<std::uint64_t>(seconds * load.phase.rate);
  if (due > load.phase.count) due = load.phase.count;
  bool room[kPorts] = {true, true};
  while (load.sentInPhase < due && (room[0] || room[1])) {
    for (int p = 0; p < kPorts && load.sentInPhase < due; ++p) {
      if (room[p]) room[p] = SendOne(p, outs[p]);
    }
  }
  if (load.sentInPhase < due) load.figures.late++;  // JACK's buffers held no more this period
  if (load.sentInPhase >= load.phase.count) {
    load.phaseBegun = false;
    load.running.store(false, std::memory_order_release);
  }
}

int Process(jack_nframes_t frames, void*) {
  void* outs[kPorts];
  for (int p = 0; p < kPorts; ++p) {
    outs[p] = jack_port_get_buffer(load.outputs[p], frames);
    jack_midi_clear_buffer(outs[p]);
  }
  if (load.running.load(std::memory_order_acquire)) SendDue(outs, frames);
  for (int p = 0; p < kPorts; ++p) {
    void* in = jack_port_get_buffer(load.inputs[p], frames);
    const jack_nframes_t count = jack_midi_get_event_count(in);
    for (jack_nframes_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, in, i) != 0) continue;
      ReceiveEvent(load.receivers[p], load.figures, event.buffer, event.size);
    }
    if (count > 0) load.lastActivityFrame.store(load.frames.load() + frames);
  }
  load.frames.fetch_add(frames, std::memory_order_relaxed);
  return 0;
}

bool AllConnected() {
  for (int p = 0; p < kPorts; ++p) {
    if (jack_port_connected(load.outputs[p]) == 0 || jack_port_connected(load.inputs[p]) == 0) {
      return false;
    }
  }
  return true;
}

// Main thread. Runs one phase and waits until nothing has come back for a second.
void RunPhase(const Phase& phase, int index) {
  load.figures.Clear();
  load.phase = phase;
  const auto start = std::chrono::steady_clock::now();
  std::printf("phase %d start %.3f\n", index,
              std::chrono::duration<double>(start.time_since_epoch()).count());
  std::fflush(stdout);
  load.running.store(true, std::memory_order_release);
  while (load.running.load(std::memory_order_acquire)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double sending =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::uint64_t second = load.sampleRate;
  while (load.frames - load.lastActivityFrame.load() < second) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  PrintFigures(index, phase, load.figures, sending);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: midi_load <client-name> <count>:<rate>:<sysex-per-mille>...\n");
    return 2;
  }
  std::vector<Phase> phases;
  for (int i = 2; i < argc; ++i) {
    Phase phase;
    if (!ParsePhase(argv[i], phase)) {
      std::fprintf(stderr, "midi_load: bad phase %s\n", argv[i]);
      return 2;
    }
    phases.push_back(phase);
  }
  setenv("JACK_NO_START_SERVER", "1", 1);
  jack_status_t status{};
  load.client = jack_client_open(argv[1], JackNoStartServer, &status);
  if (load.client == nullptr) {
    std::fprintf(stderr, "midi_load: no JACK server\n");
    return 2;
  }
  for (int p = 0; p < kPorts; ++p) {
    const std::string number = std::to_string(p + 1);
    load.outputs[p] = jack_port_register(load.client, ("out " + number).c_str(),
                                         JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    load.inputs[p] = jack_port_register(load.client, ("in " + number).c_str(),
                                        JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (load.outputs[p] == nullptr || load.inputs[p] == nullptr) return 2;
  }
  load.sampleRate = jack_get_sample_rate(load.client);
  jack_set_process_callback(load.client, Process, nullptr);
  if (jack_activate(load.client) != 0) return 2;
  std::printf("ready %s\n", jack_get_client_name(load.client));
  std::fflush(stdout);
  for (int i = 0; i < 600 && !AllConnected(); ++i) usleep(100 * 1000);
  if (!AllConnected()) {
    std::fprintf(stderr, "midi_load: the ports were not connected within a minute\n");
    return 2;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (std::size_t i = 0; i < phases.size(); ++i) RunPhase(phases[i], static_cast<int>(i + 1));
  jack_deactivate(load.client);
  jack_client_close(load.client);
  return 0;
}
