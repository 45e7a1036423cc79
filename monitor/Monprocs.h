#pragma once
// One fixed-column text line per MIDI event, lined up under the monitor heading
// "Timestamp  Message  Data1 Data2  Description            ". Main thread only.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "midi/Miditype.h"

// Indexed by (status - 0x80) / 16 for status 0x80-0xFF.
inline constexpr std::array<std::string_view, 8> ChannelMessageNames = {
    "Note Off",           "Note On",    "Key Aftertouch", "Control Change", "Program Change",
    "Channel Aftertouch", "Pitch Bend", "System Message",
};

// Indexed by the low four bits of a status byte 0xF0-0xFF.
inline constexpr std::array<std::string_view, 16> SystemMessageNames = {
    "System Exclusive",
    "MTC Quarter Frame",
    "Song Position Pointer",
    "Song Select",
    "Undefined",
    "Undefined",
    "Tune Request",
    "System Exclusive End",
    "Timing Clock",
    "Undefined",
    "Start",
    "Continue",
    "Stop",
    "Undefined",
    "Active Sensing",
    "System Reset",
};

// The monitor line of `event`; never fails, whatever the fields hold.
std::string MonitorLine(const TMyMidiEvent& event);

// "XX " for each of the first min(count, 200) bytes. `data` is not read when count is 0.
std::string SysexHexDump(const std::uint8_t* data, std::uint16_t count);
