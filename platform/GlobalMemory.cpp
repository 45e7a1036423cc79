/*
 * The global memory functions work on one process-wide table of heap blocks keyed by handle, with
 * one mutex making each call atomic. Lock counts locks and returns the block's address, and Free
 * erases a block whatever its lock count. The testing hooks make an allocation or a lock fail on
 * demand and count live blocks.
 */
#include "platform/GlobalMemory.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

struct Block {
  std::unique_ptr<std::byte[]> bytes;
  unsigned locks = 0;
};

// Blocks by handle. Handles count up and are never handed out twice while the 32-bit space
// lasts, so a stale handle finds nothing instead of somebody else's block.
class BlockTable {
 public:
  static BlockTable& Instance() {
    // Built on first use; the language makes that construction happen once, whichever thread gets
    // there first.
    static BlockTable table;
    return table;
  }

  HGLOBAL Alloc(UINT flags, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    // The countdown runs once: with 2, two allocations succeed, the third returns 0, and the
    // counter ends at -1, which turns it off.
    if (failAfter_ >= 0 && failAfter_-- == 0) return 0;
    // A block of 0 bytes still gets an address of its own, so that locking it never returns
    // null for a valid handle.
    const std::size_t size = bytes == 0 ? 1 : bytes;
    // With nothrow, a failed allocation returns handle 0 instead of throwing.
    std::unique_ptr<std::byte[]> memory(new (std::nothrow) std::byte[size]);
    if (!memory) return 0;
    // Without GMEM_ZEROINIT the contents are undetermined.
    if (flags & GMEM_ZEROINIT) std::memset(memory.get(), 0, size);
    const HGLOBAL handle = NextFreeHandle();
    blocks_.emplace(handle, Block{std::move(memory), 0});
    return handle;
  }

  void* Lock(HGLOBAL handle) {
    std::lock_guard lock(mutex_);
    const auto found = blocks_.find(handle);
    if (found == blocks_.end()) return nullptr;
    // Checked after the lookup, so an invalid handle does not use up the injected failure.
    if (failNextLock_) {
      failNextLock_ = false;
      return nullptr;
    }
    ++found->second.locks;
    return found->second.bytes.get();
  }

  BOOL Unlock(HGLOBAL handle) {
    std::lock_guard lock(mutex_);
    const auto found = blocks_.find(handle);
    // An unlocked block gives FALSE with its count left at 0.
    if (found == blocks_.end() || found->second.locks == 0) return FALSE;
    // From 2 locks to 1 returns TRUE; from 1 to 0 returns FALSE.
    return --found->second.locks > 0 ? TRUE : FALSE;
  }

  HGLOBAL Free(HGLOBAL handle) {
    std::lock_guard lock(mutex_);
    // Erasing frees the bytes through their unique_ptr, even while the block is locked.
    return blocks_.erase(handle) == 1 ? 0 : handle;
  }

  void FailAllocAfter(int n) {
    std::lock_guard lock(mutex_);
    failAfter_ = n;
  }

  void FailNextLock() {
    std::lock_guard lock(mutex_);
    failNextLock_ = true;
  }

  std::size_t Live() {
    std::lock_guard lock(mutex_);
    return blocks_.size();
  }

 private:
  HGLOBAL NextFreeHandle() {
    do {
      // Skips 0 and any handle still in use once the counter wraps past 0xFFFFFFFF.
      ++lastHandle_;
    } while (lastHandle_ == 0 || blocks_.count(lastHandle_) != 0);
    return lastHandle_;
  }

  std::mutex mutex_;
  std::unordered_map<HGLOBAL, Block> blocks_;
  HGLOBAL lastHandle_ = 0;
  int failAfter_ = -1;
  bool failNextLock_ = false;
};

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes) {
  return BlockTable::Instance().Alloc(flags, bytes);
}

void* GlobalLock(HGLOBAL block) {
  return BlockTable::Instance().Lock(block);
}

BOOL GlobalUnlock(HGLOBAL block) {
  return BlockTable::Instance().Unlock(block);
}

HGLOBAL GlobalFree(HGLOBAL block) {
  return BlockTable::Instance().Free(block);
}

namespace platform::testing {

void FailGlobalAllocAfter(int n) {
  BlockTable::Instance().FailAllocAfter(n);
}

void FailNextGlobalLock() {
  BlockTable::Instance().FailNextLock();
}

std::size_t LiveGlobalBlocks() {
  return BlockTable::Instance().Live();
}

}  // namespace platform::testing
