#pragma once
// The one driver callback shared by inputs and outputs, and the per-component record whose
// address the driver is given at open.
#include <atomic>
#include <memory>
#include <type_traits>

#include "midi/Circbuf.h"
#include "platform/NotifyWindow.h"
#include "platform/midiservice/MidiService.h"

// Lives in a shared block of its own (placement-constructed there) from a component's first
// open until the component is destroyed, so the address the driver holds stays valid.
struct TCallbackContext {
  HGLOBAL ContextHandle;
  TEventRing* Ring;   // the input's ring; null for an output
  HWND NotifyWindow;  // every notification goes here
  // Written by the main thread also while the device is open; the callback applies it from
  // its next message on. Relaxed: it orders nothing else.
  std::atomic<bool> SysexOnly;
  // Counts the component's opens, written only while its device is closed. A lost-entry notice
  // carries it, so that a notice posted before a close is told apart from the current open's.
  std::uint32_t OpenCount;
};

// Posted when the driver dropped messages before they reached the callback; wParam is how many.
constexpr UINT WM_MIDI_DROPPED = WM_USER + 1;

// Main thread. A zeroed context in a new shared block, or null when none could be had.
TCallbackContext* CallbackContextCreate();
// Main thread, once no device uses the context any more. Null does nothing.
void CallbackContextFree(TCallbackContext* context);

struct CallbackContextDeleter {
  void operator()(TCallbackContext* context) const { CallbackContextFree(context); }
};
using CallbackContextPtr = std::unique_ptr<TCallbackContext, CallbackContextDeleter>;

// Driver thread (and the thread calling midiInReset). `instance` is the TCallbackContext
// address. Posts 963 (MM_MIM_DATA) per stored entry; WM_USER per entry lost to a full ring
// (wParam = the context's OpenCount, lParam = the header of a lost long entry, which the
// component then queues again, or 0); WM_MIDI_DROPPED per MIM_DROPPED report; and 969
// (MM_MOM_DONE, lParam = the header) per finished output buffer. Allocates nothing, takes no
// lock, never throws.
void DriverCallback(HDRVR device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                    DWORD_PTR param2) noexcept;

static_assert(std::is_convertible_v<decltype(&DriverCallback), MidiCallbackFn>);
