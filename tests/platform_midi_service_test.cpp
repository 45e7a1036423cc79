// The MIDI service's calls that need no running device: enumeration, capability records,
// error texts, argument and handle checks, and the choice of MIDI system.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/midiservice/MidiService.h"
#include "platform/midiservice/virtual/VirtualMidi.h"

namespace {

using Names = std::vector<std::string>;

// Fixture that installs a virtual driver per test; every midi* call under test goes through
// whichever driver SetMidiDriver last installed.
class MidiServiceCallsTest : public ::testing::Test {
 protected:
  // Device numbers follow the order of the names given. A second call within a test replaces the
  // driver, so the earlier lists and their numbers are gone.
  void Use(const Names& inputs, const Names& outputs) {
    driver_ = std::make_shared<platform::VirtualMidiDriver>(inputs, outputs);
    platform::SetMidiDriver(driver_);
  }
  // Clearing the driver keeps one test's virtual devices out of the next, which then starts with
  // no driver chosen.
  void TearDown() override { platform::SetMidiDriver(nullptr); }

  // Kept so a test can add or remove devices on the very driver the service is using.
  std::shared_ptr<platform::VirtualMidiDriver> driver_;
};

TEST_F(MidiServiceCallsTest, CapabilitiesNameEveryDeviceAndTheMapper) {
  // 120 ASCII characters, then two-byte characters straddling the 127-byte limit.
  const std::string longName = std::string(120, 'k') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
  // Input 1 is 130 bytes long: 120 'k' bytes followed by five two-byte characters.
  Use({"KESTRA 1", longName}, {"KES", "Synth"});
  ASSERT_EQ(midiInGetNumDevs(), 2u);
  ASSERT_EQ(midiOutGetNumDevs(), 2u);

  MIDIINCAPSA in{};
  ASSERT_EQ(midiInGetDevCapsA(0, &in, sizeof in), MMSYSERR_NOERROR);
  EXPECT_STREQ(in.szPname, "KESTRA 1");
  EXPECT_EQ(in.vDriverVersion, 0x0100u);
  const WORD product = in.wPid;
  // The limit is 127 bytes. The 120 'k' bytes and three whole characters make 126 bytes. A fourth
  // character would need bytes 127 and 128, so it is dropped rather than split, which gives
  // substr(0, 126).
  ASSERT_EQ(midiInGetDevCapsA(1, &in, sizeof in), MMSYSERR_NOERROR);
  const std::string cut = in.szPname;
  EXPECT_EQ(cut, longName.substr(0, 126)) << "cut before the character that does not fit whole";
  // Device 0 is read again after device 1, so the product id is shown not to depend on which
  // device was asked for last.
  ASSERT_EQ(midiInGetDevCapsA(0, &in, sizeof in), MMSYSERR_NOERROR);
  EXPECT_EQ(in.wPid, product) << "stable for the same device";
  // Id 2 is one past the two inputs, and a null record is refused before any lookup.
  EXPECT_EQ(midiInGetDevCapsA(2, &in, sizeof in), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(midiInGetDevCapsA(0, nullptr, sizeof in), MMSYSERR_INVALPARAM);

  MIDIOUTCAPSA out{};
  ASSERT_EQ(midiOutGetDevCapsA(1, &out, sizeof out), MMSYSERR_NOERROR);
  EXPECT_STREQ(out.szPname, "Synth");
  EXPECT_EQ(out.wTechnology, MOD_MIDIPORT);
  EXPECT_EQ(midiOutGetDevCapsA(2, &out, sizeof out), MMSYSERR_BADDEVICEID);
  // The mapper, by its UINT number and by an int -1 widened to UINT_PTR.
  for (const UINT_PTR mapper : {UINT_PTR{MIDI_MAPPER}, static_cast<UINT_PTR>(-1)}) {
    MIDIOUTCAPSA caps{};
    // Both spellings must resolve to the mapper record, not to a device number.
    ASSERT_EQ(midiOutGetDevCapsA(mapper, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "MIDI Mapper");
    EXPECT_EQ(caps.wTechnology, MOD_MAPPER);
  }

  // With empty lists the mapper still has a capability record, but opening it fails because there
  // is no output behind it.
  Use({}, {});
  EXPECT_EQ(midiInGetNumDevs(), 0u);
  EXPECT_EQ(midiInGetDevCapsA(0, &in, sizeof in), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(midiOutGetDevCapsA(MIDI_MAPPER, &out, sizeof out), MMSYSERR_NOERROR)
      << "the mapper is listed even with no output behind it";
  HMIDIOUT handle = nullptr;
  EXPECT_EQ(midiOutOpen(&handle, MIDI_MAPPER, 0, 0, CALLBACK_NULL), MIDIERR_NODEVICE);
}

// The records carry each device's client as the MIDI system reports it: given by the driver
// where the name does not show it, else the part of the name before the first ':'.
TEST_F(MidiServiceCallsTest, CapabilitiesCarryTheClientOfEachDevice) {
  Use({"Midi Through:Port-0"}, {"KES"});
  // The second argument gives a client to a name that has no ':'.
  driver_->AddInput("KESTRA-1 MIDI 1", "KESTRA-1");
  driver_->AddOutput("KES MIDI 1", "KES");
  const std::pair<const char*, const char*> inputs[] = {{"Midi Through:Port-0", "Midi Through"},
                                                        {"KESTRA-1 MIDI 1", "KESTRA-1"}};
  for (UINT i = 0; i < 2; ++i) {
    MIDIINCAPSA caps{};
    ASSERT_EQ(midiInGetDevCapsA(i, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, inputs[i].first);
    EXPECT_STREQ(caps.szClient, inputs[i].second);
  }
  // Output 0 "KES" has no ':', so the whole name is its client. Output 1 gets "KES" from the
  // driver, and the mapper reports "MIDI Mapper".
  const std::pair<UINT, const char*> outputs[] = {
      {0, "KES"}, {1, "KES"}, {MIDI_MAPPER, "MIDI Mapper"}};
  for (const auto& [id, client] : outputs) {
    MIDIOUTCAPSA caps{};
    ASSERT_EQ(midiOutGetDevCapsA(id, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szClient, client) << caps.szPname;
  }
  // A caller's shorter record, without the client, is filled as far as it goes.
  MIDIINCAPSA shorter{};
  // The 'x' bytes would show any write past the size the caller passes.
  std::memset(shorter.szClient, 'x', sizeof shorter.szClient);
  // The size ends right where szClient begins, so only the fields before it may be filled.
  ASSERT_EQ(midiInGetDevCapsA(1, &shorter, offsetof(MIDIINCAPSA, szClient)), MMSYSERR_NOERROR);
  EXPECT_STREQ(shorter.szPname, "KESTRA-1 MIDI 1");
  EXPECT_EQ(shorter.szClient[0], 'x');
}

// Which devices belong to one client, where the names do not tell: two outputs named exactly
// "KES" are two clients of that name (a name without ':' is a client of its own), while the
// ports of one client, named by "client:port" or given their client, share theirs. The first
// start's scan takes the last client named "KES": it needs both told apart.
TEST_F(MidiServiceCallsTest, CapabilitiesTellApartClientsOfTheSameName) {
  // Outputs are numbered 0 "KES", 1 "KES:loop 1", 2 "KES", 3 "KES:loop 2", then 4 and 5 for the
  // two added below. Inputs 0 and 1 share the client "KESTRA", and input 2 is a bare name.
  Use({"KESTRA:MIDI 1", "KESTRA:MIDI 2", "KESTRA"}, {"KES", "KES:loop 1", "KES", "KES:loop 2"});
  driver_->AddOutput("KES MIDI 1", "KES");
  driver_->AddOutput("KES MIDI 2", "KES");
  // Every output here must report the client name "KES"; only the number tells the clients apart.
  const auto outputClient = [](UINT id) {
    MIDIOUTCAPSA caps{};
    EXPECT_EQ(midiOutGetDevCapsA(id, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szClient, "KES") << caps.szPname;
    return caps.dwClientNumber;
  };
  const DWORD kes1 = outputClient(0), loop1 = outputClient(1), kes2 = outputClient(2),
              loop2 = outputClient(3), port1 = outputClient(4), port2 = outputClient(5);
  // A real client's number must differ from 0, the number the mapper reports at the end.
  EXPECT_NE(kes1, 0u);
  EXPECT_NE(kes1, kes2) << "two devices named exactly KES are one client";
  EXPECT_NE(kes1, loop1);
  EXPECT_NE(kes2, loop1);
  EXPECT_EQ(loop1, loop2) << "two ports of one client";
  EXPECT_EQ(port1, port2);
  // Ports given the client "KES" by the driver join the client of the "KES:" ports, not either
  // bare "KES".
  EXPECT_EQ(port1, loop1) << "a client given by the driver is the one of that name";

  const auto inputClient = [](UINT id) {
    MIDIINCAPSA caps{};
    EXPECT_EQ(midiInGetDevCapsA(id, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szClient, "KESTRA") << caps.szPname;
    return caps.dwClientNumber;
  };
  EXPECT_EQ(inputClient(0), inputClient(1));
  EXPECT_NE(inputClient(2), inputClient(0));

  MIDIOUTCAPSA mapper{};
  ASSERT_EQ(midiOutGetDevCapsA(MIDI_MAPPER, &mapper, sizeof mapper), MMSYSERR_NOERROR);
  EXPECT_EQ(mapper.dwClientNumber, 0u);
}

TEST_F(MidiServiceCallsTest, TheDeviceSetGenerationChangesWithEveryChangeOfTheLists) {
  Use({"In A"}, {"Out A"});
  std::uint64_t last = platform::MidiDeviceSetGeneration();
  const auto changed = [&] {
    const std::uint64_t now = platform::MidiDeviceSetGeneration();
    // Example: last is 5 and the generation is now 6, so exchange returns 5, stores 6 and the
    // result is true. A repeat call then compares 6 with 6 and gives false.
    return std::exchange(last, now) != now;
  };
  EXPECT_FALSE(changed()) << "asking changes nothing";
  driver_->AddInput("In B");
  EXPECT_TRUE(changed());
  driver_->AddOutput("Out B");
  EXPECT_TRUE(changed());
  // Removing a name that is not listed reports false and must leave the generation alone.
  EXPECT_FALSE(driver_->RemoveOutput("no such device"));
  EXPECT_FALSE(changed()) << "a failed removal leaves the lists as they were";
  EXPECT_TRUE(driver_->RemoveInput("In A"));
  EXPECT_TRUE(changed());
  // After adding "In B" and removing "In A", one input is left.
  EXPECT_EQ(midiInGetNumDevs(), 1u);
}

TEST_F(MidiServiceCallsTest, ErrorTextsCoverEveryCodeAndAreCutToTheBuffer) {
  // Each listed code needs a text that is longer than 10 characters and identical from the in and
  // out functions.
  const std::vector<MMRESULT> codes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 64, 65, 66, 67, 68, 69};
  std::vector<std::string> texts;
  for (const MMRESULT code : codes) {
    char in[128];
    char out[128];
    ASSERT_EQ(midiInGetErrorTextA(code, in, sizeof in), MMSYSERR_NOERROR) << code;
    ASSERT_EQ(midiOutGetErrorTextA(code, out, sizeof out), MMSYSERR_NOERROR) << code;
    EXPECT_STREQ(in, out);
    EXPECT_GT(std::strlen(in), 10u) << code;
    // Each text is compared with all earlier ones, so no two codes may share one.
    for (const std::string& other : texts) EXPECT_NE(other, in) << code;
    texts.push_back(in);
  }
  char text[128];
  ASSERT_EQ(midiInGetErrorTextA(MMSYSERR_NODRIVER, text, sizeof text), MMSYSERR_NOERROR);
  EXPECT_STREQ(text, "The MIDI device is no longer available");

  // 12, 63 and 70 lie right beside the listed runs, and 1000 lies far off. Both functions refuse
  // all of them.
  for (const MMRESULT unknown : {12u, 63u, 70u, 1000u}) {
    EXPECT_EQ(midiInGetErrorTextA(unknown, text, sizeof text), MMSYSERR_BADERRNUM) << unknown;
    EXPECT_EQ(midiOutGetErrorTextA(unknown, text, sizeof text), MMSYSERR_BADERRNUM) << unknown;
  }

  char small[8];
  std::memset(small, 'x', sizeof small);
  // A size of 5 leaves room for four characters and the terminator: "The " ends at small[4], and
  // small[5] must keep its 'x'.
  ASSERT_EQ(midiOutGetErrorTextA(MMSYSERR_NODRIVER, small, 5), MMSYSERR_NOERROR);
  EXPECT_STREQ(small, "The ");
  EXPECT_EQ(small[5], 'x') << "nothing written past the given size";
  // A null buffer is refused even with a valid code and size.
  EXPECT_EQ(midiInGetErrorTextA(0, nullptr, 128), MMSYSERR_INVALPARAM);
}

TEST_F(MidiServiceCallsTest, UnknownHandlesAndBadOpenArgumentsAreRefused) {
  Use({"In"}, {"Out"});
  // A made-up value that no open returned, checked alongside null.
  const auto bogusIn = reinterpret_cast<HMIDIIN>(0x4711);
  const auto bogusOut = reinterpret_cast<HMIDIOUT>(0x4711);
  MIDIHDR header{};
  for (const HMIDIIN handle : {HMIDIIN{nullptr}, bogusIn}) {
    EXPECT_EQ(midiInStart(handle), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiInReset(handle), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiInClose(handle), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiInPrepareHeader(handle, &header, sizeof header), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiInUnprepareHeader(handle, &header, sizeof header), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiInAddBuffer(handle, &header, sizeof header), MMSYSERR_INVALHANDLE);
  }
  for (const HMIDIOUT handle : {HMIDIOUT{nullptr}, bogusOut}) {
    EXPECT_EQ(midiOutClose(handle), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiOutShortMsg(handle, 0x90), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiOutPrepareHeader(handle, &header, sizeof header), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiOutLongMsg(handle, &header, sizeof header), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiOutUnprepareHeader(handle, &header, sizeof header), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiOutReset(handle), MMSYSERR_INVALHANDLE);
  }

  HMIDIIN in = nullptr;
  // The unary + turns the captureless lambda into a plain function pointer, whose address is
  // passed as the callback.
  const auto callback =
      reinterpret_cast<DWORD_PTR>(+[](HDRVR, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {});
  // In order: a null handle pointer, CALLBACK_FUNCTION with a zero callback, an unknown flag bit,
  // and device 1, which is one past the single input and the single output.
  EXPECT_EQ(midiInOpen(nullptr, 0, callback, 0, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM);
  EXPECT_EQ(midiInOpen(&in, 0, 0, 0, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM);
  EXPECT_EQ(midiInOpen(&in, 0, callback, 0, 0x00010000), MMSYSERR_INVALFLAG);
  EXPECT_EQ(midiInOpen(&in, 1, callback, 0, CALLBACK_FUNCTION), MMSYSERR_BADDEVICEID);
  HMIDIOUT out = nullptr;
  EXPECT_EQ(midiOutOpen(&out, 1, callback, 0, CALLBACK_FUNCTION), MMSYSERR_BADDEVICEID);
  // A refused open must leave the caller's handle untouched.
  EXPECT_EQ(in, nullptr);
  EXPECT_EQ(out, nullptr);
}

TEST_F(MidiServiceCallsTest, TheEnvironmentChoosesTheMidiSystemOnce) {
  setenv("MORVANE_MIDI", "virtual", 1);
  setenv("MORVANE_VIRTUAL_INPUTS", "KESTRA 1,KESTRA 2", 1);
  setenv("MORVANE_VIRTUAL_OUTPUTS", "", 1);
  // Clearing the driver makes the next CurrentMidiDriver read the environment again.
  platform::SetMidiDriver(nullptr);
  EXPECT_STREQ(platform::CurrentMidiDriver().Name(), "virtual");
  EXPECT_EQ(platform::CurrentMidiDriver().InputNames(), (Names{"KESTRA 1", "KESTRA 2"}));
  EXPECT_TRUE(platform::CurrentMidiDriver().OutputNames().empty());
  // Once the driver is chosen, a later change of the variable has no effect until the driver is
  // cleared again.
  setenv("MORVANE_MIDI", "alsa", 1);
  EXPECT_STREQ(platform::CurrentMidiDriver().Name(), "virtual") << "chosen once";

  setenv("MORVANE_MIDI", "bogus", 1);
  // An unknown name falls back to another system and writes the value, in quotes, to stderr.
  platform::SetMidiDriver(nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_STRNE(platform::CurrentMidiDriver().Name(), "virtual");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("\"bogus\""), std::string::npos);

  // Removed so later tests see no system fixed by the environment.
  unsetenv("MORVANE_MIDI");
  unsetenv("MORVANE_VIRTUAL_INPUTS");
  unsetenv("MORVANE_VIRTUAL_OUTPUTS");
}

}  // namespace
