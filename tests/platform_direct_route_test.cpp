// The MIDI service's direct routes (midiConnect, midiDisconnect) over a MIDI system whose
// inputs route on a thread of their own, as JACK's and ALSA's do: the route runs until it is
// ended, and closing either end ends it first, so that no input's thread ever sends to an
// output that has closed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/midiservice/MidiService.h"
#include "platform/midiservice/driver/Gate.h"
#include "platform/midiservice/driver/MidiDriver.h"

namespace {

using namespace std::chrono_literals;

// What the outputs of the test's MIDI system saw; outlives them.
struct Traffic {
  std::atomic<int> sent{0};
  std::atomic<int> sentAfterClose{0};
  std::atomic<bool> closed{false};
};

class RoutedOutput final : public platform::DriverOutput {
 public:
  RoutedOutput(std::shared_ptr<Traffic> traffic, bool sameSystem)
      : traffic_(std::move(traffic)), sameSystem_(sameSystem) {}
  ~RoutedOutput() override { traffic_->closed.store(true); }
  // Any thread: the main thread, or an input's route.
  MMRESULT SendShort(const BYTE*, std::size_t) override {
    if (traffic_->closed.load()) traffic_->sentAfterClose.fetch_add(1);
    traffic_->sent.fetch_add(1);
    return MMSYSERR_NOERROR;
  }
  MMRESULT SendLong(MIDIHDR*) override { return MMSYSERR_NOTSUPPORTED; }
  MMRESULT Reset() override { return MMSYSERR_NOERROR; }
  std::size_t Pending() const override { return 0; }
  bool Connected() const override { return true; }
  bool SameSystem() const { return sameSystem_; }

 private:
  std::shared_ptr<Traffic> traffic_;
  const bool sameSystem_;
};

// An input whose own thread plays a Note On again and again and, while routed, sends each
// through the filter to the output, as a MIDI system's thread would.
class RoutingInput final : public platform::DriverInput {
 public:
  RoutingInput() : thread_([this] { Run(); }) {}
  ~RoutingInput() override {
    running_.store(false);
    thread_.join();
  }
  MMRESULT Start() override { return MMSYSERR_NOERROR; }
  bool Connected() const override { return true; }
  MMRESULT RouteTo(platform::DriverOutput* output, platform::RouteFilter* filter) override {
    route_.Close();
    route_.WaitOutside();
    output_ = nullptr;
    filter_ = nullptr;
    if (output == nullptr) return MMSYSERR_NOERROR;
    auto* ours = dynamic_cast<RoutedOutput*>(output);
    if (ours == nullptr || !ours->SameSystem()) return MMSYSERR_NOTSUPPORTED;
    output_ = ours;
    filter_ = filter;
    route_.Open();
    return MMSYSERR_NOERROR;
  }

 private:
  void Run() {
    while (running_.load()) {
      {
        const platform::GatePass pass(route_);
        if (pass) {
          const DWORD packed = filter_->Filter(0x643D90);
          const BYTE bytes[3] = {static_cast<BYTE>(packed), static_cast<BYTE>(packed >> 8),
                                 static_cast<BYTE>(packed >> 16)};
          if (output_->SendShort(bytes, 3) == MMSYSERR_NOERROR) filter_->Sent(packed);
        }
      }
      std::this_thread::sleep_for(50us);
    }
  }

