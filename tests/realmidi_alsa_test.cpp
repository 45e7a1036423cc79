// MIDI through the ALSA sequencer where the machine has one: the kernel's "Midi Through" port
// sends back everything it is sent, so an output and an input on it make a loop.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "platform/Drivers.h"
#include "platform/MidiDriver.h"
#include "platform/NotifyWindow.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kThrough = "Midi Through Port-0";

class AlsaMidi : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::AlsaAvailable()) {
      GTEST_SKIP() << "the ALSA sequencer cannot be opened on this machine (no /dev/snd/seq: "
                      "the kernel has no sequencer or the sound modules are not loaded)";
    }
    driver_ = platform::MakeAlsaMidiDriver();
    ASSERT_NE(driver_, nullptr);
    const std::vector<std::string> inputs = driver_->InputNames();
    const std::vector<std::string> outputs = driver_->OutputNames();
    if (std::find(inputs.begin(), inputs.end(), kThrough) == inputs.end() ||
        std::find(outputs.begin(), outputs.end(), kThrough) == outputs.end()) {
      GTEST_SKIP() << "the sequencer has no \"" << kThrough << "\" (module snd-seq-dummy)";
    }
    platform::SetMidiDriver(driver_);
    input_ = std::make_unique<TMidiInput>(nullptr);
    output_ = std::make_unique<TMidiOutput>(nullptr);
    input_->SetProductName(kThrough);
    output_->SetProductName(kThrough);
    input_->SetSysexBufferSize(200);
    input_->SetSysexBufferCount(32);
    input_->OnMidiInput = [this](TMidiInput* sender) {
      while (sender->PendingCount() > 0) {
        if (auto event = sender->TakeEvent()) taken_.push_back(std::move(event));
      }
    };
    input_->OpenDevice();
    ASSERT_TRUE(input_->IsOpen()) << input_->ErrorText(input_->Error());
    ASSERT_TRUE(output_->OpenDevice()) << output_->ErrorText(output_->LastResult());
    input_->StartInput();
  }

  std::shared_ptr<platform::MidiDriver> driver_;
  std::unique_ptr<TMidiInput> input_;
  std::unique_ptr<TMidiOutput> output_;
  std::vector<std::unique_ptr<TMyMidiEvent>> taken_;
};

TEST_F(AlsaMidi, ShortMessagesComeBackPackedAndInOrderWithoutSensingAndClock) {
  const std::vector<Bytes> sent = {{0x90, 0x3C, 0x64}, {0xF8, 0, 0}, {0xB1, 0x07, 0x64},
                                   {0xC2, 0x05, 0},    {0xFE, 0, 0}, {0xE4, 0x00, 0x40},
                                   {0xF2, 0x10, 0x20}, {0xFA, 0, 0}, {0x80, 0x3C, 0x40}};
  std::vector<Bytes> expected;
  for (const Bytes& message : sent) {
    output_->SendShort(message[0], message[1], message[2]);
    if (message[0] != 0xF8 && message[0] != 0xFE) expected.push_back(message);
  }
  ASSERT_TRUE(
      platform::PumpNotificationsUntil([&] { return taken_.size() >= expected.size(); }, 10s));
  ASSERT_EQ(taken_.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(taken_[i]->Status, expected[i][0]);
    EXPECT_EQ(taken_[i]->DataByte1, expected[i][1]);
    EXPECT_EQ(taken_[i]->DataByte2, expected[i][2]);
  }
}

TEST_F(AlsaMidi, SysexComesBackCompleteThrough200ByteBuffers) {
  for (const std::size_t length : {std::size_t{5}, std::size_t{300}, std::size_t{5000}}) {
    SCOPED_TRACE(length);
    taken_.clear();
    Bytes message(length);
    message.front() = 0xF0;
    for (std::size_t i = 1; i + 1 < length; ++i) message[i] = i & 0x7F;
    message.back() = 0xF7;
    output_->SendLong(message.data(), static_cast<std::uint16_t>(length));
    Bytes received;
    ASSERT_TRUE(platform::PumpNotificationsUntil(
        [&] {
          received.clear();
          for (const auto& event : taken_) {
            if (event->SysexData) {
              received.insert(received.end(), event->SysexData.get(),
                              event->SysexData.get() + event->SysexSize);
            }
          }
          return received.size() >= length;
        },
        10s));
    EXPECT_EQ(received, message);
  }
}

}  // namespace
