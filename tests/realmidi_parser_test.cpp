/*
 * Checks a MIDI byte parser by feeding it streams of raw events and comparing, in order, what it
 * passes to a recording sink. Each parameter case gets a fresh sink and parser. Every event in the
 * case goes to the parser in its own Feed call, and the sink's log is compared with the expected
 * lines. The cases cover message lengths by status, running status, real-time bytes inside other
 * messages, system exclusive data split over events, and stray bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/midiservice/jack/MidiByteParser.h"

namespace {

// Writes down what the parser hands on, in order: "S xxxxxx" for a short message (packed, hex)
// and "X bytes..." for a piece of system exclusive data.
class RecordingSink final : public platform::InputSink {
 public:
  void ShortMessage(DWORD packed) noexcept override {
    char text[16];
    // The packed value keeps the status in the low byte and the data bytes above it, so 90 3C 64
    // logs as "S 643C90", and a missing data byte shows as zeros: C0 05 logs as "S 0005C0".
    std::snprintf(text, sizeof text, "S %06X", packed);
    calls.emplace_back(text);
  }
  // Each call becomes one log entry, so the expected strings show how the parser splits system
  // exclusive data. A real-time FE inside F0 01 02 F7 gives "X F0 01", then "S 0000FE", then "X 02
  // F7".
  void SysexBytes(const BYTE* data, std::size_t count) noexcept override {
    std::string text = "X";
    for (std::size_t i = 0; i < count; ++i) {
      char byte[4];
      // Three characters plus the terminator fill the four-byte buffer.
      std::snprintf(byte, sizeof byte, " %02X", data[i]);
      text += byte;
    }
    calls.push_back(text);
  }
  void DeliverPending() noexcept override {}   // the parser never calls it
  void Lost(std::size_t) noexcept override {}  // nor this
  std::vector<std::string> calls;
};

// Each inner vector of events is one Feed call, and expected lists the sink's log lines in order.
struct ParseCase {
  const char* what;
  std::vector<std::vector<BYTE>> events;
  std::vector<std::string> expected;
};

class MidiByteParserTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(MidiByteParserTest, HandsOnWholeMessagesInOrder) {
  RecordingSink sink;
  platform::MidiByteParser parser(sink);
  // Feeding events one by one shows that running status and an open system exclusive message carry
  // across calls to Feed.
  for (const auto& event : GetParam().events) parser.Feed(event.data(), event.size());
  EXPECT_EQ(sink.calls, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, MidiByteParserTest,
    ::testing::Values(ParseCase{"every length by status",
                                {{0x80, 0x3C, 0x40},
                                 {0x90, 0x3C, 0x64},
                                 {0xA0, 0x3C, 0x10},
                                 {0xB0, 0x07, 0x64},
                                 {0xC0, 0x05},
                                 {0xD0, 0x20},
                                 {0xE0, 0x00, 0x40},
                                 {0xF1, 0x23},
                                 {0xF2, 0x10, 0x20},
                                 {0xF3, 0x05},
                                 {0xF6},
                                 {0xF8},
                                 {0xFE},
                                 {0xFF}},
                                {"S 403C80", "S 643C90", "S 103CA0", "S 6407B0", "S 0005C0",
                                 "S 0020D0", "S 4000E0", "S 0023F1", "S 2010F2", "S 0005F3",
                                 "S 0000F6", "S 0000F8", "S 0000FE", "S 0000FF"}},
                      ParseCase{"running status within and across events",
                                {{0x90, 0x3C, 0x64, 0x3E, 0x65}, {0x40, 0x00}},
                                {"S 643C90", "S 653E90", "S 004090"}},
                      ParseCase{"system common ends running status",
                                {{0x90, 0x3C, 0x64, 0xF3, 0x01, 0x3E, 0x65}},
                                {"S 643C90", "S 0001F3"}},
                      ParseCase{"real time inside a message and inside system exclusive",
                                {{0x90, 0xF8, 0x3C, 0x64}, {0xF0, 0x01, 0xFE, 0x02, 0xF7}},
                                {"S 0000F8", "S 643C90", "X F0 01", "S 0000FE", "X 02 F7"}},
                      ParseCase{"system exclusive in pieces over several events",
                                {{0xF0, 0x7E, 0x01}, {0x02, 0x03}, {0x04, 0xF7, 0xC0, 0x05}},
                                {"X F0 7E 01", "X 02 03", "X 04 F7", "S 0005C0"}},
                      ParseCase{
                          "a status byte cuts system exclusive off",
                          {{0xF0, 0x01, 0x02, 0x90, 0x3C, 0x64}, {0xF0, 0x03, 0xF0, 0x04, 0xF7}},
                          {"X F0 01 02", "S 643C90", "X F0 03", "X F0 04 F7"}},
                      ParseCase{"stray data and a stray end are dropped",
                                {{0x3C, 0x64}, {0xF7}, {0x3C}, {0xC0, 0x05}},
                                {"S 0005C0"}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) {
      std::string name = info.param.what;
      for (char& c : name) {
        // Test names may hold only letters, digits and underscores, so "every length by status"
        // becomes "every_length_by_status". The cast keeps isalnum from getting a negative char.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

}  // namespace
