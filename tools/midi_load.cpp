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
// Short messages are three bytes on channel 2 (never the Note Ons that Morvane corrects):
// status from the kinds below, then the low 14 bits of the port's message number. A system
// exclusive message is F0 7D, the 21-bit message number and the 14-bit total length in 7-bit
// bytes, a pattern made from the number, F7: 8 to 4,000 bytes in all.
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

namespace {

using BYTE = unsigned char;

constexpr int kPorts = 2;
constexpr std::size_t kMinSysex = 8;
constexpr std::size_t kMaxSysex = 4000;
constexpr BYTE kShortKinds[] = {0x91, 0x81, 0xA1, 0xB1, 0xE1};

std::uint32_t Mix(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

BYTE ShortStatus(std::uint32_t low14) {
  return kShortKinds[Mix(low14) % (sizeof kShortKinds)];
}

BYTE PatternByte(std::uint32_t number, std::size_t i) {
  return static_cast<BYTE>((number * 31 + i * 7) & 0x7F);
}

struct Phase {
  std::uint64_t count = 0;  // messages, over both ports
  double rate = 0;          // messages per second, over both ports
  unsigned sysexPerMille = 0;
};

// What one phase did. Written by the process thread, read by the main thread between phases.
struct Figures {
  std::atomic<std::uint64_t> sentShort{0}, sentSysex{0}, sentSysexBytes{0};
  std::atomic<std::uint64_t> gotShort{0}, gotSysex{0}, gotSysexBytes{0};
  std::atomic<std::uint64_t> badShort{0}, badSysex{0}, fragments{0}, outOfOrder{0}, late{0};
  std::atomic<std::uint64_t> lastActivityFrame{0};
  void Clear() {
    for (auto* counter : {&sentShort, &sentSysex, &sentSysexBytes, &gotShort, &gotSysex,
                          &gotSysexBytes, &badShort, &badSysex, &fragments, &outOfOrder, &late}) {
      counter->store(0);
    }
  }
};

// One port's sending side: the next message number and the message being written.
struct Sender {
  std::uint32_t number = 0;
  BYTE message[kMaxSysex];
  std::size_t size = 0;  // of `message`; 0 when the next one is still to be made
};

// One port's receiving side: a parser over the byte stream of all events in order.
struct Receiver {
  BYTE sysex[kMaxSysex + 16];
  std::size_t sysexSize = 0;
  bool inSysex = false;
  std::uint32_t last14 = 0;
  bool any = false;
};

struct Load {
  jack_client_t* client = nullptr;
  jack_port_t* outputs[kPorts] = {};
  jack_port_t* inputs[kPorts] = {};
  Sender senders[kPorts];
  Receiver receivers[kPorts];
  Figures figures;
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

// Makes port `p`'s next message.
void MakeMessage(Sender& sender, unsigned sysexPerMille) {
  const std::uint32_t n = sender.number++;
  const std::uint32_t low14 = n & 0x3FFF;
  if (Mix(n ^ 0x9e3779b9U) % 1000 < sysexPerMille) {
    const std::size_t length = kMinSysex + Mix(n ^ 0x51ed27U) % (kMaxSysex - kMinSysex + 1);
    BYTE* m = sender.message;
    m[0] = 0xF0;
    m[1] = 0x7D;
    m[2] = n & 0x7F;
    m[3] = (n >> 7) & 0x7F;
    m[4] = (n >> 14) & 0x7F;
    m[5] = length & 0x7F;
    m[6] = (length >> 7) & 0x7F;
    for (std::size_t i = 7; i + 1 < length; ++i) m[i] = PatternByte(n, i);
    m[length - 1] = 0xF7;
    sender.size = length;
    return;
  }
  sender.message[0] = ShortStatus(low14);
  sender.message[1] = low14 & 0x7F;
  sender.message[2] = (low14 >> 7) & 0x7F;
  sender.size = 3;
}

void CheckOrder(Receiver& receiver, std::uint32_t low14) {
  // Numbers only grow; a step back of more than half the 14-bit range means disorder.
  if (receiver.any && ((low14 - receiver.last14) & 0x3FFF) > 0x2000) load.figures.outOfOrder++;
  receiver.last14 = low14;
  receiver.any = true;
}

void CheckSysex(Receiver& r) {
  const BYTE* m = r.sysex;
  const std::size_t size = r.sysexSize;
  bool good = size >= kMinSysex && m[0] == 0xF0 && m[1] == 0x7D && m[size - 1] == 0xF7;
  std::uint32_t n = 0;
  if (good) {
    n = m[2] | m[3] << 7 | m[4] << 14;
    good = static_cast<std::size_t>(m[5] | m[6] << 7) == size;
    for (std::size_t i = 7; good && i + 1 < size; ++i) good = m[i] == PatternByte(n, i);
  }
  if (good) {
    load.figures.gotSysex++;
    load.figures.gotSysexBytes += size;
    CheckOrder(r, n & 0x3FFF);
  } else {
    load.figures.badSysex++;
  }
}

// Morvane sends each short message as an event of its own, with its status byte, and system
// exclusive data as events of at most one input buffer each: an event that begins with a data
// byte continues a system exclusive message. One whose beginning was lost is counted as a
// fragment, never parsed as short messages.
void ReceiveEvent(Receiver& r, const BYTE* bytes, std::size_t size) {
  if (size == 0) return;
  const BYTE first = bytes[0];
  if (first < 0x80 || first == 0xF7) {
    if (!r.inSysex) {
      load.figures.fragments++;
      return;
    }
  } else if (first == 0xF0) {
    if (r.inSysex) load.figures.badSysex++;  // the one before never ended
    r.inSysex = true;
    r.sysexSize = 0;
  } else {
    if (r.inSysex) load.figures.badSysex++;  // cut off by a short message
    r.inSysex = false;
    const std::uint32_t low14 = size == 3 ? bytes[1] | bytes[2] << 7 : 0;
    if (size == 3 && first == ShortStatus(low14)) {
      load.figures.gotShort++;
      CheckOrder(r, low14);
    } else {
      load.figures.badShort++;
    }
    return;
  }
  for (std::size_t i = 0; i < size; ++i) {
    if (r.sysexSize < sizeof r.sysex) r.sysex[r.sysexSize++] = bytes[i];
    if (bytes[i] == 0xF7) {
      r.inSysex = false;
      CheckSysex(r);
      return;
    }
  }
}

// Sends port `p`'s next message; false when JACK's buffer for this period is full.
bool SendOne(int p, void* buffer) {
  Sender& sender = load.senders[p];
  if (sender.size == 0) MakeMessage(sender, load.phase.sysexPerMille);
  // Asking for more room than is left would only make libjack complain.
  if (sender.size > jack_midi_max_event_size(buffer)) return false;
  if (jack_midi_event_write(buffer, 0, sender.message, sender.size) != 0) return false;
  if (sender.size == 3) {
    load.figures.sentShort++;
  } else {
    load.figures.sentSysex++;
    load.figures.sentSysexBytes += sender.size;
  }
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
      ReceiveEvent(load.receivers[p], event.buffer, event.size);
    }
    if (count > 0) load.figures.lastActivityFrame.store(load.frames.load() + frames);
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

std::string Grouped(std::uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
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
  while (load.frames - load.figures.lastActivityFrame.load() < second) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const Figures& f = load.figures;
  const std::uint64_t sent = f.sentShort + f.sentSysex;
  const std::uint64_t got = f.gotShort + f.gotSysex;
  std::printf(
      "phase %d: %s msgs at %s/s (%u per mille sysex) sent in %.2f s (%.0f msgs/s): "
      "sent %s short + %s sysex (%s bytes); received intact %s short + %s sysex (%s bytes); "
      "damaged %s short + %s sysex (+ %s sysex fragments); not received intact %s; "
      "out of order %s; late periods %s\n",
      index, Grouped(phase.count).c_str(), Grouped(std::uint64_t(phase.rate)).c_str(),
      phase.sysexPerMille, sending, double(sent) / sending, Grouped(f.sentShort).c_str(),
      Grouped(f.sentSysex).c_str(), Grouped(f.sentSysexBytes).c_str(), Grouped(f.gotShort).c_str(),
      Grouped(f.gotSysex).c_str(), Grouped(f.gotSysexBytes).c_str(), Grouped(f.badShort).c_str(),
      Grouped(f.badSysex).c_str(), Grouped(f.fragments).c_str(),
      Grouped(sent > got ? sent - got : 0).c_str(), Grouped(f.outOfOrder).c_str(),
      Grouped(f.late).c_str());
  std::fflush(stdout);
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
    if (std::sscanf(argv[i], "%lu:%lf:%u", &phase.count, &phase.rate, &phase.sysexPerMille) != 3) {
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
