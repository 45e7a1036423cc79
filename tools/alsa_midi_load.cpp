// alsa_midi_load: tools/midi_load on the ALSA sequencer. A sequencer client with two ports each
// way ("out 1", "out 2" feed Morvane's inputs; "in 1", "in 2" take its outputs); the same
// stream, half on each port, and the same byte-for-byte check (midi_load_stream.h).
//
//   alsa_midi_load <client-name> <phase>...  phase: <count>:<msgs-per-second>:<sysex-per-mille>
//
// Prints "ready <client-name>", waits until all four ports are subscribed, then runs the phases
// one after the other, each followed by a quiet second, and prints one line of figures per
// phase. Ends after the last.
//
// The main thread sends: every millisecond, what is due by then, alternating between the
// ports. A short message is one event; system exclusive data goes as SYSEX events of at most
// 256 bytes, as a MIDI interface's driver delivers it. "Late periods" counts the times our own
// output pool was full and the sender waited. A thread of its own receives.
#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "midi_load_stream.h"

namespace {

using namespace midi_load;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSysexPiece = 256;
constexpr int kPoolCells = 2000;  // the kernel's largest client pool

struct Load {
  snd_seq_t* seq = nullptr;
  int outputs[kPorts] = {};
  int inputs[kPorts] = {};
  Sender senders[kPorts];
  Receiver receivers[kPorts];  // the receiving thread's
  Figures figures;
  std::atomic<std::int64_t> lastActivityNs{0};  // when an event last arrived
  int wake = -1;                                // eventfd that stops the receiving thread
};

Load load;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Main thread. Sends one event to the subscribers of output `port`, waiting while our pool is
// full.
void Output(int port, snd_seq_event_t& event) {
  snd_seq_ev_set_source(&event, load.outputs[port]);
  snd_seq_ev_set_subs(&event);
  snd_seq_ev_set_direct(&event);
  while (snd_seq_event_output_direct(load.seq, &event) == -EAGAIN) {
    load.figures.late++;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Main thread. Sends port `p`'s next message.
void SendOne(int p, unsigned sysexPerMille, snd_midi_event_t* encoder) {
  Sender& sender = load.senders[p];
  MakeMessage(sender, sysexPerMille);
  if (sender.size == 3) {
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    snd_midi_event_reset_encode(encoder);
    snd_midi_event_encode(encoder, sender.message, 3, &event);
    Output(p, event);
  } else {
    for (std::size_t at = 0; at < sender.size; at += kSysexPiece) {
      const std::size_t length = std::min(kSysexPiece, sender.size - at);
      snd_seq_event_t event;
      snd_seq_ev_clear(&event);
      snd_seq_ev_set_sysex(&event, static_cast<unsigned>(length), sender.message + at);
      Output(p, event);
    }
  }
  load.figures.Sent(sender.size);
  sender.size = 0;
}

// The receiving thread: checks every MIDI event that arrives on an input port, until `wake`.
void ReceiveLoop() {
  snd_midi_event_t* decoder = nullptr;
  if (snd_midi_event_new(16, &decoder) < 0) return;
  snd_midi_event_no_status(decoder, 1);
  const int count = snd_seq_poll_descriptors_count(load.seq, POLLIN);
  std::vector<pollfd> fds(static_cast<std::size_t>(count) + 1);
  snd_seq_poll_descriptors(load.seq, fds.data(), static_cast<unsigned>(count), POLLIN);
  fds.back() = {load.wake, POLLIN, 0};
  for (;;) {
    snd_seq_event_t* event = nullptr;
    int result;
    while ((result = snd_seq_event_input(load.seq, &event)) >= 0 || result == -ENOSPC) {
      if (result < 0 || event == nullptr) continue;  // an overrun: what it dropped is not counted
      int port = -1;
      for (int p = 0; p < kPorts; ++p) {
        if (event->dest.port == load.inputs[p]) port = p;
      }
      if (port < 0) continue;
      if (event->type == SND_SEQ_EVENT_SYSEX) {
        ReceiveEvent(load.receivers[port], load.figures,
                     static_cast<const BYTE*>(event->data.ext.ptr), event->data.ext.len);
      } else {
        BYTE bytes[16];
        const long length = snd_midi_event_decode(decoder, bytes, sizeof bytes, event);
        if (length <= 0) continue;  // subscriptions and other sequencer business
        ReceiveEvent(load.receivers[port], load.figures, bytes, static_cast<std::size_t>(length));
      }
      load.lastActivityNs.store(NowNs(), std::memory_order_relaxed);
    }
    poll(fds.data(), fds.size(), -1);
    if (fds.back().revents != 0) break;
  }
  snd_midi_event_free(decoder);
}

// Main thread. Runs one phase and waits until nothing has come back for a second.
void RunPhase(const Phase& phase, int index, snd_midi_event_t* encoder) {
  load.figures.Clear();
  const auto start = Clock::now();
  std::printf("phase %d start %.3f\n", index,
              std::chrono::duration<double>(start.time_since_epoch()).count());
  std::fflush(stdout);
  std::uint64_t sent = 0;
  int port = 0;
  while (sent < phase.count) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::uint64_t due =
        phase.rate <= 0 ? phase.count : static_cast<std::uint64_t>(seconds * phase.rate);
    due = std::min(due, phase.count);
    for (; sent < due; ++sent, port ^= 1) SendOne(port, phase.sysexPerMille, encoder);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double sending = std::chrono::duration<double>(Clock::now() - start).count();
  load.lastActivityNs.store(NowNs());
  while (NowNs() - load.lastActivityNs.load() < 1'000'000'000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  PrintFigures(index, phase, load.figures, sending);
}

bool Subscribed(int port, bool reading) {
  snd_seq_port_info_t* info = nullptr;
  snd_seq_port_info_alloca(&info);
  if (snd_seq_get_port_info(load.seq, port, info) < 0) return false;
  return (reading ? snd_seq_port_info_get_read_use(info) : snd_seq_port_info_get_write_use(info)) >
         0;
}

bool AllConnected() {
  for (int p = 0; p < kPorts; ++p) {
    if (!Subscribed(load.outputs[p], true) || !Subscribed(load.inputs[p], false)) return false;
  }
  return true;
}

int CreatePort(const std::string& name, unsigned caps) {
  return snd_seq_create_simple_port(load.seq, name.c_str(), caps,
                                    SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
}

bool OpenClient(const char* name) {
  if (snd_seq_open(&load.seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return false;
  snd_seq_set_client_name(load.seq, name);
  // Room for long messages in flight both ways, and for the largest event a sender can make.
  snd_seq_set_client_pool_output(load.seq, kPoolCells);
  snd_seq_set_client_pool_input(load.seq, kPoolCells);
  snd_seq_set_input_buffer_size(load.seq, (kPoolCells + 1) * sizeof(snd_seq_event_t));
  constexpr unsigned kReadable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
  constexpr unsigned kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
  for (int p = 0; p < kPorts; ++p) {
    const std::string number = std::to_string(p + 1);
    load.outputs[p] = CreatePort("out " + number, kReadable);
    load.inputs[p] = CreatePort("in " + number, kWritable);
    if (load.outputs[p] < 0 || load.inputs[p] < 0) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: alsa_midi_load <client-name> <count>:<rate>:<sysex-per-mille>...\n");
    return 2;
  }
  std::vector<Phase> phases;
  for (int i = 2; i < argc; ++i) {
    Phase phase;
    if (!ParsePhase(argv[i], phase)) {
      std::fprintf(stderr, "alsa_midi_load: bad phase %s\n", argv[i]);
      return 2;
    }
    phases.push_back(phase);
  }
  if (!OpenClient(argv[1])) {
    std::fprintf(stderr, "alsa_midi_load: no ALSA sequencer\n");
    return 2;
  }
  snd_midi_event_t* encoder = nullptr;
  load.wake = eventfd(0, EFD_CLOEXEC);
  if (load.wake < 0 || snd_midi_event_new(16, &encoder) < 0) return 2;
  std::thread receiver(ReceiveLoop);
  std::printf("ready %s\n", argv[1]);
  std::fflush(stdout);
  for (int i = 0; i < 600 && !AllConnected(); ++i) usleep(100 * 1000);
  int status = 0;
  if (!AllConnected()) {
    std::fprintf(stderr, "alsa_midi_load: the ports were not connected within a minute\n");
    status = 2;
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (std::size_t i = 0; i < phases.size(); ++i) {
      RunPhase(phases[i], static_cast<int>(i + 1), encoder);
    }
  }
  const std::uint64_t one = 1;
  if (write(load.wake, &one, sizeof one) < 0) std::perror("alsa_midi_load: wake");
  receiver.join();
  snd_midi_event_free(encoder);
  close(load.wake);
  snd_seq_close(load.seq);
  return status;
}
