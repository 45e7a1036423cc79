#pragma once
// Global memory blocks: allocated by size, identified by a 32-bit handle, used through the
// address that locking returns. Blocks never move while locked. Main thread only (the driver
// callback never allocates or frees).
#include "platform/Types.h"

using HGLOBAL = std::uint32_t;  // 0 is no block

constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GMEM_SHARE = 0x2000;

// Returns the new block's handle, or 0 when no memory could be had.
HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes);
// Returns the block's address and counts one lock, or null for an invalid handle.
void* GlobalLock(HGLOBAL block);
// Drops one lock; returns TRUE while the block stays locked, FALSE once it is unlocked.
BOOL GlobalUnlock(HGLOBAL block);
// Frees the block; returns 0 on success, the handle itself when it was invalid.
HGLOBAL GlobalFree(HGLOBAL block);

namespace platform::testing {
// Makes the allocation after the next `n` succeed fail (GlobalAlloc returns 0); -1 turns it off.
void FailGlobalAllocAfter(int n);
// Makes the next GlobalLock of any block fail once (returns null).
void FailNextGlobalLock();
// Number of blocks allocated and not yet freed.
std::size_t LiveGlobalBlocks();
}  // namespace platform::testing
