/*
 * Forwards driver messages for MIDI inputs and outputs to a component's notify window.
 * DriverCallback gets the context address given at open. Input data goes through Capture, which
 * stores a ring entry on the driver thread and posts a notice. Drop reports and finished output
 * buffers are only posted on. The create and free functions place and destroy that context in a
 * shared block of its own.
 */
#include "midi/MidiCallback.h"

#include <new>

#include "midi/RouteRules.h"

namespace {

// Driver thread. Stores one input entry and tells the component.
void Capture(TCallbackContext* context, UINT message, DWORD_PTR param1, DWORD_PTR param2) {
  if (message == MIM_DATA && IsDroppedOnArrival(param1)) return;
  if (context == nullptr) return;
  // Only short messages are filtered out, because each long buffer must still reach the component
  // to be queued again.
  if (message == MIM_DATA && context->SysexOnly.load(std::memory_order_relaxed)) return;
  if (context->Ring == nullptr) return;
  TRingEntry entry{};
  entry.Timestamp = static_cast<std::uint32_t>(param2);
  if (message == MIM_DATA) {
    entry.ShortMessage = static_cast<std::uint32_t>(param1);
    entry.LongHeader = nullptr;
  } else {
    entry.ShortMessage = 0;
    entry.LongHeader = reinterpret_cast<MIDIHDR*>(param1);
  }
  if (RingPut(context->Ring, entry)) {
    PostMessageA(context->NotifyWindow, MM_MIM_DATA, 0, 0);
  } else {
    // A lost buffer would stay out of use until the device closes: the component takes it
    // back on the main thread.
    PostMessageA(context->NotifyWindow, WM_USER, context->OpenCount,
                 reinterpret_cast<LPARAM>(entry.LongHeader));
  }
}
}  // namespace

TCallbackContext* CallbackContextCreate() {
  HGLOBAL handle = 0;
  void* block = AllocSharedBlock(sizeof(TCallbackContext), handle);
  if (block == nullptr) return nullptr;
  // The handle is kept so the block can be freed later; ring and window stay null and the open
  // count zero until an open fills them.
  return new (block) TCallbackContext{handle, nullptr, nullptr, false, 0};
}

void CallbackContextFree(TCallbackContext* context) {
  if (context == nullptr) return;
  // Read before destruction, since the record lives inside the block being freed.
  const HGLOBAL handle = context->ContextHandle;
  context->~TCallbackContext();
  FreeSharedBlock(handle);
}

void DriverCallback(HDRVR /*device*/, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                    DWORD_PTR param2) noexcept {
  auto* context = reinterpret_cast<TCallbackContext*>(instance);
  switch (message) {
    case MIM_DATA:
    case MIM_LONGDATA:
    case MIM_LONGERROR:
      Capture(context, message, param1, param2);
      break;
    case MIM_DROPPED:
      if (context != nullptr) PostMessageA(context->NotifyWindow, WM_MIDI_DROPPED, param1, 0);
      break;
    case MOM_DONE:
      if (context != nullptr) {
        PostMessageA(context->NotifyWindow, MM_MOM_DONE, 0, static_cast<LPARAM>(param1));
      }
      break;
    default:
      break;  // open, close and invalid-message reports need nothing
  }
}
