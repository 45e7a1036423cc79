// The driver callback fed with driver messages: what it stores, what it posts, and that it
// allocates nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "midi/MidiCallback.h"

// Every allocation of this executable is counted while gCounting is set. Without sanitizers
// malloc itself is replaced (catching C allocations too); the sanitizers own malloc, so there
// only operator new is replaced.
namespace {
// Counting happens only while gCounting is set, so allocations made by the test framework outside
// that window are not counted.
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
void CountAllocation() {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1);
}
}  // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" {
// These are glibc's internal allocator entry points; the replacements forward to them, so counting
// does not call back into the replaced functions. free only forwards and counts nothing.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
void* malloc(std::size_t size) {
  CountAllocation();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  CountAllocation();
  return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
  CountAllocation();
  return __libc_realloc(block, size);
}
void free(void* block) {
  __libc_free(block);
}
}
#endif

// A zero-size request is rounded up to 1 so that each new returns a distinct block. Where malloc
// is also replaced, one new counts twice, once here and once in malloc; the tests only compare
// against zero.
void* operator new(std::size_t size) {
  CountAllocation();
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
// Both deletes release with free, matching the malloc that new uses.
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}

namespace {

// One message as the notify window received it; the defaulted == lets whole sequences be compared
// with EXPECT_EQ.
struct Posted {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  bool operator==(const Posted&) const = default;
};

// Only the header's address is used: it is passed as param1 and compared with each stored
// LongHeader.
MIDIHDR gHeader{};
const auto kHeaderAddress = reinterpret_cast<DWORD_PTR>(&gHeader);
constexpr DWORD_PTR kTimestamp = 4321;

class Callback : public ::testing::Test {
 protected:
  // Creation of the ring and context is checked before they are wired up. Members are initialised
  // in declaration order, so posted_ exists before window_'s handler can push into it.
  void SetUp() override {
    ASSERT_NE(ring_, nullptr);
    ASSERT_NE(context_, nullptr);
    context_->Ring = ring_.get();
    context_->NotifyWindow = window_;
  }
  void TearDown() override { DeallocateHWnd(window_); }

  void Call(UINT message, DWORD_PTR param1, DWORD_PTR param2 = kTimestamp) {
    // The context goes in as the callback's instance data and param2 as the timestamp, which
    // defaults to kTimestamp.
    DriverCallback(nullptr, message, reinterpret_cast<DWORD_PTR>(context_.get()), param1, param2);
  }
  std::vector<Posted> Delivered() {
    // Messages are posted, not sent, so the pump must run before the handler sees them; exchange
    // also empties the list for the next check.
    platform::PumpNotifications();
    return std::exchange(posted_, {});
  }
  void Drain() {
    while (RingRemove(ring_.get())) {
    }
  }

