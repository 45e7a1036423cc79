// midi_passthrough: passes every message from one MIDI input device to one MIDI output device
// the way the program routes them: TMidiInput announces input on the main thread, the handler
// takes each event with TakeEvent and sends it with TMidiOutput::SendEvent. Used to measure
// the round trip through the components against a pass-through inside the MIDI system.
// With --direct the pair is routed as the program routes it where the MIDI system can
// (TMidiInput::RouteTo, on the system's own thread, through a TRouteFilter); with
// --direct-calibrated the filter corrects by a calibration table in place of the tweak. The main
// thread then only drains the input.
//
//   MORVANE_MIDI=jack midi_passthrough [--direct | --direct-calibrated] <input> <output>
// waits until both devices exist (up to 10 s), opens them, prints "ready", and runs until
// SIGINT or SIGTERM.
#include <poll.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "midi/RouteFilter.h"
#include "platform/NotifyWindow.h"
#include "platform/midiservice/MidiService.h"

namespace {

volatile std::sig_atomic_t stopping = 0;
void Stop(int) {
  stopping = 1;
}

bool HasDevice(bool input, const std::string& name) {
  const UINT count = input ? midiInGetNumDevs() : midiOutGetNumDevs();
  for (UINT i = 0; i < count; ++i) {
    MIDIINCAPSA inCaps{};
    MIDIOUTCAPSA outCaps{};
    const MMRESULT result = input ? midiInGetDevCapsA(i, &inCaps, sizeof inCaps)
                                  : midiOutGetDevCapsA(i, &outCaps, sizeof outCaps);
    if (result == MMSYSERR_NOERROR && name == (input ? inCaps.szPname : outCaps.szPname)) {
      return true;
    }
  }
  return false;
}

// The black keys of notes 22 to 106 a third softer, the white keys as played.
std::shared_ptr<const TCalibrationTable> ThirdSofterBlackKeys() {
  auto table = std::make_shared<TCalibrationTable>();
  for (int note = kLowestCalibratedNote; note <= kHighestCalibratedNote; ++note) {
    if (!IsBlackKey(note)) continue;
    for (int velocity = 1; velocity <= 127; ++velocity) {
      table->Set(note, velocity, velocity * 2 / 3);
    }
  }
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 4 ? argv[1] : "";
  const bool direct = mode == "--direct" || mode == "--direct-calibrated";
  if (argc != 3 && !direct) {
    std::fprintf(stderr,
                 "usage: midi_passthrough [--direct | --direct-calibrated] <input device> <output "
                 "device>\n");
    return 2;
  }
  const std::string inputName = argv[argc - 2];
  const std::string outputName = argv[argc - 1];
  std::signal(SIGINT, Stop);
  std::signal(SIGTERM, Stop);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(HasDevice(true, inputName) && HasDevice(false, outputName))) {
    if (stopping || std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "midi_passthrough: no devices \"%s\" and \"%s\"\n", inputName.c_str(),
                   outputName.c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  try {
    // Made first, so that it outlives the route, which ends when the output closes.
    TRouteFilter filter;
    if (mode == "--direct-calibrated") filter.SetCalibration(ThirdSofterBlackKeys());
    TMidiInput input(nullptr);
    TMidiOutput output(nullptr);
    input.SetProductName(inputName);
    output.SetProductName(outputName);
    input.Capacity = 4000;
    input.OnMidiInput = [&output](TMidiInput* sender) {
      while (sender->PendingCount() > 0) {
        std::unique_ptr<TMyMidiEvent> event = sender->TakeEvent();
        if (event && output.IsOpen() && !sender->RoutesTo(output)) output.SendEvent(*event);
      }
    };
    // Input runs before the output is connected: a peer that starts sending once both of its
    // ports are connected loses nothing.
    input.OpenDevice();
    if (input.IsOpen()) input.StartInput();
    if (!input.IsOpen() || !output.OpenDevice()) {
      std::fprintf(stderr, "midi_passthrough: cannot open the devices\n");
      return 1;
    }
    if (direct && !input.RouteTo(output, filter)) {
      std::fprintf(stderr, "midi_passthrough: the MIDI system does not route directly\n");
      return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    pollfd wake{platform::NotificationFd(), POLLIN, 0};
    while (!stopping) {
      if (poll(&wake, 1, 100) > 0) platform::PumpNotifications();
    }
    input.CloseDevice();
    output.CloseDevice();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "midi_passthrough: %s\n", error.what());
    return 1;
  }
  return 0;
}
