// The main window over a real MIDI system while devices come and go: KESTRA peers play two
// keyboards and the software that the outputs feed, and one of them quits and comes back, or
// starts only after the window. Built twice: on JACK (MORVANE_ON_ALSA unset; needs a running
// server, which scripts/test.sh starts and names in JACK_DEFAULT_SERVER, and tools/kestra_peer)
// and on the ALSA sequencer (MORVANE_ON_ALSA; needs a sequencer, which scripts/alsa-vm.sh gives
// a machine without one, and tools/alsa_kestra_peer). Skipped, with the reason, without one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <cstdlib>
#include <fstream>

#include "app/MainWin.h"
#include "app_event_loop.h"
#include "app_window_fixture.h"
#include "platform/midiservice/MidiSystem.h"
#include "platform/midiservice/driver/Drivers.h"
#include "platform/midiservice/virtual/VirtualMidi.h"
#include "realmidi_helpers.h"
#include "realmidi_jack_server.h"
#include "realmidi_peer.h"
#ifdef MORVANE_ON_ALSA
#include "realmidi_alsa_ports.h"
#endif

namespace {

using namespace std::chrono_literals;
using realmidi::Bytes;
using realmidi::Listed;
using realmidi::PeerProcess;

// One peer: a client with ports "out 1", "out 2" (devices of ours to read) and "in 1", "in 2"
// (devices of ours to write to).
struct Peer {
  std::unique_ptr<PeerProcess> process;
  std::string name;  // the client name the MIDI system gave it

  std::string Out(int port) const { return name + ":out " + std::to_string(port); }
  std::string In(int port) const { return name + ":in " + std::to_string(port); }
  void Send(int port, const Bytes& bytes) { process->Command(realmidi::SendCommand(port, bytes)); }
};

class RealMidiDevicesTest : public WindowFixture {
 protected:
  void SetUp() override {
#ifdef MORVANE_ON_ALSA
    if (!platform::AlsaAvailable()) {
      GTEST_SKIP() << "no ALSA sequencer here; scripts/alsa-vm.sh runs these tests in a virtual "
                      "machine that has one";
    }
    platform::SetMidiDriver(platform::MakeAlsaMidiDriver());
#else
    if (!platform::JackAvailable()) {
      GTEST_SKIP() << "no JACK server answers; scripts/test.sh starts a private one";
    }
    platform::SetMidiDriver(platform::MakeJackMidiDriver());
#endif
    WindowFixture::SetUp();
    tag_ = std::to_string(getpid());
  }

  // Starts a peer as client `client` and waits until the MIDI service lists all its ports.
  void StartPeer(Peer& peer, const std::string& client) {
    peer.process = std::make_unique<PeerProcess>(client);
    ASSERT_TRUE(peer.process->WaitReady(peer.name, 20s)) << client << " did not start";
    ASSERT_EQ(peer.name, client);
    ASSERT_TRUE(WaitUntil([&] {
      return Listed(peer.Out(1), true) && Listed(peer.Out(2), true) && Listed(peer.In(1), false) &&
             Listed(peer.In(2), false);
    })) << client
        << "'s ports were never all listed";
  }

  void StartWindow(const std::string& in1, const std::string& out1, const std::string& in2,
                   const std::string& out2) {
    WriteSettings("[Morvane]\nMIDIIN1=" + in1 + "\nMIDIOUT1=" + out1 + "\nMIDIIN2=" + in2 +
                  "\nMIDIOUT2=" + out2 + "\n");
    form_ = std::make_unique<TForm1>(*application_);
    form_->show();
  }

  // Starts a keyboard and a receiver, and the window with the keyboard's two ports routed to
  // the receiver's two; all four devices open.
  void StartBetween(Peer& keyboard, Peer& receiver) {
    ASSERT_NO_FATAL_FAILURE(StartPeer(keyboard, "HPK-" + tag_));
    ASSERT_NO_FATAL_FAILURE(StartPeer(receiver, "HPR-" + tag_));
    StartWindow(keyboard.Out(1), receiver.In(1), keyboard.Out(2), receiver.In(2));
    ASSERT_TRUE(AllOpen());
  }
  int LogCount() const {
    return form_->lstLog->count();
  }
  bool Logged(const std::string& line) const {
    return !form_->lstLog->findItems(QString::fromStdString(line), Qt::MatchExactly).isEmpty();
  }
  // Sends from a keyboard peer and waits until the window has routed it (its line is logged
  // once it is sent on). PipeWire makes a connection some time after it is asked for, so a
  // message sent just after a device opened may be lost before it reaches the window: it is
  // sent again, which cannot double one that arrived (that one is logged).
  void Play(Peer& keyboard, const Bytes& bytes) {
    const int before = LogCount();
    bool logged = false;
    for (int attempt = 0; attempt < 8 && !logged; ++attempt) {
      keyboard.Send(1, bytes);
      logged = WaitUntil([&] { return LogCount() > before; }, 3000);
    }
    ASSERT_TRUE(logged);
  }
  bool NoErrorReported() const {
    return application_->NotificationErrors().Count() == 0;
  }

