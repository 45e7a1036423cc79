// morvane --list-devices in process: it lists without opening a device, and says why when no
// MIDI system can be used. (The executable's own answer is in app_lifecycle_test.cpp.)
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/MidiDeviceListing.h"
#include "app_temp_dir.h"
#include "platform/midiservice/driver/Drivers.h"
#include "platform/midiservice/virtual/VirtualMidi.h"
#include "scoped_environment.h"

namespace {

// The virtual system, counting the opens that reach it.
class CountingDriver final : public platform::MidiDriver {
 public:
  // Each call is passed on to the wrapped driver; only the two opens are counted first.
  explicit CountingDriver(std::shared_ptr<platform::MidiDriver> inner) : inner_(std::move(inner)) {}
  const char* Name() const override { return inner_->Name(); }
  std::vector<platform::MidiDeviceEntry> InputDevices() override { return inner_->InputDevices(); }
  std::vector<platform::MidiDeviceEntry> OutputDevices() override {
    return inner_->OutputDevices();
  }
  MMRESULT OpenInput(unsigned index, platform::InputSink& sink,
                     std::unique_ptr<platform::DriverInput>& out) override {
    // Counted before the inner driver is asked, so even an open that fails shows in opens.
    ++opens;
    return inner_->OpenInput(index, sink, out);
  }
  MMRESULT OpenOutput(unsigned index, platform::OutputSink& sink,
                      std::unique_ptr<platform::DriverOutput>& out) override {
    ++opens;
    return inner_->OpenOutput(index, sink, out);
  }

  // Read by the test after listing; it stays 0 only if no input or output was opened.
  int opens = 0;

 private:
  std::shared_ptr<platform::MidiDriver> inner_;
};

class DeviceListingTest : public ::testing::Test {
 protected:
  // Runs after each test, so that a driver set by one test is not left in place for the next.
  void TearDown() override { platform::SetMidiDriver(nullptr); }
  // Returns the exit code, 0 on success and 1 without a MIDI system; the listing goes to out_ and
  // the failure to err_.
  int List() { return ListMidiDevices(settings_.string(), out_, err_); }

  ScopedEnvironment unfixed_{"MORVANE_MIDI", nullptr};
  TempDir dir_;
  // Declared after dir_, so dir_ is already built when its path is taken here.
  const std::filesystem::path settings_ = dir_.path() / "Morvane.ini";
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(DeviceListingTest, ListsEveryDeviceWithoutOpeningOneOrMakingTheSettingsFile) {
  // Two inputs share a client and one output has its own; the expected lines show each client as
  // the text before the colon.
  const auto driver =
      std::make_shared<CountingDriver>(std::make_shared<platform::VirtualMidiDriver>(
          std::vector<std::string>{"KESTRA:MIDI 1", "KESTRA:MIDI 2"},
          std::vector<std::string>{"KES:MIDI 1"}));
  platform::SetMidiDriver(driver);
  EXPECT_EQ(List(), 0);
  EXPECT_EQ(out_.str(),
            "MIDI system: Virtual\n"
            "input\tKESTRA:MIDI 1\tclient KESTRA\n"
            "input\tKESTRA:MIDI 2\tclient KESTRA\n"
            "output\tKES:MIDI 1\tclient KES\n");
  EXPECT_EQ(err_.str(), "");
  // Both kinds of open are counted, so 0 proves the listing opened nothing.
  EXPECT_EQ(driver->opens, 0);
  EXPECT_FALSE(std::filesystem::exists(settings_));
}

TEST_F(DeviceListingTest, WithoutAnyMidiSystemItSaysSoAndFails) {
  // Nothing is written to out_, and the reason goes only to err_.
  platform::SetMidiDriver(platform::MakeNullMidiDriver());
  EXPECT_EQ(List(), 1);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(),
            "morvane: no MIDI system is available: the ALSA sequencer cannot be opened and no "
            "JACK server is running\n");
}

}  // namespace