  std::vector<Posted> posted_;
  HWND window_ = AllocateHWnd([this](UINT m, WPARAM w, LPARAM l) { posted_.push_back({m, w, l}); });
  // Capacity 8, which the overflow test fills exactly.
  RingPtr ring_{RingCreate(8)};
  CallbackContextPtr context_{CallbackContextCreate()};
};

struct FilterCase {
  const char* what;
  UINT message;
  DWORD_PTR param1;
  bool sysexOnly;
  bool outputContext;  // a context without a ring
  bool stored;
  UINT posted;  // 0: nothing posted
};

// Lone 0xFE and 0xF8 are dropped but 0xFE with a data byte is stored; MIM_ERROR and open or close
// notices are ignored; MOM_DONE posts even with an input context; a context without a ring stores
// no input.
const FilterCase kFilter[] = {
    {"note on", MIM_DATA, 0x643C90, false, false, true, MM_MIM_DATA},
    {"fourth byte kept as delivered", MIM_DATA, 0x7F643C90, false, false, true, MM_MIM_DATA},
    {"active sensing", MIM_DATA, 0xFE, false, false, false, 0},
    {"timing clock", MIM_DATA, 0xF8, false, false, false, 0},
    {"0xFE with a data byte is no real-time message", MIM_DATA, 0x01FE, false, false, true,
     MM_MIM_DATA},
    {"start (other real-time) passes", MIM_DATA, 0xFA, false, false, true, MM_MIM_DATA},
    {"short message, sysex only", MIM_DATA, 0x643C90, true, false, false, 0},
    {"sysex buffer", MIM_LONGDATA, kHeaderAddress, false, false, true, MM_MIM_DATA},
    {"sysex buffer, sysex only", MIM_LONGDATA, kHeaderAddress, true, false, true, MM_MIM_DATA},
    {"faulty sysex buffer", MIM_LONGERROR, kHeaderAddress, false, false, true, MM_MIM_DATA},
    {"faulty sysex buffer, sysex only", MIM_LONGERROR, kHeaderAddress, true, false, true,
     MM_MIM_DATA},
    {"invalid short message", MIM_ERROR, 0x643C90, false, false, false, 0},
    {"input opened", MIM_OPEN, 0, false, false, false, 0},
    {"input closed", MIM_CLOSE, 0, false, false, false, 0},
    {"output opened", MOM_OPEN, 0, false, false, false, 0},
    {"output closed", MOM_CLOSE, 0, false, false, false, 0},
    {"output buffer done, input context", MOM_DONE, kHeaderAddress, false, false, false,
     MM_MOM_DONE},
    {"output: short message ignored", MIM_DATA, 0x643C90, false, true, false, 0},
    {"output: sysex ignored", MIM_LONGDATA, kHeaderAddress, false, true, false, 0},
    {"output: faulty sysex ignored", MIM_LONGERROR, kHeaderAddress, false, true, false, 0},
    {"output: buffer done", MOM_DONE, kHeaderAddress, false, true, false, MM_MOM_DONE},
};

TEST_F(Callback, StoresAndNotifiesExactlyTheMessagesItShould) {
  for (const auto& c : kFilter) {
    SCOPED_TRACE(c.what);
    Drain();
    // Each case starts from an empty ring and sets up its own context, so earlier cases cannot
    // change its count.
    context_->Ring = c.outputContext ? nullptr : ring_.get();
    context_->SysexOnly = c.sysexOnly;
    Call(c.message, c.param1);
    ASSERT_EQ(ring_->Count, c.stored ? 1 : 0);
    if (c.stored) {
      TRingEntry entry{};
      ASSERT_TRUE(RingPeek(ring_.get(), entry));
      EXPECT_EQ(entry.Timestamp, kTimestamp);
      const bool isShort = c.message == MIM_DATA;
      EXPECT_EQ(entry.ShortMessage, isShort ? c.param1 : 0u);
      EXPECT_EQ(entry.LongHeader, isShort ? nullptr : &gHeader);
    }
    std::vector<Posted> expected;
    // A finished output buffer posts its header address as lParam; stored input posts MM_MIM_DATA
    // with both parameters zero.
    if (c.posted == MM_MOM_DONE) expected.push_back({MM_MOM_DONE, 0, LPARAM(kHeaderAddress)});
    if (c.posted == MM_MIM_DATA) expected.push_back({MM_MIM_DATA, 0, 0});
    EXPECT_EQ(Delivered(), expected);
  }
}

// A lost long entry's notice names its buffer, and the open it belongs to, so that the
// component can queue the buffer again.
TEST_F(Callback, AFullRingLosesTheEntryAndPostsWmUserForEachLoss) {
  // OpenCount appears as wParam in every loss notice.
  context_->OpenCount = 3;
  // Eight entries fill the capacity-8 ring; each carries its index in the data byte and as
  // timestamp, so the read-back below can check their order.
  for (std::uint32_t i = 0; i < 8; ++i) Call(MIM_DATA, 0x90 | i << 8, i);
  // The lost short message posts WM_USER with lParam 0, and each lost long buffer posts WM_USER
  // with its header address; the stored entries stay as they were.
  Call(MIM_DATA, 0x80, 100);
  Call(MIM_LONGDATA, kHeaderAddress, 101);
  Call(MIM_LONGERROR, kHeaderAddress, 102);
  EXPECT_EQ(ring_->Count, 8);
  std::vector<Posted> expected(8, Posted{MM_MIM_DATA, 0, 0});
  expected.push_back(Posted{WM_USER, 3, 0});
  expected.insert(expected.end(), 2, Posted{WM_USER, 3, LPARAM(kHeaderAddress)});
  EXPECT_EQ(Delivered(), expected);
  for (std::uint32_t i = 0; i < 8; ++i) {
    TRingEntry entry{};
    ASSERT_TRUE(RingPeek(ring_.get(), entry));
    EXPECT_EQ(entry.ShortMessage, 0x90 | i << 8);
    EXPECT_EQ(entry.Timestamp, i);
    RingRemove(ring_.get());
  }
}

TEST_F(Callback, ADropReportBecomesOneNoticeWithTheCountAndStoresNothing) {
  // The drop count 1234 becomes wParam; the timestamp 5 is not passed on.
  Call(MIM_DROPPED, 1234, 5);
  EXPECT_EQ(ring_->Count, 0);
  EXPECT_EQ(Delivered(), (std::vector<Posted>{{WM_MIDI_DROPPED, 1234, 0}}));
}

TEST_F(Callback, IgnoresEverythingWithoutAContextButNeverCrashes) {
  // Context 0 is the null context: every message type is ignored and nothing is posted.
  DriverCallback(nullptr, MIM_DATA, 0, 0x643C90, 1);
  DriverCallback(nullptr, MIM_LONGDATA, 0, kHeaderAddress, 1);
  DriverCallback(nullptr, MOM_DONE, 0, kHeaderAddress, 1);
  DriverCallback(nullptr, MIM_DROPPED, 0, 7, 1);
  EXPECT_TRUE(Delivered().empty());
}

TEST_F(Callback, AllocatesNothingWhileStoringOverflowingAndForwarding) {
  RingPtr big(RingCreate(kMaxRingCapacity));
  ASSERT_NE(big, nullptr);
  context_->Ring = big.get();
  constexpr int kBurst = 5000;  // more than the ring holds: the overflow path runs too
  // Counting covers only the calls; Delivered runs after it stops, so allocations made while
  // pumping are not counted.
  gAllocations = 0;
  gCounting = true;
  for (int i = 0; i < kBurst; ++i) {
    Call(MIM_DATA, 0x90 | (i & 0x7F) << 8, i);
    if (i % 100 == 0) Call(MOM_DONE, kHeaderAddress);
    if (i % 100 == 1) Call(MIM_LONGDATA, kHeaderAddress);
  }
  gCounting = false;
  EXPECT_EQ(gAllocations.load(), 0);
  EXPECT_EQ(big->Count, kMaxRingCapacity);  // the calls did their work
  const auto delivered = Delivered();
  // Every call posts exactly one message, whether stored or lost: 5000 data calls, plus 50 with i
  // % 100 == 0 and 50 with i % 100 == 1, makes 5100.
  EXPECT_EQ(delivered.size(), kBurst + 2u * (kBurst / 100));
  // The context points back to the fixture's ring before big is freed at the end of the test.
  context_->Ring = ring_.get();

  // The counter itself works: a deliberate allocation is seen.
  gCounting = true;
  // Counting is switched on around an allocation that is known to happen, so the zero above cannot
  // come from a counter that never counts.
  auto probe = std::make_unique<std::vector<int>>(3);
  gCounting = false;
  EXPECT_GT(gAllocations.load(), 0);
}

}  // namespace
