// The choice of MIDI system while the program runs: names, the environment that fixes it, the
// switch and what it refuses, and the device-set generation across a change of system. Switching
// to and from a real system is tested on JACK (realmidi_jack_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/midiservice/MidiService.h"
#include "platform/midiservice/MidiSystem.h"
#include "platform/midiservice/driver/Drivers.h"
#include "platform/midiservice/virtual/VirtualMidi.h"
#include "scoped_environment.h"

namespace {

using platform::MidiSwitchResult;
using platform::MidiSystem;
using Names = std::vector<std::string>;

Names InputNames() {
  Names names;
  for (UINT i = 0; i < midiInGetNumDevs(); ++i) {
    MIDIINCAPSA caps{};
    if (midiInGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR) names.push_back(caps.szPname);
  }
  return names;
}

class MidiSystemTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::SetMidiDriver(nullptr); }

  ScopedEnvironment unfixed_{"MORVANE_MIDI", nullptr};
  ScopedEnvironment inputs_{"MORVANE_VIRTUAL_INPUTS", "KESTRA,MIDIIN2 (KESTRA)"};
  ScopedEnvironment outputs_{"MORVANE_VIRTUAL_OUTPUTS", "KES"};
};

TEST(MidiSystemNames, EachSystemIsFoundByItsOwnNameAlone) {
  for (const MidiSystem system : {MidiSystem::Virtual, MidiSystem::Alsa, MidiSystem::Jack}) {
    EXPECT_EQ(platform::MidiSystemNamed(platform::MidiSystemName(system)), system);
  }
  for (const char* name : {"", "ALSA", "Jack", "jack ", "none", "alsa2"}) {
    EXPECT_EQ(platform::MidiSystemNamed(name), std::nullopt) << name;
  }
}

// MORVANE_MIDI wins over any switch when it names a system; a value it does not know chooses
// automatically at start, and leaves the switch free.
TEST_F(MidiSystemTest, TheEnvironmentFixesTheSystemOnlyWhenItNamesOne) {
  const struct {
    const char* value;
    bool fixed;
  } cases[] = {{"virtual", true}, {"alsa", true}, {"jack", true}, {"bogus", false}, {"", false}};
  platform::SetMidiDriver(std::make_shared<platform::VirtualMidiDriver>());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ScopedEnvironment setting("MORVANE_MIDI", c.value);
    EXPECT_EQ(platform::MidiSystemFixedByEnvironment(), c.fixed);
    const MidiSwitchResult result = platform::SwitchMidiSystem(MidiSystem::Virtual);
    EXPECT_EQ(result,
              c.fixed ? MidiSwitchResult::FixedByEnvironment : MidiSwitchResult::AlreadyInUse);
  }
}

TEST_F(MidiSystemTest, FromNoSystemTheSwitchListsTheNewSystemsDevicesAndMovesTheGenerationOn) {
  platform::SetMidiDriver(platform::MakeNullMidiDriver());
  EXPECT_EQ(platform::MidiSystemInUse(), std::nullopt);
  const std::uint64_t before = platform::MidiDeviceSetGeneration();
  EXPECT_EQ(midiInGetNumDevs(), 0u);

  ASSERT_EQ(platform::SwitchMidiSystem(MidiSystem::Virtual), MidiSwitchResult::Switched);
  EXPECT_EQ(platform::MidiSystemInUse(), MidiSystem::Virtual);
  EXPECT_GT(platform::MidiDeviceSetGeneration(), before);
  EXPECT_EQ(InputNames(), (Names{"KESTRA", "MIDIIN2 (KESTRA)"}));
  EXPECT_EQ(midiOutGetNumDevs(), 1u);
  HMIDIOUT out = nullptr;
  ASSERT_EQ(midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);

  const std::uint64_t switched = platform::MidiDeviceSetGeneration();
  EXPECT_EQ(platform::SwitchMidiSystem(MidiSystem::Virtual), MidiSwitchResult::AlreadyInUse);
  EXPECT_EQ(platform::MidiDeviceSetGeneration(), switched);
}