  std::string tag_;
};

// Keyboard 1 quits with a key down and comes back: the receiver gets that key's Note Off and
// nothing else, and pair 1 routes again; pair 2 routes throughout and never releases its own
// held key.
TEST_F(RealMidiDevicesTest, AKeyboardThatGoesAwayAndComesBackStopsAndResumesOnlyItsPair) {
  Peer keyboard1, keyboard2, receiver;
  ASSERT_NO_FATAL_FAILURE(StartPeer(keyboard1, "HPK1-" + tag_));
  ASSERT_NO_FATAL_FAILURE(StartPeer(keyboard2, "HPK2-" + tag_));
  ASSERT_NO_FATAL_FAILURE(StartPeer(receiver, "HPR-" + tag_));
  StartWindow(keyboard1.Out(1), receiver.In(1), keyboard2.Out(1), receiver.In(2));
  ASSERT_TRUE(AllOpen());
  ASSERT_TRUE(form_->findChildren<QMessageBox*>().isEmpty());

  ASSERT_NO_FATAL_FAILURE(Play(keyboard1, {0x90, 0x3C, 0x64}));
  ASSERT_NO_FATAL_FAILURE(Play(keyboard2, {0x90, 0x3E, 0x50}));
  EXPECT_EQ(receiver.process->Receive(1, 1, 10000), (std::vector<Bytes>{{0x90, 0x3C, 0x64}}));
  EXPECT_EQ(receiver.process->Receive(2, 1, 10000), (std::vector<Bytes>{{0x90, 0x3E, 0x50}}));

  keyboard1.process->Stop(false);
  ASSERT_TRUE(WaitUntil([&] { return !form_->MIDIInput1->IsOpen(); }));
  EXPECT_TRUE(Logged(keyboard1.Out(1) + " disconnected"));
  EXPECT_EQ(receiver.process->Receive(1, 2, 2000), (std::vector<Bytes>{{0x80, 0x3C, 0x40}}));
  EXPECT_TRUE(form_->MidiOutput1->IsOpen());
  EXPECT_EQ(form_->cmbInput->currentIndex(), -1);
  ASSERT_NO_FATAL_FAILURE(Play(keyboard2, {0x90, 0x40, 0x50}));

  ASSERT_NO_FATAL_FAILURE(StartPeer(keyboard1, keyboard1.name));
  ASSERT_TRUE(WaitUntil([&] { return form_->MIDIInput1->IsOpen(); }));
  EXPECT_TRUE(Logged(keyboard1.Out(1) + " reconnected"));
  EXPECT_EQ(form_->cmbInput->currentText().toStdString(), keyboard1.Out(1));
  EXPECT_TRUE(form_->MIDIInput1->RoutesTo(*form_->MidiOutput1)) << "routed directly again";
  ASSERT_NO_FATAL_FAILURE(Play(keyboard1, {0x90, 0x41, 0x30}));
  ASSERT_NO_FATAL_FAILURE(Play(keyboard2, {0x80, 0x40, 0x00}));
  EXPECT_EQ(receiver.process->Receive(1, 2, 2000), (std::vector<Bytes>{{0x90, 0x41, 0x30}}));
  EXPECT_EQ(receiver.process->Receive(2, 3, 2000),
            (std::vector<Bytes>{{0x90, 0x40, 0x50}, {0x80, 0x40, 0x00}}))
      << "pair 2 never released its held 3E: its output was never closed";
  EXPECT_TRUE(form_->MidiInput2->IsOpen());
  EXPECT_TRUE(NoErrorReported());
}

// The settings name a receiver that starts only after the window: the start reports it
// missing, as ever; once it comes, it is listed, and the components are opened by themselves.
TEST_F(RealMidiDevicesTest, AWantedDeviceThatAppearsAfterTheStartIsListedAndOpened) {
  Peer keyboard, receiver, late;
  ASSERT_NO_FATAL_FAILURE(StartPeer(keyboard, "HPK-" + tag_));
  ASSERT_NO_FATAL_FAILURE(StartPeer(receiver, "HPR-" + tag_));
  const std::string lateName = "HPL-" + tag_;
  StartWindow(keyboard.Out(1), receiver.In(1), keyboard.Out(2), lateName + ":in 1");
  EXPECT_EQ(form_->findChildren<QMessageBox*>().size(), 1);
  EXPECT_FALSE(form_->MidiOutput2->IsOpen());
  EXPECT_TRUE(Logged(lateName + ":in 1 disconnected"));

  ASSERT_NO_FATAL_FAILURE(StartPeer(late, lateName));
  ASSERT_TRUE(WaitUntil([&] { return AllOpen(); }));
  EXPECT_TRUE(Logged(late.In(1) + " reconnected"));
  EXPECT_EQ(form_->cmbOutput2->currentText().toStdString(), late.In(1));
  EXPECT_TRUE(form_->MidiInput2->RoutesTo(*form_->MidiOutput2)) << "routed directly";
  EXPECT_GE(form_->cmbOutput->findText(QString::fromStdString(late.In(2))), 0);
  ASSERT_NO_FATAL_FAILURE(Play(keyboard, {0x90, 0x3C, 0x10}));
  const int before = LogCount();
  keyboard.Send(2, {0x90, 0x3E, 0x20});
  ASSERT_TRUE(WaitUntil([&] { return LogCount() > before; }));
  EXPECT_EQ(receiver.process->Receive(1, 1, 10000), (std::vector<Bytes>{{0x90, 0x3C, 0x10}}));
  EXPECT_EQ(late.process->Receive(1, 1, 10000), (std::vector<Bytes>{{0x90, 0x3E, 0x20}}));
  EXPECT_TRUE(NoErrorReported());
}

// The keyboard's program dies (SIGKILL: a crashed bridge or keyboard program; a USB keyboard
// pulled out from behind a bridge looks the same) and comes back under the same name, after a
// short gap and a long one, twice each: both its pairs open again every time, with one line
// each way per port.
TEST_F(RealMidiDevicesTest, AKeyboardKilledAndBackAfterAnyGapIsReopenedEveryTime) {
  Peer keyboard, receiver;
  ASSERT_NO_FATAL_FAILURE(StartBetween(keyboard, receiver));
  for (const int gapMs : {1000, 5000, 1000, 5000}) {
    SCOPED_TRACE("gap of " + std::to_string(gapMs) + " ms");
    form_->lstLog->clear();
    keyboard.process->Stop(true);
    ASSERT_TRUE(WaitUntil([&] { return !form_->MIDIInput1->IsOpen(); }));
    ASSERT_TRUE(WaitUntil([&] { return !form_->MidiInput2->IsOpen(); }));
    ProcessEventsFor(gapMs);
    ASSERT_NO_FATAL_FAILURE(StartPeer(keyboard, keyboard.name));
    ASSERT_TRUE(WaitUntil([&] { return AllOpen(); }, 8000)) << "the keyboard stayed closed";
    for (int port : {1, 2}) {
      const QString out = QString::fromStdString(keyboard.Out(port));
      EXPECT_EQ(form_->lstLog->findItems(out + " disconnected", Qt::MatchExactly).size(), 1);
      EXPECT_EQ(form_->lstLog->findItems(out + " reconnected", Qt::MatchExactly).size(), 1);
    }
    EXPECT_TRUE(form_->MIDIInput1->RoutesTo(*form_->MidiOutput1)) << "routed directly again";
    // A controller: no key is left down for the next kill to release.
    ASSERT_NO_FATAL_FAILURE(Play(keyboard, {0xB0, 0x07, 0x10}));
    EXPECT_EQ(receiver.process->Receive(1, 1, 10000), (std::vector<Bytes>{{0xB0, 0x07, 0x10}}));
  }
  EXPECT_TRUE(NoErrorReported());
}

#ifndef MORVANE_ON_ALSA
// The window starts on the virtual MIDI system, whose devices bear the same names as the JACK
// peers' ports, with a key held; the MIDI menu's JACK closes the virtual devices (the key
// released there), lists JACK's devices, opens the same names there with one line in the log,
// and keeps the choice in a section of its own, every other byte of the settings file as it was.
TEST_F(RealMidiDevicesTest, TheMidiMenuSwitchesFromTheVirtualSystemToJack) {
  Peer keyboard, receiver;
  ASSERT_NO_FATAL_FAILURE(StartPeer(keyboard, "HPK-" + tag_));
  ASSERT_NO_FATAL_FAILURE(StartPeer(receiver, "HPR-" + tag_));
  auto virtualSystem = std::make_shared<platform::VirtualMidiDriver>(
      std::vector<std::string>{keyboard.Out(1), keyboard.Out(2)},
      std::vector<std::string>{receiver.In(1), receiver.In(2)});
  platform::SetMidiDriver(virtualSystem);
  StartWindow(keyboard.Out(1), receiver.In(1), keyboard.Out(2), receiver.In(2));
  ASSERT_TRUE(AllOpen());
  const std::string before = ReadSettingsFile();
  ASSERT_TRUE(virtualSystem->InjectShort(keyboard.Out(1), 0x503C90));
  ASSERT_TRUE(WaitUntil([&] { return virtualSystem->SentCount(receiver.In(1)) == 1; }));
  form_->lstLog->clear();

  form_->MidiSystemMenu().Refresh();
  ASSERT_TRUE(form_->MidiSystemMenu().Action(platform::MidiSystem::Jack)->isEnabled());
  form_->MidiSystemMenu().Action(platform::MidiSystem::Jack)->trigger();
  EXPECT_EQ(platform::MidiSystemInUse(), platform::MidiSystem::Jack);
  EXPECT_TRUE(form_->MidiSystemMenu().Action(platform::MidiSystem::Jack)->isChecked());
  ASSERT_EQ(virtualSystem->Sent(receiver.In(1)).size(), 2u);
  EXPECT_EQ(virtualSystem->Sent(receiver.In(1)).back().bytes, (Bytes{0x80, 0x3C, 0x40}));
  EXPECT_TRUE(AllOpen());
  EXPECT_EQ(LogCount(), 1);
  EXPECT_TRUE(Logged("MIDI system: JACK"));
  EXPECT_EQ(ReadSettingsFile(), before + "[MIDI]\nsystem=jack\n");
  EXPECT_TRUE(form_->MIDIInput1->RoutesTo(*form_->MidiOutput1)) << "routed directly on JACK";
  ASSERT_NO_FATAL_FAILURE(Play(keyboard, {0x90, 0x3D, 0x64}));
  EXPECT_EQ(receiver.process->Receive(1, 1, 10000), (std::vector<Bytes>{{0x90, 0x3D, 0x54}}));
  EXPECT_TRUE(NoErrorReported());
}

// A JACK server of the test's own, started before the window's MIDI system is made, so that
// the test may stop it; the server the other tests share is not touched. Under PipeWire the
// test cannot stop the server its clients reach, and is skipped.
class JackServerRestartTest : public RealMidiDevicesTest {
 protected:
  void SetUp() override {
    if (realmidi::LibjackIsPipeWires()) {
      GTEST_SKIP() << "libjack is PipeWire's: the test cannot restart the server it reaches";
    }
    const char* shared = std::getenv("JACK_DEFAULT_SERVER");
    if (shared != nullptr) shared_ = shared;
    // Named after the shared server, so that one a crashed run left is stopped by the next.
    own_ = (shared != nullptr ? shared_ : "morvane-" + std::to_string(getpid())) + "-window";
    setenv("JACK_DEFAULT_SERVER", own_.c_str(), 1);
    ASSERT_TRUE(realmidi::JackServerScript(own_, "start 256")) << own_ << " did not start";
    RealMidiDevicesTest::SetUp();
  }
  void TearDown() override {
    RealMidiDevicesTest::TearDown();
    if (own_.empty()) return;
    realmidi::JackServerScript(own_, "stop");
    if (shared_.empty()) {
      unsetenv("JACK_DEFAULT_SERVER");
    } else {
      setenv("JACK_DEFAULT_SERVER", shared_.c_str(), 1);
    }
  }

