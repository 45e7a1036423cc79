// Monitor lines: one table of events and the exact lines they give.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "monitor/Monprocs.h"

namespace {

// One row of the table: the three bytes and the timestamp put into a fresh event, and the exact
// text MonitorLine must return for them.
struct LineCase {
  std::uint8_t status, data1, data2;
  std::uint32_t timestamp;
  const char* line;
};

// The rows pin the layout. The timestamp is eight upper-case hex digits (123456 gives 0001E240,
// 500 gives 000001F4), then the status and data bytes sit in fixed columns. C0–DF, F1 and F3 leave
// the second data column blank, F4–FF leave both blank, and any status below 0x80 gives only the
// unrecognized text.
const LineCase kLines[] = {
    {0x93, 0x3C, 0x64, 123456, "0001E240   93       3C    64     Note On"},
    {0x80, 0x00, 0x7F, 0, "00000000   80       00    7F     Note Off"},
    {0xAF, 0x3C, 0x01, 0xFFFFFFFF, "FFFFFFFF   AF       3C    01     Key Aftertouch"},
    {0xB0, 0x07, 0x65, 0x00010000, "00010000   B0       07    65     Control Change"},
    // One data byte: the second is not shown, even when it is not 0.
    {0xC5, 0x07, 0x55, 500, "000001F4   C5       07           Program Change"},
    {0xDE, 0x2A, 0x11, 500, "000001F4   DE       2A           Channel Aftertouch"},
    {0xE0, 0x00, 0x40, 500, "000001F4   E0       00    40     Pitch Bend"},
    {0xF1, 0x05, 0x09, 500, "000001F4   F1       05           MTC Quarter Frame"},
    {0xF2, 0x10, 0x20, 500, "000001F4   F2       10    20     Song Position Pointer"},
    {0xF3, 0x05, 0x00, 500, "000001F4   F3       05           Song Select"},
    {0xF4, 0x01, 0x02, 500, "000001F4   F4                    Undefined"},
    {0xF5, 0x00, 0x00, 500, "000001F4   F5                    Undefined"},
    {0xF6, 0x00, 0x00, 500, "000001F4   F6                    Tune Request"},
    {0xF7, 0x00, 0x00, 500, "000001F4   F7                    System Exclusive End"},
    {0xF8, 0x00, 0x00, 500, "000001F4   F8                    Timing Clock"},
    {0xF9, 0x00, 0x00, 500, "000001F4   F9                    Undefined"},
    {0xFA, 0x00, 0x00, 500, "000001F4   FA                    Start"},
    {0xFB, 0x00, 0x00, 500, "000001F4   FB                    Continue"},
    {0xFC, 0x00, 0x00, 500, "000001F4   FC                    Stop"},
    {0xFD, 0x00, 0x00, 500, "000001F4   FD                    Undefined"},
    {0xFE, 0x00, 0x00, 500, "000001F4   FE                    Active Sensing"},
    {0xFF, 0xAB, 0xCD, 0xABCDEF12, "ABCDEF12   FF                    System Reset"},
    // A data byte in the status field.
    {0x45, 0x3C, 0x64, 500, "Unrecognized MIDI Event"},
    {0x00, 0x00, 0x00, 0, "Unrecognized MIDI Event"},
    {0x7F, 0xFF, 0xFF, 0xFFFFFFFF, "Unrecognized MIDI Event"},
};

// A new event per row keeps fields from one row out of the next; the status printed on failure
// names the row.
TEST(MonitorLine, GivesTheFixedColumnLineOfEveryKindOfMessage) {
  for (const auto& c : kLines) {
    TMyMidiEvent event;
    event.Status = c.status;
    event.DataByte1 = c.data1;
    event.DataByte2 = c.data2;
    event.Timestamp = c.timestamp;
    EXPECT_EQ(MonitorLine(event), c.line) << "status " << int{c.status};
  }
}

TEST(MonitorLine, ColumnsLineUpUnderTheHeadingForEveryStatusFrom0x80) {
  // The heading is used only to find column offsets: "Message" starts at index 11 and
  // "Description" at index 33, which is where each line's status hex and description must begin.
  const std::string heading = "Timestamp  Message  Data1 Data2  Description            ";
  for (int status = 0x80; status <= 0xFF; ++status) {
    if (status == 0xF0) continue;  // the sysex line has columns of its own
    TMyMidiEvent event;
    event.Status = static_cast<std::uint8_t>(status);
    event.DataByte1 = 0x11;
    event.DataByte2 = 0x22;
    const std::string line = MonitorLine(event);
    // Two hex digits plus the terminating zero.
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", status);
    // At least 34 characters, so that index 33, the first character of the description, can be
    // read.
    ASSERT_GE(line.size(), 34u) << line;
    EXPECT_EQ(line.substr(heading.find("Message"), 2), hex) << line;
    // The description must start exactly at its column, with a blank just before it, for every
    // status from 0x80 to 0xFF.
    EXPECT_NE(line[heading.find("Description")], ' ') << line;
    EXPECT_EQ(line[heading.find("Description") - 1], ' ') << line;
  }
}

TEST(MonitorLine, SysexLineCountsEveryByteButShowsAtMostTwoHundred) {
  TMyMidiEvent small;
  small.Status = 0xF0;
  small.SysexSize = 3;
  small.SysexData = std::make_unique<std::uint8_t[]>(3);
  std::memcpy(small.SysexData.get(), "\xF0\x7E\xF7", 3);
  small.Timestamp = 500;
  // The byte count in parentheses, then each byte as two upper-case hex digits and a blank; the
  // timestamp is not shown.
  EXPECT_EQ(MonitorLine(small), "Sysex (3): F0 7E F7 ");

  TMyMidiEvent large;
  large.Status = 0xF0;
  large.SysexSize = 300;
  large.SysexData = std::make_unique<std::uint8_t[]>(300);
  std::string expectedDump;
  for (int i = 0; i < 300; ++i) {
    // i * 7 wraps when stored in a uint8_t, so the expected text masks with 0xFF to match, e.g. i
    // = 37 gives 259, stored and shown as 03.
    large.SysexData[i] = static_cast<std::uint8_t>(i * 7);
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", (i * 7) & 0xFF);
    if (i < 200) expectedDump += hex;
  }
  // The count shows all 300 bytes while the dump stops after the first 200.
  EXPECT_EQ(MonitorLine(large), "Sysex (300): " + expectedDump);

  TMyMidiEvent empty;
  empty.Status = 0xF0;
  // SysexSize 0 with no data gives the prefix alone.
  EXPECT_EQ(MonitorLine(empty), "Sysex (0): ");
}

TEST(SysexHexDump, UpperCaseTwoDigitsAndABlankPerByteWithoutReadingAnEmptyBlock) {
  const std::uint8_t bytes[] = {0x00, 0x0A, 0xAB, 0xFF};
  EXPECT_EQ(SysexHexDump(bytes, 4), "00 0A AB FF ");
  EXPECT_EQ(SysexHexDump(bytes, 1), "00 ");
  // Length 0 with a null pointer must give an empty string without reading through the pointer.
  EXPECT_EQ(SysexHexDump(nullptr, 0), "");
  std::vector<std::uint8_t> many(201, 0x5A);
  // 201 bytes still give 600 characters: the dump stops at 200 bytes of three characters each,
  // while 199 bytes give 597.
  EXPECT_EQ(SysexHexDump(many.data(), 201).size(), 600u);
  EXPECT_EQ(SysexHexDump(many.data(), 200).size(), 600u);
  EXPECT_EQ(SysexHexDump(many.data(), 199).size(), 597u);
}

}  // namespace