// Before the service's first use the switch makes the start's choice: the automatic one (ALSA,
// JACK or none, whatever this machine has) is never made.
TEST_F(MidiSystemTest, BeforeTheFirstUseTheSwitchMakesTheStartsChoice) {
  platform::SetMidiDriver(nullptr);
  ASSERT_EQ(platform::SwitchMidiSystem(MidiSystem::Virtual), MidiSwitchResult::Switched);
  EXPECT_EQ(platform::MidiSystemInUse(), MidiSystem::Virtual);
  EXPECT_EQ(InputNames(), (Names{"KESTRA", "MIDIIN2 (KESTRA)"}));
}

// Each of the four devices that may be open holds the switch back, and the device stays usable.
TEST_F(MidiSystemTest, AnyOpenDeviceHoldsTheSwitchBack) {
  const auto driver = std::make_shared<platform::VirtualMidiDriver>(Names{"In"}, Names{"Out"});
  platform::SetMidiDriver(driver);
  HMIDIIN in = nullptr;
  ASSERT_EQ(midiInOpen(&in, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  for (const MidiSystem wanted : {MidiSystem::Alsa, MidiSystem::Jack}) {
    EXPECT_EQ(platform::SwitchMidiSystem(wanted), MidiSwitchResult::DevicesOpen);
  }
  EXPECT_EQ(midiInStart(in), MMSYSERR_NOERROR);
  EXPECT_EQ(midiInClose(in), MMSYSERR_NOERROR);

  HMIDIOUT out = nullptr;
  ASSERT_EQ(midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  EXPECT_EQ(platform::SwitchMidiSystem(MidiSystem::Jack), MidiSwitchResult::DevicesOpen);
  EXPECT_EQ(midiOutShortMsg(out, 0x403C90), MMSYSERR_NOERROR);
  EXPECT_TRUE(driver->WaitSent("Out", 1));
  EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
  EXPECT_EQ(platform::MidiSystemInUse(), MidiSystem::Virtual);
}

// Each driver counts its generation from its own start, so a new driver could report a value
// that the old one reported before, and a list that compares generations would miss the change.
TEST_F(MidiSystemTest, TheGenerationMovesOnPastEveryValueReportedWhenTheDriverIsReplaced) {
  auto older = std::make_shared<platform::VirtualMidiDriver>();
  platform::SetMidiDriver(older);
  std::vector<std::uint64_t> seen = {platform::MidiDeviceSetGeneration()};
  for (const char* name : {"A", "B", "C"}) {
    older->AddInput(name);
    seen.push_back(platform::MidiDeviceSetGeneration());
  }
  auto newer = std::make_shared<platform::VirtualMidiDriver>();
  platform::SetMidiDriver(newer);
  const std::uint64_t replaced = platform::MidiDeviceSetGeneration();
  for (const std::uint64_t earlier : seen) EXPECT_GT(replaced, earlier);
  newer->AddInput("D");
  EXPECT_GT(platform::MidiDeviceSetGeneration(), replaced);
}

// A system that cannot be used now leaves the one in use (where this machine lacks it).
TEST_F(MidiSystemTest, ASystemThatCannotBeUsedLeavesTheOneInUse) {
  std::optional<MidiSystem> missing;
  for (const MidiSystem system : platform::kUserMidiSystems) {
    if (!platform::MidiSystemAvailable(system)) missing = system;
  }
  if (!missing) GTEST_SKIP() << "ALSA and JACK can both be used here";
  platform::SetMidiDriver(std::make_shared<platform::VirtualMidiDriver>(Names{"In"}, Names{}));
  const std::uint64_t before = platform::MidiDeviceSetGeneration();
  EXPECT_EQ(platform::SwitchMidiSystem(*missing), MidiSwitchResult::Unavailable);
  EXPECT_EQ(platform::MidiSystemInUse(), MidiSystem::Virtual);
  EXPECT_EQ(InputNames(), Names{"In"});
  EXPECT_EQ(platform::MidiDeviceSetGeneration(), before);
}

}  // namespace
