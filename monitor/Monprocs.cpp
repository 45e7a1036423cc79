#include "monitor/Monprocs.h"

#include <algorithm>
#include <cstdio>

namespace {
constexpr std::uint16_t kDumpLimit = 200;

// The three column layouts share the timestamp and status columns; the name starts at
// column 33 in each.
std::string TwoDataBytes(const TMyMidiEvent& e, std::string_view name) {
  char text[96];
  std::snprintf(text, sizeof text, "%4.4X%4.4X   %2.2X       %2.2X    %2.2X     %.*s",
                e.Timestamp >> 16, e.Timestamp & 0xFFFFu, e.Status, e.DataByte1, e.DataByte2,
                static_cast<int>(name.size()), name.data());
  return text;
}

std::string OneDataByte(const TMyMidiEvent& e, std::string_view name) {
  char text[96];
  std::snprintf(text, sizeof text, "%4.4X%4.4X   %2.2X       %2.2X           %.*s",
                e.Timestamp >> 16, e.Timestamp & 0xFFFFu, e.Status, e.DataByte1,
                static_cast<int>(name.size()), name.data());
  return text;
}

std::string NoDataByte(const TMyMidiEvent& e, std::string_view name) {
  char text[96];
  std::snprintf(text, sizeof text, "%4.4X%4.4X   %2.2X                    %.*s", e.Timestamp >> 16,
                e.Timestamp & 0xFFFFu, e.Status, static_cast<int>(name.size()), name.data());
  return text;
}
}  // namespace

std::string SysexHexDump(const std::uint8_t* data, std::uint16_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const std::uint16_t shown = std::min(count, kDumpLimit);
  std::string dump;
  dump.reserve(3u * shown);
  for (std::uint16_t i = 0; i < shown; ++i) {
    dump += kDigits[data[i] >> 4];
    dump += kDigits[data[i] & 0x0F];
    dump += ' ';
  }
  return dump;
}

std::string MonitorLine(const TMyMidiEvent& event) {
  const unsigned kind = event.Status & 0xF0u;
  if (kind < 0x80) return "Unrecognized MIDI Event";
  if (kind != 0xF0) {
    const std::string_view name = ChannelMessageNames[(event.Status - 0x80u) / 16];
    if (kind == 0xC0 || kind == 0xD0) return OneDataByte(event, name);
    return TwoDataBytes(event, name);
  }
  const std::string_view name = SystemMessageNames[event.Status & 0x0Fu];
  switch (event.Status) {
    case 0xF0: {
      // A size without bytes breaks the event's invariant; show the count, read nothing.
      const std::uint16_t dumped = event.SysexData ? event.SysexSize : 0;
      return "Sysex (" + std::to_string(event.SysexSize) +
             "): " + SysexHexDump(event.SysexData.get(), dumped);
    }
    case 0xF1:
    case 0xF3:
      return OneDataByte(event, name);
    case 0xF2:
      return TwoDataBytes(event, name);
    default:
      return NoDataByte(event, name);
  }
}
