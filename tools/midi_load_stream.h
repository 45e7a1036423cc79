// The message stream of the load generators (tools/midi_load on JACK, tools/alsa_midi_load on
// the ALSA sequencer) and its byte-exact check: one copy for both transports.
//
// Short messages are three bytes on channel 2 (never the Note Ons that Morvane corrects):
// status from the kinds below, then the low 14 bits of the port's message number. A system
// exclusive message is F0 7D, the 21-bit message number and the 14-bit total length in 7-bit
// bytes, a pattern made from the number, F7: 8 to 4,000 bytes in all. Every message describes
// itself, so each one received is checked and counted without any state shared with the sender.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace midi_load {

using BYTE = unsigned char;

constexpr int kPorts = 2;
constexpr std::size_t kMinSysex = 8;
constexpr std::size_t kMaxSysex = 4000;
constexpr BYTE kShortKinds[] = {0x91, 0x81, 0xA1, 0xB1, 0xE1};

inline std::uint32_t Mix(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

inline BYTE ShortStatus(std::uint32_t low14) {
  return kShortKinds[Mix(low14) % (sizeof kShortKinds)];
}

inline BYTE PatternByte(std::uint32_t number, std::size_t i) {
  return static_cast<BYTE>((number * 31 + i * 7) & 0x7F);
}

struct Phase {
  std::uint64_t count = 0;  // messages, over both ports
  double rate = 0;          // messages per second, over both ports
  unsigned sysexPerMille = 0;
};

// "<count>:<msgs-per-second>:<sysex-per-mille>"; false when `text` is not of that form.
inline bool ParsePhase(const char* text, Phase& phase) {
  unsigned long count = 0;
  if (std::sscanf(text, "%lu:%lf:%u", &count, &phase.rate, &phase.sysexPerMille) != 3) {
    return false;
  }
  phase.count = count;
  return true;
}

// What one phase did. Written by the sending and receiving threads, read by the main thread
// between phases.
struct Figures {
  std::atomic<std::uint64_t> sentShort{0}, sentSysex{0}, sentSysexBytes{0};
  std::atomic<std::uint64_t> gotShort{0}, gotSysex{0}, gotSysexBytes{0};
  std::atomic<std::uint64_t> badShort{0}, badSysex{0}, fragments{0}, outOfOrder{0}, late{0};
  void Clear() {
    for (auto* counter : {&sentShort, &sentSysex, &sentSysexBytes, &gotShort, &gotSysex,
                          &gotSysexBytes, &badShort, &badSysex, &fragments, &outOfOrder, &late}) {
      counter->store(0);
    }
  }
  // Counts one message handed to the MIDI system.
  void Sent(std::size_t size) {
    if (size == 3) {
      sentShort++;
    } else {
      sentSysex++;
      sentSysexBytes += size;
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

// Makes the sender's next message.
inline void MakeMessage(Sender& sender, unsigned sysexPerMille) {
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

inline void CheckOrder(Receiver& receiver, Figures& figures, std::uint32_t low14) {
  // Numbers only grow; a step back of more than half the 14-bit range means disorder.
  if (receiver.any && ((low14 - receiver.last14) & 0x3FFF) > 0x2000) figures.outOfOrder++;
  receiver.last14 = low14;
  receiver.any = true;
}

inline void CheckSysex(Receiver& r, Figures& figures) {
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
    figures.gotSysex++;
    figures.gotSysexBytes += size;
    CheckOrder(r, figures, n & 0x3FFF);
  } else {
    figures.badSysex++;
  }
}

// Morvane sends each short message as an event of its own, with its status byte, and system
// exclusive data as events of at most one input buffer each: an event that begins with a data
// byte continues a system exclusive message. One whose beginning was lost is counted as a
// fragment, never parsed as short messages.
inline void ReceiveEvent(Receiver& r, Figures& figures, const BYTE* bytes, std::size_t size) {
  if (size == 0) return;
  const BYTE first = bytes[0];
  if (first < 0x80 || first == 0xF7) {
    if (!r.inSysex) {
      figures.fragments++;
      return;
    }
  } else if (first == 0xF0) {
    if (r.inSysex) figures.badSysex++;  // the one before never ended
    r.inSysex = true;
    r.sysexSize = 0;
  } else {
    if (r.inSysex) figures.badSysex++;  // cut off by a short message
    r.inSysex = false;
    const std::uint32_t low14 = size == 3 ? bytes[1] | bytes[2] << 7 : 0;
    if (size == 3 && first == ShortStatus(low14)) {
      figures.gotShort++;
      CheckOrder(r, figures, low14);
    } else {
      figures.badShort++;
    }
    return;
  }
  for (std::size_t i = 0; i < size; ++i) {
    if (r.sysexSize < sizeof r.sysex) r.sysex[r.sysexSize++] = bytes[i];
    if (bytes[i] == 0xF7) {
      r.inSysex = false;
      CheckSysex(r, figures);
      return;
    }
  }
}

inline std::string Grouped(std::uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Main thread. The line of figures for one phase that took `sending` seconds to send; the load
// benchmarks read "not received intact N;" from it.
inline void PrintFigures(int index, const Phase& phase, const Figures& f, double sending) {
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

}  // namespace midi_load
