#pragma once
// Shared blocks and the event ring between the driver callback (the single writer) and the
// main thread (the single reader). Nothing here takes a lock or allocates after creation.
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/GlobalMemory.h"
#include "platform/midiservice/MidiService.h"

// Main thread. Allocates a movable, zero-filled, shareable block of `size` bytes and locks it.
// Returns its address and stores its handle, or returns null (handle 0 when the allocation
// itself failed; when the lock failed the block has already been freed again).
void* AllocSharedBlock(std::uint16_t size, HGLOBAL& handle);
// Main thread. Unlocks and frees the block; handle 0 does nothing.
void FreeSharedBlock(HGLOBAL handle);

// One captured message. Trivially copyable: it is copied across threads by value.
struct TRingEntry {
  std::uint32_t Timestamp;     // the driver's time stamp, milliseconds since input started
  std::uint32_t ShortMessage;  // packed short message (status in bits 0-7); 0 for a long one
  MIDIHDR* LongHeader;         // header of a returned long-message buffer; null for a short one
};
static_assert(sizeof(TRingEntry) == 16, "a pointer-sized header address makes entries 16 bytes");

// Ring record, kept in its own shared block (placement-constructed there).
struct TEventRing {
  HGLOBAL RingHandle;
  HGLOBAL EntriesHandle;
  TRingEntry* FirstEntry;
  TRingEntry* EntriesEnd;  // just past the last slot
  TRingEntry* WritePos;    // moved by the writer only
  TRingEntry* ReadPos;     // moved by the reader only
  std::uint16_t SlotCount;
  // The one field both threads change. The writer publishes a slot with a release increment,
  // the reader frees one with a release decrement; each side reads it with acquire.
  std::atomic<std::uint16_t> Count;
};
static_assert(std::atomic<std::uint16_t>::is_always_lock_free);

// The largest capacity whose entries block still fits a 16-bit block size.
inline constexpr std::uint16_t kMaxRingCapacity = 65535 / sizeof(TRingEntry);

// Main thread. A new empty ring of `capacity` slots, or null when the blocks cannot be had or
// the capacity exceeds kMaxRingCapacity. Leaves nothing allocated when it fails.
TEventRing* RingCreate(std::uint16_t capacity);
// Main thread, once the writer can no longer run. Null does nothing.
void RingFree(TEventRing* ring);
// Writer thread (the driver callback) only. False, changing nothing, when the ring is full.
bool RingPut(TEventRing* ring, const TRingEntry& entry);
// Reader (main) thread only. Copies the oldest entry, which stays; false when empty.
bool RingPeek(TEventRing* ring, TRingEntry& entry);
// Reader (main) thread only, after RingPeek. Drops the oldest entry; false when empty.
bool RingRemove(TEventRing* ring);

struct RingDeleter {
  void operator()(TEventRing* ring) const { RingFree(ring); }
};
using RingPtr = std::unique_ptr<TEventRing, RingDeleter>;
