// The routing rules alone, without a window or a MIDI system: what is dropped, what is
// softened and by how much, and that every other message passes with exactly its own bytes.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "midi/RouteRules.h"

namespace {

struct RouteCase {
  const char* what;
  DWORD arrived;  // status in bits 0-7
  int tweak;
  DWORD sent;  // 0: dropped
};

const RouteCase kCases[] = {
    {"black key softened", 0x643D90, 16, 0x543D90},
    {"lowest black key (22)", 0x641690, 16, 0x541690},
    {"highest black key (106)", 0x646A90, 16, 0x546A90},
    {"lowest key (21, white)", 0x641590, 16, 0x641590},
    {"highest key (108, white)", 0x646C90, 16, 0x646C90},
    {"black pitch class below the range (10)", 0x640A90, 16, 0x640A90},
    {"black pitch class above the range (118)", 0x647690, 16, 0x647690},
    {"white key", 0x643C90, 16, 0x643C90},
    {"velocity 16: below the window", 0x103D90, 16, 0x103D90},
    {"velocity 17: lowest softened, to 1", 0x113D90, 16, 0x013D90},
    {"velocity 111: highest softened", 0x6F3D90, 16, 0x5F3D90},
    {"velocity 112: above the window", 0x703D90, 16, 0x703D90},
    {"velocity 0 (a release)", 0x003D90, 16, 0x003D90},
    {"tweak 0 leaves the velocity", 0x643D90, 0, 0x643D90},
    {"tweak 32", 0x643D90, 32, 0x443D90},
    {"tweak equal to the velocity: never silenced", 0x143D90, 20, 0x013D90},
    {"tweak above the velocity: never wrapped round", 0x113D90, 32, 0x013D90},
    {"Note On channel 2", 0x643D91, 16, 0x643D91},
    {"Note On channel 16", 0x643D9F, 16, 0x643D9F},
    {"Note Off on a black key", 0x403D80, 16, 0x403D80},
    {"polyphonic pressure on a black key", 0x643DA0, 16, 0x643DA0},
    {"control change", 0x6407B0, 16, 0x6407B0},
    {"program change: one data byte, the rest cleared", 0x7705C0, 16, 0x05C0},
    {"channel pressure: one data byte", 0x20D3, 16, 0x20D3},
    {"pitch bend", 0x4000E0, 16, 0x4000E0},
    {"time code quarter frame: one data byte", 0x5523F1, 16, 0x23F1},
    {"song position: two data bytes", 0x2010F2, 16, 0x2010F2},
    {"song select: one data byte", 0x05F3, 16, 0x05F3},
    {"tune request: the status alone", 0x6400F6, 16, 0xF6},
    {"timing clock dropped", 0xF8, 16, 0},
    {"active sensing dropped", 0xFE, 16, 0},
    {"start passes", 0xFA, 16, 0xFA},
    {"continue passes", 0xFB, 16, 0xFB},
    {"stop passes", 0xFC, 16, 0xFC},
    {"reset passes", 0xFF, 16, 0xFF},
};

TEST(RouteRules, EachMessageIsDroppedSoftenedOrPassedWithItsOwnBytes) {
  for (const RouteCase& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RoutedShortMessage(c.arrived, c.tweak), c.sent);
  }
}

TEST(RouteRules, TheBlackKeysAreExactlyThe36OfThe88KeyRange) {
  const std::vector<int> expected = {22, 25, 27, 30, 32, 34, 37, 39, 42, 44,  46,  49,
                                     51, 54, 56, 58, 61, 63, 66, 68, 70, 73,  75,  78,
                                     80, 82, 85, 87, 90, 92, 94, 97, 99, 102, 104, 106};
  std::vector<int> black;
  for (int note = 0; note < 128; ++note) {
    if (IsBlackKey(note)) black.push_back(note);
  }
  EXPECT_EQ(black, expected);
}

TEST(RouteRules, OnlyTheOneByteClockAndSensingAreDroppedOnArrival) {
  EXPECT_TRUE(IsDroppedOnArrival(0xF8));
  EXPECT_TRUE(IsDroppedOnArrival(0xFE));
  // With a data byte, or wider than a packed message (a header address), they are no such
  // messages.
  for (const std::uint64_t other :
       {std::uint64_t{0x01FE}, std::uint64_t{0x1000000F8}, std::uint64_t{0xFA}, std::uint64_t{0xFF},
        std::uint64_t{0x643C90}}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(IsDroppedOnArrival(other));
  }
}

