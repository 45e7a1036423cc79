// The window over a MIDI system whose inputs route directly, as JACK's and ALSA's do: a routed
// pair's messages go out on the input's side, once, filtered by the window's rules, and the
// window still logs and shows each; a burst of failures there is reported once; and a pick or
// the end stops the routes before any device closes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/MainWin.h"
#include "app_event_loop.h"
#include "app_window_fixture.h"
#include "platform/midiservice/driver/Gate.h"
#include "platform/midiservice/driver/MidiDriver.h"
#include "platform/midiservice/driver/MidiMessage.h"

namespace {

using Bytes = std::vector<BYTE>;

// What one output device was sent, and whether it refuses. Outlives the open device.
struct OutputDevice {
  std::vector<Bytes> sent;
  bool refuse = false;
  int routedWhenClosed = 0;  // routes still open into it when it closed
};

class FakeInput;

class FakeOutput final : public platform::DriverOutput {
 public:
  FakeOutput(OutputDevice& device, platform::OutputSink& sink) : device_(device), sink_(sink) {}
  ~FakeOutput() override { device_.routedWhenClosed += routes; }
  MMRESULT SendShort(const BYTE* bytes, std::size_t count) override {
    if (device_.refuse) return MIDIERR_NOTREADY;
    device_.sent.emplace_back(bytes, bytes + count);
    return MMSYSERR_NOERROR;
  }
  MMRESULT SendLong(MIDIHDR* header) override {
    const auto* data = reinterpret_cast<const BYTE*>(header->lpData);
    device_.sent.emplace_back(data, data + header->dwBufferLength);
    sink_.LongDone(header);
    return MMSYSERR_NOERROR;
  }
  MMRESULT Reset() override { return MMSYSERR_NOERROR; }
  std::size_t Pending() const override { return 0; }
  bool Connected() const override { return true; }
  int routes = 0;  // inputs routed here now

 private:
  OutputDevice& device_;
  platform::OutputSink& sink_;
};

// Plays on the test's thread, standing in for the MIDI system's: through the route, when one
// is open, and then to the service, as a MIDI system delivers.
class FakeInput final : public platform::DriverInput {
 public:
  explicit FakeInput(platform::InputSink& sink) : sink_(sink) {}
  ~FakeInput() override { RouteTo(nullptr, nullptr); }
  MMRESULT Start() override { return MMSYSERR_NOERROR; }
  bool Connected() const override { return true; }
  MMRESULT RouteTo(platform::DriverOutput* output, platform::RouteFilter* filter) override {
    route_.Close();
    route_.WaitOutside();
    if (output_ != nullptr) --output_->routes;
    output_ = nullptr;
    if (output == nullptr) return MMSYSERR_NOERROR;
    output_ = dynamic_cast<FakeOutput*>(output);
    if (output_ == nullptr) return MMSYSERR_NOTSUPPORTED;
    ++output_->routes;
    filter_ = filter;
    route_.Open();
    return MMSYSERR_NOERROR;
  }
  // The route let `bytes` go that the output could not take for too long, as JACK's does.
  void Drop(std::size_t bytes) {
    const platform::GatePass pass(route_);
    if (pass) filter_->Dropped(bytes);
  }
  void Play(DWORD packed) {
    DWORD routed = 0;
    {
      const platform::GatePass pass(route_);
      if (pass) {
        routed = filter_->Filter(packed);
        if (routed != 0) {
          const BYTE bytes[3] = {static_cast<BYTE>(routed), static_cast<BYTE>(routed >> 8),
                                 static_cast<BYTE>(routed >> 16)};
          const MMRESULT result =
              output_->SendShort(bytes, 1 + platform::ShortMessageDataBytes(bytes[0]));
          if (result == MMSYSERR_NOERROR) {
            filter_->Sent(routed);
          } else {
            filter_->Failed(result);
          }
        }
      }
    }
    // What the route sent travels with the message, as JACK and ALSA hand it on.
    sink_.ShortMessage(routed != 0 ? platform::MarkRouted(packed, routed) : packed);
  }

