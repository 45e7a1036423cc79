#pragma once
// The interface between the MIDI service (MidiService.h) and one MIDI system: the in-process
// virtual driver, ALSA sequencer or JACK. A MIDI system only enumerates, opens, moves bytes and
// reports; headers, buffer queues, timestamps and the callback contract are the service's.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/midiservice/driver/DirectRoute.h"
#include "platform/midiservice/driver/MidiTypes.h"

namespace platform {

// Where a MIDI system delivers what arrives on one open input. Called on the system's own
// thread, one thread per input at a time. Lock-free and allocation-free.
class InputSink {
 public:
  // One complete short message: status in bits 0-7, first data byte in bits 8-15, second in
  // bits 16-23. System real-time messages are one byte.
  virtual void ShortMessage(DWORD packed) noexcept = 0;
  // Part of a system exclusive message, in order. A piece beginning with F0 starts a message
  // (cutting off one still in progress); the message ends with the piece that holds F7.
  virtual void SysexBytes(const BYTE* data, std::size_t count) noexcept = 0;
  // The system itself lost at least `count` messages before they reached the sink (its own
  // queue for the input ran over). Where it does not say how many, `count` is the least it can
  // have been, so that no loss goes unreported.
  virtual void Lost(std::size_t count) noexcept = 0;
  // Hands on what the sink holds back for want of a long-message buffer, as far as buffers
  // allow. Called once per period by a system that runs its thread every period anyway, and by
  // the others after a DriverInput::Wake.
  virtual void DeliverPending() noexcept = 0;

 protected:
  ~InputSink() = default;
};

// Where a MIDI system reports that it has taken a long message's bytes. Called on the
// system's own thread (or, from Reset, on the calling thread).
class OutputSink {
 public:
  virtual void LongDone(MIDIHDR* header) noexcept = 0;

 protected:
  ~OutputSink() = default;
};

class DriverOutput;

// One open input of a MIDI system. Main thread only.
class DriverInput {
 public:
  // After the destructor returns, the sink is never called again.
  virtual ~DriverInput() = default;
  // Starts delivering to the sink.
  virtual MMRESULT Start() = 0;
  // False once the device has gone away (unplugged, its client quit). Any thread.
  virtual bool Connected() const = 0;
  // Makes the input's thread call the sink's DeliverPending soon, also when no MIDI arrives. A
  // system whose thread calls it every period anyway needs nothing here.
  virtual void Wake() {}
  // Sends what arrives from now on also straight to `output`, through `filter`, on the input's
  // thread (DirectRoute.h); the sink still gets every message as it arrived. A null `output`
  // ends the route: when that returns, the input's thread is out of the route and never uses
  // the output or the filter again. One route per input; routing again replaces it.
  // MMSYSERR_NOTSUPPORTED when this system cannot route to that output (another system's, or
  // none at all), and the caller routes on its own thread instead.
  virtual MMRESULT RouteTo(DriverOutput* /*output*/, RouteFilter* /*filter*/) {
    return MMSYSERR_NOTSUPPORTED;
  }
};

// One open output of a MIDI system. Main thread only.
class DriverOutput {
 public:
  // After the destructor returns, LongDone is never called again.
  virtual ~DriverOutput() = default;
  // Sends one short message of `count` bytes (1 to 3).
  virtual MMRESULT SendShort(const BYTE* bytes, std::size_t count) = 0;
  // Sends the header's dwBufferLength bytes as one message. On success the sink's LongDone
  // follows once the bytes were taken, exactly once; on failure it never does.
  virtual MMRESULT SendLong(MIDIHDR* header) = 0;
  // Withdraws long messages not yet taken, reporting each through LongDone before returning.
  virtual MMRESULT Reset() = 0;
  // Main thread. Returns once what was sent has gone out, or after a short bound when the
  // system does not take it; before a close, so that the last messages are not lost. An
  // output that sends at once has nothing to wait for.
  virtual void Drain() {}
  // Long messages sent and not yet taken; one whose done report is under way no longer counts.
  virtual std::size_t Pending() const = 0;
  virtual bool Connected() const = 0;
};

// A device as a MIDI system lists it.
struct MidiDeviceEntry {
  std::string name;  // what a user sees and a settings file holds; unique in its list
  // The program or hardware whose port the device is, as the MIDI system names it: the ALSA
  // sequencer client, the JACK client (or, for a bridged ALSA port, its ALSA client).
  std::string client;
  // Tells the clients apart where their names do not: the devices of one client have the same
  // number, those of two clients never do, even when both clients have the same name. Not 0;
  // compared only within one list (ClientNumbers.h).
  std::uint32_t clientNumber = 0;
};

class MidiDriver {
 public:
  virtual ~MidiDriver() = default;
  // "virtual", "alsa", "jack" or "none".
  virtual const char* Name() const = 0;
  // Any thread. Changes each time the set of devices (either list) may have changed: a device
  // came, went or was renamed. While it stays the same, so do the lists.
  virtual std::uint64_t DeviceSetGeneration() const { return 0; }
  // Main thread; cheap, for calling often. Lets a system that cannot hear of every change by
  // itself look for one (JACK without a server looks for one that has started).
  virtual void LookForDeviceSetChange() {}
  // Main thread. True while the system hears of every change by itself and raises the device
  // set signal (DeviceSetSignal.h) with each; false while it must be asked to look
  // (LookForDeviceSetChange), as JACK without a server must.
  virtual bool TellsDeviceSetChanges() const { return true; }
  // The devices in a stable order; an index into this list is a device ID. Main thread.
  virtual std::vector<MidiDeviceEntry> InputDevices() = 0;
  virtual std::vector<MidiDeviceEntry> OutputDevices() = 0;
  // Their names alone. Main thread.
  std::vector<std::string> InputNames();
  std::vector<std::string> OutputNames();
  virtual MMRESULT OpenInput(unsigned index, InputSink& sink,
                             std::unique_ptr<DriverInput>& out) = 0;
  virtual MMRESULT OpenOutput(unsigned index, OutputSink& sink,
                              std::unique_ptr<DriverOutput>& out) = 0;
};

// Main thread, while no device is open. Puts `driver` behind the MIDI service calls.
void SetMidiDriver(std::shared_ptr<MidiDriver> driver);
// The driver behind the MIDI service calls. On first use it is chosen once from the
// environment variable MORVANE_MIDI ("alsa", "jack", "virtual"), or when unset the ALSA
// sequencer if usable, else JACK if a server runs, else a driver with no devices.
MidiDriver& CurrentMidiDriver();

}  // namespace platform