  platform::Gate route_{false};
  RoutedOutput* output_ = nullptr;
  platform::RouteFilter* filter_ = nullptr;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// One input; output 0 of the same system, output 1 of another (that the input cannot serve).
class RoutingDriver final : public platform::MidiDriver {
 public:
  const char* Name() const override { return "routing"; }
  std::vector<platform::MidiDeviceEntry> InputDevices() override { return {{"In", "Keys"}}; }
  std::vector<platform::MidiDeviceEntry> OutputDevices() override {
    return {{"Out", "Synth"}, {"Elsewhere", "Other"}};
  }
  MMRESULT OpenInput(unsigned, platform::InputSink&,
                     std::unique_ptr<platform::DriverInput>& out) override {
    out = std::make_unique<RoutingInput>();
    return MMSYSERR_NOERROR;
  }
  MMRESULT OpenOutput(unsigned index, platform::OutputSink&,
                      std::unique_ptr<platform::DriverOutput>& out) override {
    traffic = std::make_shared<Traffic>();
    out = std::make_unique<RoutedOutput>(traffic, index == 0);
    return MMSYSERR_NOERROR;
  }
  std::shared_ptr<Traffic> traffic;  // of the output opened last
};

// Counts what the route's thread asked and was told.
struct CountingFilter final : platform::RouteFilter {
  DWORD Filter(DWORD packed) noexcept override { return packed; }
  void Sent(DWORD) noexcept override { sent.fetch_add(1); }
  void Failed(MMRESULT) noexcept override {}
  std::atomic<int> sent{0};
};

class DirectRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = std::make_shared<RoutingDriver>();
    platform::SetMidiDriver(driver_);
    ASSERT_EQ(midiInOpen(&in_, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutOpen(&out_, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    traffic_ = driver_->traffic;
  }
  void TearDown() override {
    if (in_ != nullptr) midiInClose(in_);
    if (out_ != nullptr) midiOutClose(out_);
    platform::SetMidiDriver(nullptr);
  }

  // Main thread. True once the route has sent at least `count` messages.
  bool RouteSends(int count) const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (filter_.sent.load() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  std::shared_ptr<RoutingDriver> driver_;
  std::shared_ptr<Traffic> traffic_;
  CountingFilter filter_;
  HMIDIIN in_ = nullptr;
  HMIDIOUT out_ = nullptr;
};

TEST_F(DirectRouteTest, ClosingTheOutputEndsTheRouteBeforeTheOutputGoes) {
  ASSERT_EQ(midiConnect(in_, out_, &filter_), MMSYSERR_NOERROR);
  EXPECT_EQ(platform::RoutedOutput(in_), out_);
  ASSERT_TRUE(RouteSends(50));
  const HMIDIOUT closed = out_;
  ASSERT_EQ(midiOutClose(out_), MMSYSERR_NOERROR);
  out_ = nullptr;
  EXPECT_TRUE(traffic_->closed.load());
  const int sent = filter_.sent.load();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(filter_.sent.load(), sent) << "the route went on after the close";
  EXPECT_EQ(traffic_->sentAfterClose.load(), 0);
  EXPECT_EQ(platform::RoutedOutput(in_), nullptr);
  EXPECT_EQ(midiDisconnect(in_, closed), MMSYSERR_INVALPARAM) << "nothing left to end";
  EXPECT_EQ(midiDisconnect(in_, nullptr), MMSYSERR_INVALPARAM);
}

TEST_F(DirectRouteTest, ClosingOrResettingTheInputEndsItsRoute) {
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "reset");
    ASSERT_EQ(midiConnect(in_, out_, &filter_), MMSYSERR_NOERROR);
    ASSERT_TRUE(RouteSends(filter_.sent.load() + 20));
    ASSERT_EQ(close ? midiInClose(in_) : midiInReset(in_), MMSYSERR_NOERROR);
    const int sent = filter_.sent.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(filter_.sent.load(), sent);
    EXPECT_EQ(platform::RoutedOutput(in_), nullptr);
  }
  in_ = nullptr;
}

TEST_F(DirectRouteTest, DisconnectEndsTheRouteAndConnectingAgainResumesIt) {
  ASSERT_EQ(midiConnect(in_, out_, &filter_), MMSYSERR_NOERROR);
  ASSERT_TRUE(RouteSends(20));
  ASSERT_EQ(midiDisconnect(in_, out_), MMSYSERR_NOERROR);
  const int sent = filter_.sent.load();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(filter_.sent.load(), sent);
  EXPECT_EQ(midiDisconnect(in_, out_), MMSYSERR_INVALPARAM);

  ASSERT_EQ(midiConnect(in_, out_, &filter_), MMSYSERR_NOERROR);
  EXPECT_TRUE(RouteSends(sent + 20));
  // Ending every route to the output (a null input) ends this one too.
  ASSERT_EQ(midiDisconnect(nullptr, out_), MMSYSERR_NOERROR);
  EXPECT_EQ(platform::RoutedOutput(in_), nullptr);
}

TEST_F(DirectRouteTest, ConnectRefusesWhatItCannotRoute) {
  HMIDIOUT elsewhere = nullptr;
  ASSERT_EQ(midiOutOpen(&elsewhere, 1, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  EXPECT_EQ(midiConnect(in_, elsewhere, &filter_), MMSYSERR_NOTSUPPORTED);
  EXPECT_EQ(platform::RoutedOutput(in_), nullptr);
  EXPECT_EQ(midiConnect(in_, out_, nullptr), MMSYSERR_INVALPARAM);
  EXPECT_EQ(midiConnect(nullptr, out_, &filter_), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(midiConnect(in_, reinterpret_cast<HMIDIOUT>(in_), &filter_), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(midiDisconnect(reinterpret_cast<HMIDIIN>(out_), out_), MMSYSERR_INVALHANDLE);

  // Routed to one output, then to the other: the first route has ended.
  ASSERT_EQ(midiConnect(in_, out_, &filter_), MMSYSERR_NOERROR);
  EXPECT_EQ(midiConnect(in_, elsewhere, &filter_), MMSYSERR_NOTSUPPORTED);
  EXPECT_EQ(platform::RoutedOutput(in_), nullptr);
  EXPECT_EQ(midiOutClose(elsewhere), MMSYSERR_NOERROR);
}

}  // namespace
