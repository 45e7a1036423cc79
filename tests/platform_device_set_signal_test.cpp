// The device set signal (DeviceSetSignal.h, MidiDeviceSetChangeFd): the main thread, waiting on
// the descriptor in its event loop, is woken when another thread changes the device set, and
// only then, without asking at intervals.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/midiservice/MidiService.h"
#include "platform/midiservice/virtual/VirtualMidi.h"

namespace {

using namespace std::chrono_literals;

// Whether `fd` becomes readable within `limit`, as an event loop's wait sees it.
bool Readable(int fd, std::chrono::milliseconds limit) {
  pollfd watched{fd, POLLIN, 0};
  return poll(&watched, 1, static_cast<int>(limit.count())) == 1 && (watched.revents & POLLIN);
}

class DeviceSetSignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = std::make_shared<platform::VirtualMidiDriver>(
        std::vector<std::string>{"KESTRA:MIDI 1"}, std::vector<std::string>{"KES:loop 1"});
    platform::SetMidiDriver(driver_);
    fd_ = platform::MidiDeviceSetChangeFd();
    ASSERT_GE(fd_, 0);
    platform::MidiDeviceSetChangeTaken();
  }
  void TearDown() override { platform::SetMidiDriver(nullptr); }

  std::shared_ptr<platform::VirtualMidiDriver> driver_;
  int fd_ = -1;
};

TEST_F(DeviceSetSignalTest, AChangeOnAnotherThreadWakesTheWaiterWithTheNewGeneration) {
  EXPECT_TRUE(platform::MidiDeviceSetChangesTold());
  EXPECT_FALSE(Readable(fd_, 0ms));
  const std::uint64_t before = platform::MidiDeviceSetGeneration();
  std::thread plug([this] {
    std::this_thread::sleep_for(50ms);
    driver_->AddInput("KESTRA:MIDI 2");
  });
  EXPECT_TRUE(Readable(fd_, 10s)) << "the change woke nobody";
  plug.join();
  platform::MidiDeviceSetChangeTaken();
  EXPECT_NE(platform::MidiDeviceSetGeneration(), before);
  // Taken, it waits for the next change.
  EXPECT_FALSE(Readable(fd_, 100ms));
}

TEST_F(DeviceSetSignalTest, ChangesBeforeTheMainThreadTakesThemWakeItOnceAndNothingElseDoes) {
  driver_->AddOutput("KES:loop 2");
  driver_->RemoveInput("KESTRA:MIDI 1");
  EXPECT_TRUE(Readable(fd_, 0ms));
  platform::MidiDeviceSetChangeTaken();
  EXPECT_FALSE(Readable(fd_, 0ms));
  // What changes no list raises nothing.
  EXPECT_FALSE(driver_->RemoveInput("nothing of that name"));
  EXPECT_FALSE(Readable(fd_, 100ms));
}

}  // namespace
