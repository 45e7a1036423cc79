#pragma once
// A long-message header's flags are read on the main thread while a driver thread may be
// finishing the buffer, so every access goes through an atomic view of the field.
#include <atomic>

#include "platform/midiservice/driver/MidiTypes.h"

namespace platform {

// Any thread.
inline DWORD HeaderFlags(MIDIHDR& header) {
  return std::atomic_ref<DWORD>(header.dwFlags).load(std::memory_order_acquire);
}

// Any thread. The release makes the buffer's contents visible to whoever sees the new flags.
inline void ChangeHeaderFlags(MIDIHDR& header, DWORD set, DWORD clear) {
  std::atomic_ref<DWORD> flags(header.dwFlags);
  DWORD old = flags.load(std::memory_order_relaxed);
  while (!flags.compare_exchange_weak(old, (old & ~clear) | set, std::memory_order_acq_rel,
                                      std::memory_order_relaxed)) {
  }
}

}  // namespace platform
