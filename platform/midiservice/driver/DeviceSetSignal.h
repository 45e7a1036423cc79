#pragma once
// Wakes the main thread when the set of MIDI devices may have changed, without it asking: a
// descriptor (an eventfd) that the MIDI systems' threads signal each time they change their
// device-set generation (JACK's notification thread, ALSA's announcement watch, the virtual
// devices' adder), and when an open device's link ends without a change of the set (a
// subscription taken away on ALSA), and that the main thread watches in its event loop (a
// QSocketNotifier on Fd()). One for the process: whichever MIDI system runs signals it.
namespace platform::device_set_signal {

// Any thread. The device set may have changed. Lock-free, allocation-free, never waits: one
// write to the descriptor (signals that come before the main thread takes them add up to one
// wake-up).
void Raise() noexcept;
// Main thread. The descriptor: readable while a change was raised and not yet taken; -1 when
// the system gives none (the main thread then asks for the generation at intervals).
int Fd();
// Main thread. Takes what was raised: the descriptor is not readable until the next Raise.
void Take() noexcept;

}  // namespace platform::device_set_signal