 private:
  platform::InputSink& sink_;
  platform::Gate route_{false};
  FakeOutput* output_ = nullptr;
  platform::RouteFilter* filter_ = nullptr;
};

// The keyboard's two ports, the loopback's two ports and one more output to pick.
class RoutingDriver final : public platform::MidiDriver {
 public:
  const char* Name() const override { return "routing"; }
  std::vector<platform::MidiDeviceEntry> InputDevices() override {
    return {{"KESTRA-1 MIDI 1", "KESTRA-1"}, {"KESTRA-1 MIDI 2", "KESTRA-1"}};
  }
  std::vector<platform::MidiDeviceEntry> OutputDevices() override {
    return {{"KES 1", "KES"}, {"KES 2", "KES"}, {"Synth", "Synth"}};
  }
  MMRESULT OpenInput(unsigned index, platform::InputSink& sink,
                     std::unique_ptr<platform::DriverInput>& out) override {
    auto input = std::make_unique<FakeInput>(sink);
    inputs[index] = input.get();
    out = std::move(input);
    return MMSYSERR_NOERROR;
  }
  MMRESULT OpenOutput(unsigned index, platform::OutputSink& sink,
                      std::unique_ptr<platform::DriverOutput>& out) override {
    out = std::make_unique<FakeOutput>(outputs[index], sink);
    return MMSYSERR_NOERROR;
  }
  std::map<unsigned, FakeInput*> inputs;  // the last opened of each device
  OutputDevice outputs[3];
};

class DirectRouteWindowTest : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    driver_ = std::make_shared<RoutingDriver>();
    platform::SetMidiDriver(driver_);
    form_ = std::make_unique<TForm1>(*application_);
    form_->show();
    ASSERT_TRUE(form_->MIDIInput1->RoutesTo(*form_->MidiOutput1));
    ASSERT_TRUE(form_->MidiInput2->RoutesTo(*form_->MidiOutput2));
  }
  void TearDown() override {
    form_.reset();
    for (const OutputDevice& output : driver_->outputs) EXPECT_EQ(output.routedWhenClosed, 0);
    application_.reset();
    platform::SetMidiDriver(nullptr);
  }

  // Plays on input 1 or 2 and waits until the window has logged it.
  void Play(int input, DWORD packed) {
    const int before = form_->lstLog->count();
    driver_->inputs.at(input - 1)->Play(packed);
    EXPECT_TRUE(WaitUntil([&] {
      return form_->lstLog->count() > before || form_->lstLog->count() == form_->LogCapacity();
    }));
  }
  std::vector<Bytes>& Sent(int output) { return driver_->outputs[output - 1].sent; }

  std::shared_ptr<RoutingDriver> driver_;
};