  std::string shared_;
  std::string own_;
};

// The JACK server itself stops while the window routes, and starts again under the same name
// with the keyboard and the receiver: within 2 seconds of their return the wanted devices are
// open again, one line each, and both pairs route.
TEST_F(JackServerRestartTest, TheServerRestartedUnderTheWindowIsUsedAgainByItself) {
  Peer keyboard, receiver;
  ASSERT_NO_FATAL_FAILURE(StartBetween(keyboard, receiver));
  form_->lstLog->clear();
  ASSERT_TRUE(realmidi::JackServerScript(own_, "stop"));
  keyboard.process->Stop(true);  // they end with their server; this makes sure they have
  receiver.process->Stop(true);
  ASSERT_TRUE(WaitUntil([&] { return !form_->MIDIInput1->IsOpen(); }));
  ASSERT_TRUE(realmidi::JackServerScript(own_, "start 256")) << own_ << " did not start again";
  ASSERT_NO_FATAL_FAILURE(StartPeer(keyboard, keyboard.name));
  ASSERT_NO_FATAL_FAILURE(StartPeer(receiver, receiver.name));
  ASSERT_TRUE(WaitUntil([&] { return AllOpen(); }, 2000)) << "not open 2 seconds after";
  for (const std::string& device :
       {keyboard.Out(1), keyboard.Out(2), receiver.In(1), receiver.In(2)}) {
    EXPECT_EQ(
        form_->lstLog->findItems(QString::fromStdString(device + " reconnected"), Qt::MatchExactly)
            .size(),
        1)
        << device;
  }
  ASSERT_NO_FATAL_FAILURE(Play(keyboard, {0xB0, 0x07, 0x11}));
  EXPECT_EQ(receiver.process->Receive(1, 1, 10000), (std::vector<Bytes>{{0xB0, 0x07, 0x11}}));
  const int before = LogCount();
  keyboard.Send(2, {0xB0, 0x07, 0x12});
  EXPECT_TRUE(WaitUntil([&] { return LogCount() > before; }));
  EXPECT_EQ(receiver.process->Receive(2, 1, 10000), (std::vector<Bytes>{{0xB0, 0x07, 0x12}}));
  EXPECT_TRUE(NoErrorReported());
}
#endif

#ifdef MORVANE_ON_ALSA
// Someone removes the input's subscription from outside (aconnect -d, a patchbay) while the
// keyboard stays: the window subscribes again by itself, and routing goes on.
TEST_F(RealMidiDevicesTest, ASubscriptionRemovedFromOutsideIsMadeAgain) {
  Peer keyboard, receiver;
  ASSERT_NO_FATAL_FAILURE(StartBetween(keyboard, receiver));
  const std::string command =
      "aconnect -d " + realmidi::Address(realmidi::FindPort(keyboard.name, "out 1")) + " " +
      realmidi::Address(realmidi::FindPort("Morvane", "in " + keyboard.Out(1)));
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  ASSERT_TRUE(WaitUntil([&] { return Logged(keyboard.Out(1) + " reconnected"); }));
  EXPECT_TRUE(Logged(keyboard.Out(1) + " disconnected"));
  EXPECT_TRUE(AllOpen());
  ASSERT_NO_FATAL_FAILURE(Play(keyboard, {0x90, 0x3C, 0x22}));
  EXPECT_EQ(receiver.process->Receive(1, 1, 10000), (std::vector<Bytes>{{0x90, 0x3C, 0x22}}));
  EXPECT_TRUE(NoErrorReported());
}

// The same for the subscription of the direct route's own port (on the input's client, named
// as the output's port is): the message that finds it gone is lost, as one that arrives while
// an input's subscription is gone; the window makes the route again, and what follows arrives.
TEST_F(RealMidiDevicesTest, ARouteWhoseSubscriptionIsRemovedFromOutsideIsMadeAgain) {
  Peer keyboard, receiver;
  ASSERT_NO_FATAL_FAILURE(StartBetween(keyboard, receiver));
  ASSERT_TRUE(form_->MIDIInput1->RoutesTo(*form_->MidiOutput1));
  const snd_seq_addr_t input = realmidi::FindPort("Morvane", "in " + keyboard.Out(1));
  const snd_seq_addr_t route = realmidi::PortOfClient(input.client, "out " + receiver.In(1));
  ASSERT_NE(route.client, static_cast<unsigned char>(-1)) << "the route has no port";
  const std::string command = "aconnect -d " + realmidi::Address(route) + " " +
                              realmidi::Address(realmidi::FindPort(receiver.name, "in 1"));
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  ASSERT_NO_FATAL_FAILURE(Play(keyboard, {0x90, 0x3C, 0x22}));  // finds the route unlinked
  // Played until the route carries again: each note is logged, and goes out once routed.
  std::vector<Bytes> received;
  for (int attempt = 0; attempt < 8 && received.empty(); ++attempt) {
    ASSERT_NO_FATAL_FAILURE(Play(keyboard, {0x90, 0x3E, 0x33}));
    received = receiver.process->Receive(1, 1, 1000);
  }
  EXPECT_EQ(received, (std::vector<Bytes>{{0x90, 0x3E, 0x33}}));
  EXPECT_TRUE(AllOpen());
  EXPECT_TRUE(form_->MIDIInput1->RoutesTo(*form_->MidiOutput1)) << "routed directly again";
  EXPECT_TRUE(NoErrorReported());
}
#endif

}  // namespace