TEST(RouteRules, SoftenedVelocityIsTheVelocityLessTheTweakNeverBelowOne) {
  for (int velocity = kLowestSoftened; velocity <= kHighestSoftened; ++velocity) {
    for (int tweak = kMinTweak; tweak <= kMaxTweak; ++tweak) {
      const int expected = velocity - tweak < 1 ? 1 : velocity - tweak;
      ASSERT_EQ(SoftenedVelocity(static_cast<std::uint8_t>(velocity), tweak), expected)
          << velocity << " less " << tweak;
    }
  }
}

// A table in which every note and velocity has a velocity of its own, so that a lookup at the
// wrong place cannot give the right answer.
std::unique_ptr<TCalibrationTable> DistinctTable() {
  auto table = std::make_unique<TCalibrationTable>();
  for (int note = 0; note < 128; ++note) {
    for (int velocity = 1; velocity < 128; ++velocity) {
      table->Set(note, velocity, (note * 7 + velocity * 3) % 127 + 1);
    }
  }
  return table;
}

// With a calibration, channel 1's Note Ons for notes 22 to 106 take the table's velocity at any
// velocity but 0; every other message of any status, note and velocity goes out as it does
// without one, whatever the tweak.
TEST(RouteRules, TheCalibratedCorrectionLooksUpOnlyChannel1sNoteOnsInItsWindow) {
  const auto table = DistinctTable();
  for (const int tweak : {0, 16, 32}) {
    for (DWORD status = 0x80; status <= 0xFF; ++status) {
      for (DWORD note = 0; note < 128; ++note) {
        for (DWORD velocity = 0; velocity < 128; ++velocity) {
          const DWORD packed = status | note << 8 | velocity << 16;
          const bool lookedUp = status == 0x90 && note >= 22 && note <= 106 && velocity != 0;
          const DWORD expected = lookedUp
                                     ? (packed & 0xFFFF) | DWORD{table->Sent(note, velocity)} << 16
                                     : RoutedShortMessage(packed, 0);
          ASSERT_EQ(RoutedShortMessage(packed, tweak, table.get()), expected)
              << std::hex << packed << " tweak " << std::dec << tweak;
          ASSERT_EQ(RoutedShortMessage(packed, tweak, nullptr), RoutedShortMessage(packed, tweak))
              << "without a table the tweak corrects";
        }
      }
    }
  }
}

TEST(RouteRules, CorrectedVelocityTellsWhatIsCorrectedByTheTableOrTheTweak) {
  const auto table = DistinctTable();
  const struct {
    const char* what;
    std::uint8_t status, note, velocity;
    const TCalibrationTable* table;
    std::optional<std::uint8_t> sent;
  } cases[] = {
      {"black key by the tweak", 0x90, 61, 100, nullptr, 84},
      {"white key: the tweak leaves it", 0x90, 60, 100, nullptr, std::nullopt},
      {"white key by the table", 0x90, 60, 100, table.get(), table->Sent(60, 100)},
      {"velocity 5 by the table", 0x90, 61, 5, table.get(), table->Sent(61, 5)},
      {"velocity 127 by the table", 0x90, 61, 127, table.get(), table->Sent(61, 127)},
      {"a release, never", 0x90, 61, 0, table.get(), std::nullopt},
      {"note 21, outside the window", 0x90, 21, 100, table.get(), std::nullopt},
      {"note 107, outside the window", 0x90, 107, 100, table.get(), std::nullopt},
      {"channel 2", 0x91, 61, 100, table.get(), std::nullopt},
      {"Note Off", 0x80, 61, 100, table.get(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CorrectedVelocity(c.status, c.note, c.velocity, 16, c.table), c.sent);
  }
}

// Whatever it is asked to hold, the table never sends a release or a byte above 127, and never
// changes a note outside its window or a velocity of 0.
TEST(RouteRules, ACalibrationTableKeepsEveryVelocitySentWithin1To127) {
  TCalibrationTable table;
  const TCalibrationTable identity;
  const struct {
    int note, velocity, set, sent;
  } cases[] = {{61, 40, 0, 1},   {61, 41, -30, 1}, {61, 42, 128, 127}, {61, 43, 500, 127},
               {61, 44, 77, 77}, {22, 1, 9, 9},    {106, 127, 3, 3}};
  for (const auto& c : cases) {
    table.Set(c.note, c.velocity, c.set);
    EXPECT_EQ(table.Sent(static_cast<std::uint8_t>(c.note), static_cast<std::uint8_t>(c.velocity)),
              c.sent)
        << c.note << "/" << c.velocity << " set to " << c.set;
  }
  for (const auto& [note, velocity] : {std::pair{61, 0}, {21, 50}, {107, 50}, {0, 10}, {127, 1}}) {
    table.Set(note, velocity, 99);
    EXPECT_EQ(table.Sent(static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity)),
              identity.Sent(static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity)));
  }
}

}  // namespace