TEST_F(DirectRouteWindowTest, EachMessageGoesOutOnceThroughTheRouteAndIsStillLoggedAndShown) {
  const struct {
    int input;
    DWORD played;
    int tweak;
    Bytes sent;         // empty: nothing goes out
    const char* label;  // l_vel afterwards
  } cases[] = {
      {1, Pack(0x90, 61, 100), 16, {0x90, 61, 84}, "Vel: 64 > 54"},
      {2, Pack(0x90, 61, 100), 16, {0x90, 61, 84}, "Vel: 100 > 84"},
      {1, Pack(0x90, 60, 100), 16, {0x90, 60, 100}, "Vel: 100 > 84"},
      {2, Pack(0x91, 61, 100), 16, {0x91, 61, 100}, "Vel: 100 > 84"},
      {1, Pack(0xC0, 5, 0), 16, {0xC0, 5}, "Vel: 100 > 84"},
      {2, Pack(0x90, 61, 100), 0, {0x90, 61, 100}, "Vel: 100 > 100"},
      {1, Pack(0x90, 22, 17), 32, {0x90, 22, 1}, "Vel: 11 > 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    form_->sl_tweak->SetValue(c.tweak);
    const std::size_t before = Sent(c.input).size();
    Play(c.input, c.played);
    ProcessEventsFor(20);  // the window had its chance to send it again
    ASSERT_EQ(Sent(c.input).size(), before + 1);
    EXPECT_EQ(Sent(c.input).back(), c.sent);
    EXPECT_EQ(form_->l_vel->text().toStdString(), c.label);
  }
  // Each was logged as it arrived.
  ASSERT_GT(form_->LogCapacity(), 0);
  EXPECT_EQ(form_->lstLog->count(), std::min<int>(std::size(cases), form_->LogCapacity() - 1));
  // Clock and sensing go nowhere: not out, not into the log.
  const int logged = form_->lstLog->count();
  driver_->inputs.at(0)->Play(0xF8);
  driver_->inputs.at(0)->Play(0xFE);
  ProcessEventsFor(20);
  EXPECT_EQ(form_->lstLog->count(), logged);
  EXPECT_EQ(Sent(1).size(), 4u);
}

// The slider moves while routed notes wait for the window: the label shows what went out, with
// the tweak in force when the route sent it, not the one in force when the window drains.
TEST_F(DirectRouteWindowTest, TheVelocityLabelShowsWhatTheRouteSentWhateverTheSliderDoesSince) {
  for (const int pair : {1, 2}) {
    SCOPED_TRACE(pair);
    form_->sl_tweak->SetValue(16);
    const int before = form_->lstLog->count();
    driver_->inputs.at(pair - 1)->Play(Pack(0x90, 61, 100));  // waits: no event loop runs
    driver_->inputs.at(pair - 1)->Play(Pack(0x90, 63, 90));
    form_->sl_tweak->SetValue(2);
    ASSERT_TRUE(WaitUntil([&] { return form_->lstLog->count() >= before + 2; }));
    EXPECT_EQ(Sent(pair).back(), (Bytes{0x90, 63, 74}));
    EXPECT_EQ(form_->l_vel->text().toStdString(), pair == 1 ? "Vel: 5A > 4A" : "Vel: 90 > 74");
  }
}

TEST_F(DirectRouteWindowTest, ABurstOfFailuresOnTheRouteIsReportedOnce) {
  const platform::TErrorReport& report = application_->NotificationErrors();
  driver_->outputs[0].refuse = true;
  for (const BYTE note : {60, 61, 62}) Play(1, Pack(0x90, note, 90));
  ASSERT_TRUE(WaitUntil([&] { return report.Count() >= 1; }));
  ProcessEventsFor(50);
  EXPECT_EQ(report.Count(), 1);
  EXPECT_EQ(form_->MidiOutput1->LastResult(), MIDIERR_NOTREADY);
  EXPECT_EQ(report.Box()->text().toStdString(),
            form_->MidiOutput1->ErrorText(MIDIERR_NOTREADY) + ".");
  EXPECT_EQ(form_->lstLog->count(), 3) << "each failing message was logged";

  // A message that goes out ends the burst; the next failure is news again.
  driver_->outputs[0].refuse = false;
  Play(1, Pack(0x90, 63, 90));
  driver_->outputs[0].refuse = true;
  Play(1, Pack(0x90, 64, 90));
  Play(1, Pack(0x90, 65, 90));
  ASSERT_TRUE(WaitUntil([&] { return report.Count() >= 2; }));
  ProcessEventsFor(50);
  EXPECT_EQ(report.Count(), 2);
  driver_->outputs[0].refuse = false;
}

// What a route let go because its receiver did not keep up is said once in the log, with its
// size; it is no error of the window's.
TEST_F(DirectRouteWindowTest, BytesTheRouteLetGoAreLoggedOnceWithTheirSize) {
  driver_->inputs.at(1)->Drop(40000);
  driver_->inputs.at(1)->Drop(2000);
  Play(2, Pack(0x90, 60, 90));
  ProcessEventsFor(50);
  int lines = 0;
  for (int i = 0; i < form_->lstLog->count(); ++i) {
    lines += form_->lstLog->item(i)->text() ==
             "MIDI output 2: 42,000 bytes lost, the receiver did not keep up";
  }
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(application_->NotificationErrors().Count(), 0);
}

TEST_F(DirectRouteWindowTest, APickStopsTheRoutesBeforeTheDevicesCloseAndRoutesTheNewPair) {
  Play(1, Pack(0x90, 61, 100));  // held, through the route
  ASSERT_EQ(Sent(1).back(), (Bytes{0x90, 61, 84}));
  form_->cmbOutput->setCurrentIndex(2);
  emit form_->cmbOutput->activated(2);
  EXPECT_EQ(form_->MidiOutput1->ProductName(), "Synth");
  // The note the route played was released on the old output as it closed, with no route
  // into it left (TearDown checks each output).
  EXPECT_EQ(Sent(1).back(), (Bytes{0x80, 61, 64}));
  EXPECT_EQ(driver_->outputs[0].routedWhenClosed, 0);
  ASSERT_TRUE(form_->MIDIInput1->RoutesTo(*form_->MidiOutput1));
  const std::size_t before = Sent(1).size();
  Play(1, Pack(0x90, 61, 100));
  EXPECT_EQ(Sent(3), (std::vector<Bytes>{{0x90, 61, 84}}));
  EXPECT_EQ(Sent(1).size(), before);
}

}  // namespace
