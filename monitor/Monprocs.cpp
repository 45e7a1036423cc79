/*
 * MonitorLine picks its text by status: below 0x80 a fixed line, 0xF0 the byte count and a hex
 * dump of up to 200 bytes, and anything else a name from the two tables in one of three column
 * layouts, chosen by how many data bytes the status calls for.
 */
#include "monitor/Monprocs.h"

#include <algorithm>
#include <cstdio>

#include "platform/midiservice/driver/MidiMessage.h"

namespace {
constexpr std::uint16_t kDumpLimit = 200;

// The three column layouts share the timestamp and status columns; the name starts at
// column 33 in each.
std::string TwoDataBytes(const TMyMidiEvent& e, std::string_view name) {
  char text[96];
  // The timestamp prints as its high and low 16 bits, four hex digits each, so 0x12345 shows as
  // 00012345; snprintf cuts a name too long for the buffer.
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
  // A count of 300 dumps 200 bytes, 600 characters.
  const std::uint16_t shown = std::min(count, kDumpLimit);
  std::string dump;
  dump.reserve(3u * shown);
  for (std::uint16_t i = 0; i < shown; ++i) {
    // High nibble, then low: 0x3A gives "3A ".
    dump += kDigits[data[i] >> 4];
    dump += kDigits[data[i] & 0x0F];
    dump += ' ';
  }
  return dump;
}

std::string MonitorLine(const TMyMidiEvent& event) {
  // A byte below 0x80 is a data byte, never a status.
  if (event.Status < 0x80) return "Unrecognized MIDI Event";
  if (event.Status == 0xF0) {
    // A size without bytes breaks the event's invariant; show the count, read nothing.
    const std::uint16_t dumped = event.SysexData ? event.SysexSize : 0;
    return "Sysex (" + std::to_string(event.SysexSize) +
           "): " + SysexHexDump(event.SysexData.get(), dumped);
  }
  // Status 0x93 gives (0x93 - 0x80) / 16 = 1, "Note On"; 0xF8 gives index 8, "Timing Clock".
  const std::string_view name = event.Status < 0xF0
                                    ? ChannelMessageNames[(event.Status - 0x80u) / 16]
                                    : SystemMessageNames[event.Status & 0x0Fu];
  // Any count other than 1 or 2 takes the layout without data bytes.
  switch (platform::ShortMessageDataBytes(event.Status)) {
    case 2:
      return TwoDataBytes(event, name);
    case 1:
      return OneDataByte(event, name);
    default:
      return NoDataByte(event, name);
  }
}
