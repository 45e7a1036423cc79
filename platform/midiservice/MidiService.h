#pragma once
// The MIDI service: device enumeration, input and output devices, long-message headers and the
// driver callback contract. The calls dispatch to the MIDI system chosen at start (see
// MidiDriver.h). Every call but the callback itself is made on the main thread.
#include "platform/midiservice/driver/DirectRoute.h"
#include "platform/midiservice/driver/MidiTypes.h"

UINT midiInGetNumDevs();
MMRESULT midiInGetDevCapsA(UINT_PTR deviceId, MIDIINCAPSA* caps, UINT capsSize);
MMRESULT midiInGetErrorTextA(MMRESULT error, char* text, UINT textSize);
MMRESULT midiInOpen(HMIDIIN* handle, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance,
                    DWORD flags);
MMRESULT midiInStart(HMIDIIN handle);
MMRESULT midiInReset(HMIDIIN handle);
MMRESULT midiInClose(HMIDIIN handle);
MMRESULT midiInPrepareHeader(HMIDIIN handle, MIDIHDR* header, UINT headerSize);
MMRESULT midiInUnprepareHeader(HMIDIIN handle, MIDIHDR* header, UINT headerSize);
MMRESULT midiInAddBuffer(HMIDIIN handle, MIDIHDR* header, UINT headerSize);

UINT midiOutGetNumDevs();
MMRESULT midiOutGetDevCapsA(UINT_PTR deviceId, MIDIOUTCAPSA* caps, UINT capsSize);
MMRESULT midiOutGetErrorTextA(MMRESULT error, char* text, UINT textSize);
MMRESULT midiOutOpen(HMIDIOUT* handle, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance,
                     DWORD flags);
MMRESULT midiOutClose(HMIDIOUT handle);
MMRESULT midiOutShortMsg(HMIDIOUT handle, DWORD message);
MMRESULT midiOutPrepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT headerSize);
MMRESULT midiOutLongMsg(HMIDIOUT handle, MIDIHDR* header, UINT headerSize);
MMRESULT midiOutUnprepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT headerSize);
// Withdraws every long message still queued on the device: each is marked done and reported
// with MOM_DONE before this returns. Used to reclaim buffers before closing.
MMRESULT midiOutReset(HMIDIOUT handle);

// Routes what arrives on the open input straight to the open output on the input's own thread,
// through `filter` (DirectRoute.h), from now on; the input's callback still gets every message
// as it arrived. `filter` must stay valid until the route ends. One route per input: routing
// it again ends the old route first. MMSYSERR_NOTSUPPORTED when the input's MIDI system cannot
// serve that output directly (the caller then routes on its own thread), MMSYSERR_INVALHANDLE
// for a handle that is not open, MMSYSERR_INVALPARAM without a filter, MMSYSERR_NODRIVER when
// either device has gone.
MMRESULT midiConnect(HMIDIIN input, HMIDIOUT output, platform::RouteFilter* filter);
// Ends the route from `input` to `output`: when this returns, the input's thread never uses
// the output or the filter again. A null `input` ends every route to `output`. Closing or
// resetting an input, and closing an output, end their routes first. MMSYSERR_INVALPARAM when
// `input` is not routed to `output`.
MMRESULT midiDisconnect(HMIDIIN input, HMIDIOUT output);

namespace platform {
// Main thread. The output that `input` is routed to (midiConnect), or null.
HMIDIOUT RoutedOutput(HMIDIIN input);
// Main thread. Changes each time the set of MIDI devices may have changed (a device came, went or
// was renamed); while it stays the same, so do the device counts and capabilities. Cheap, for
// asking often: JACK without a server looks for one that has started at most once a second.
std::uint64_t MidiDeviceSetGeneration();
// Main thread. A descriptor that becomes readable each time the device set may have changed
// (each time MidiDeviceSetGeneration would give a new value, as the MIDI system's own threads
// hear of it) or an open device may have gone (MidiInConnected, MidiOutConnected), for the
// event loop to watch (QSocketNotifier, type Read), so that the main
// thread sleeps while nothing changes; -1 when the system has none. MidiDeviceSetChangeTaken
// makes it unreadable again until the next change: call it before asking for the generation.
int MidiDeviceSetChangeFd();
void MidiDeviceSetChangeTaken();
// Main thread. False while the MIDI system cannot tell of changes by itself (JACK without a
// server): then, and only then, MidiDeviceSetGeneration must still be asked about at intervals
// (it looks for a server at most once a second). Asked after each change, and at such times.
bool MidiDeviceSetChangesTold();
// Main thread. False once the device behind the open `handle` has gone away (unplugged, its
// client quit), and for a handle that names no open device.
bool MidiInConnected(HMIDIIN handle);
bool MidiOutConnected(HMIDIOUT handle);
}  // namespace platform

namespace platform::testing {
// Main thread. System exclusive messages that the open input lost, wholly or in part, because
// no buffer was queued when their bytes came.
std::uint64_t DroppedSysexMessages(HMIDIIN handle);
}  // namespace platform::testing
