#include "midi/Circbuf.h"

#include <new>

namespace {
constexpr UINT kSharedBlockFlags = GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_SHARE;

// Either side, each on its own position only (the writer's WritePos, the reader's ReadPos).
// One step forward, wrapping from the last slot to the first.
TRingEntry* NextSlot(const TEventRing* ring, TRingEntry* slot) {
  ++slot;
  return slot == ring->EntriesEnd ? ring->FirstEntry : slot;
}
}  // namespace

void* AllocSharedBlock(std::uint16_t size, HGLOBAL& handle) {
  handle = GlobalAlloc(kSharedBlockFlags, size);
  if (handle == 0) return nullptr;
  void* address = GlobalLock(handle);
  if (address == nullptr) {
    GlobalFree(handle);
    return nullptr;
  }
  return address;
}

void FreeSharedBlock(HGLOBAL handle) {
  if (handle == 0) return;
  GlobalUnlock(handle);
  GlobalFree(handle);
}

TEventRing* RingCreate(std::uint16_t capacity) {
  // Above this the entries block size would wrap around 16 bits and the ring would be made
  // far smaller than asked, with EntriesEnd beyond its block.
  if (capacity > kMaxRingCapacity) return nullptr;
  HGLOBAL ringHandle = 0;
  void* record = AllocSharedBlock(sizeof(TEventRing), ringHandle);
  if (record == nullptr) return nullptr;
  HGLOBAL entriesHandle = 0;
  const auto entriesBytes = static_cast<std::uint16_t>(capacity * sizeof(TRingEntry));
  void* slots = AllocSharedBlock(entriesBytes, entriesHandle);
  if (slots == nullptr) {
    FreeSharedBlock(ringHandle);
    return nullptr;
  }
  auto* first = static_cast<TRingEntry*>(slots);
  return new (record)
      TEventRing{ringHandle, entriesHandle, first, first + capacity, first, first, capacity, 0};
}

void RingFree(TEventRing* ring) {
  if (ring == nullptr) return;
  const HGLOBAL ringHandle = ring->RingHandle;
  FreeSharedBlock(ring->EntriesHandle);
  ring->~TEventRing();
  FreeSharedBlock(ringHandle);
}

bool RingPut(TEventRing* ring, const TRingEntry& entry) {
  // Acquire pairs with the reader's release decrement: the slot about to be overwritten has
  // been read completely before its count was given back.
  if (ring->Count.load(std::memory_order_acquire) >= ring->SlotCount) return false;
  *ring->WritePos = entry;
  ring->WritePos = NextSlot(ring, ring->WritePos);
  ring->Count.fetch_add(1, std::memory_order_release);
  return true;
}

bool RingPeek(TEventRing* ring, TRingEntry& entry) {
  if (ring->Count.load(std::memory_order_acquire) == 0) return false;
  entry = *ring->ReadPos;
  return true;
}

bool RingRemove(TEventRing* ring) {
  if (ring->Count.load(std::memory_order_acquire) == 0) return false;
  ring->ReadPos = NextSlot(ring, ring->ReadPos);
  ring->Count.fetch_sub(1, std::memory_order_release);
  return true;
}
