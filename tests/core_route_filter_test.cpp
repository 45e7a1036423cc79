// The filter a direct route asks on the input's thread: the routing rules with the tweak the
// window set, the output's held notes kept as messages leave, and one failure report per burst.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "midi/RouteFilter.h"

namespace {

TEST(RouteFilter, FiltersWithTheTweakLastSetWithinTheSlidersRange) {
  TRouteFilter filter;
  EXPECT_EQ(filter.Filter(0x643D90), 0x543D90u) << "the default tweak is 16";
  const struct {
    int set;
    int tweak;
    DWORD sent;
  } cases[] = {{0, 0, 0x643D90}, {32, 32, 0x443D90}, {-5, 0, 0x643D90}, {40, 32, 0x443D90}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    filter.SetTweak(c.set);
    EXPECT_EQ(filter.Tweak(), c.tweak);
    EXPECT_EQ(filter.Filter(0x643D90), c.sent);
  }
  EXPECT_EQ(filter.Filter(0xFE), 0u);
  EXPECT_EQ(filter.Filter(0xF8), 0u);
}

TEST(RouteFilter, WhatWasSentIsHeldInTheOutputsTable) {
  THeldNotes held;
  TRouteFilter filter;
  filter.Sent(0x643C90);  // no table yet: nothing to keep, and no crash
  filter.SetHeldNotes(&held);
  filter.Sent(0x643C90);
  filter.Sent(0x504092);
  filter.Sent(0x7F40B0);
  EXPECT_TRUE(held.IsHeld(0, 0x3C));
  EXPECT_TRUE(held.IsHeld(2, 0x40));
  EXPECT_TRUE(held.IsSustained(0));
  filter.Sent(0x403C80);
  filter.Sent(0x004092);
  filter.Sent(0x0040B0);
  EXPECT_TRUE(held.Empty());
}

TEST(RouteFilter, AFailureBurstIsReportedOnceWithTheErrorThatBeganIt) {
  TRouteFilter filter;
  EXPECT_EQ(filter.TakeFailure(), MMSYSERR_NOERROR);
  filter.Failed(MIDIERR_NOTREADY);
  filter.Failed(MMSYSERR_NODRIVER);
  filter.Failed(MMSYSERR_NODRIVER);
  EXPECT_EQ(filter.TakeFailure(), MIDIERR_NOTREADY);
  filter.Failed(MMSYSERR_NODRIVER);  // the same burst still
  EXPECT_EQ(filter.TakeFailure(), MMSYSERR_NOERROR);
  filter.Sent(0x643C90);  // ends it
  filter.Failed(MMSYSERR_NODRIVER);
  EXPECT_EQ(filter.TakeFailure(), MMSYSERR_NODRIVER);
  EXPECT_EQ(filter.TakeFailure(), MMSYSERR_NOERROR);
}

// A pair routed again (its output back after it had gone) reuses its filter: the old route's
// last failure must not swallow the first failure of the new one.
TEST(RouteFilter, ARouteMadeAgainBeginsANewBurst) {
  TRouteFilter filter;
  THeldNotes held;
  filter.SetHeldNotes(&held);
  filter.Failed(MMSYSERR_NODRIVER);  // the old route's output went away
  EXPECT_EQ(filter.TakeFailure(), MMSYSERR_NODRIVER);
  filter.SetHeldNotes(&held);  // routed again
  filter.Failed(MIDIERR_NOTREADY);
  EXPECT_EQ(filter.TakeFailure(), MIDIERR_NOTREADY);
}

// The route's thread writes the table and latches failures while the main thread moves the
// tweak and takes reports; after the hand-over (here the join) the table is whole.
TEST(RouteFilter, TheRoutesThreadAndTheMainThreadShareItWithoutALock) {
  THeldNotes held;
  TRouteFilter filter;
  filter.SetHeldNotes(&held);
  std::thread route([&filter] {
    for (int i = 0; i < 20000; ++i) {
      const DWORD note = static_cast<DWORD>(i % 128) << 8;
      const DWORD sent = filter.Filter(0x640090 | note);
      if (i % 7 == 0) {
        filter.Failed(MIDIERR_NOTREADY);
      } else {
        filter.Sent(sent);
      }
    }
  });
  int reports = 0;
  for (int i = 0; i < 20000; ++i) {
    filter.SetTweak(i % 33);
    if (filter.TakeFailure() != MMSYSERR_NOERROR) ++reports;
  }
  route.join();
  if (filter.TakeFailure() != MMSYSERR_NOERROR) ++reports;
  EXPECT_LE(reports, 20000 / 7 + 1);
  EXPECT_GE(reports, 1);
  for (int note = 0; note < 128; ++note)
    EXPECT_TRUE(held.IsHeld(0, static_cast<std::uint8_t>(note)));
}

// A table that sends every looked-up velocity as `sent`.
std::shared_ptr<TCalibrationTable> FlatTable(int sent) {
  auto table = std::make_shared<TCalibrationTable>();
  for (int note = kLowestCalibratedNote; note <= kHighestCalibratedNote; ++note) {
    for (int velocity = 1; velocity < 128; ++velocity) table->Set(note, velocity, sent);
  }
  return table;
}

TEST(RouteFilter, ACalibrationCorrectsInPlaceOfTheTweakUntilItIsTakenAway) {
  TRouteFilter filter;
  filter.SetTweak(16);
  EXPECT_EQ(filter.Calibration(), nullptr);
  const auto table = FlatTable(33);
  filter.SetCalibration(table);
  EXPECT_EQ(filter.Calibration(), table.get());
  EXPECT_EQ(filter.Filter(0x643D90), 0x213D90u) << "black key by the table";
  EXPECT_EQ(filter.Filter(0x643C90), 0x213C90u) << "white key by the table";
  EXPECT_EQ(filter.Filter(0x003D90), 0x003D90u) << "a release is no note";
  EXPECT_EQ(filter.Filter(0x643D91), 0x643D91u) << "channel 2";
  EXPECT_EQ(filter.Filter(0xF8), 0u);
  filter.SetTweak(0);  // the tweak is kept, unused, for when the table goes
  EXPECT_EQ(filter.Filter(0x643D90), 0x213D90u);
  filter.SetCalibration(nullptr);
  EXPECT_EQ(filter.Calibration(), nullptr);
  EXPECT_EQ(filter.Filter(0x643D90), 0x643D90u);
  EXPECT_EQ(filter.Filter(0x643C90), 0x643C90u);
}

// The main thread applies new calibrations, dropping its own hold on each at once, while the
// route filters: each message is corrected by one whole table or by the tweak, never by a
// mixture or by a table already gone (AddressSanitizer and ThreadSanitizer watch the reads).
TEST(RouteFilter, TheRouteReadsWhileTheMainThreadSwapsTables) {
  TRouteFilter filter;
  filter.SetTweak(16);
  std::atomic<bool> done{false};
  // What the route sent for a black key at 100: by the tweak (84), by either table (1, 2), or
  // anything else.
  std::atomic<bool> byTweak{false}, byOne{false}, byTwo{false}, byNeither{false};
  std::thread route([&] {
    while (!done.load(std::memory_order_acquire)) {
      for (DWORD note = 22; note <= 106; ++note) {
        if (!IsBlackKey(static_cast<int>(note))) continue;
        const DWORD velocity = filter.Filter(0x640090 | note << 8) >> 16;
        (velocity == 84  ? byTweak
         : velocity == 1 ? byOne
         : velocity == 2 ? byTwo
                         : byNeither)
            .store(true, std::memory_order_relaxed);
      }
    }
  });
  // New tables, each dropped by this thread as the next comes.
  for (int i = 0; i < 600; ++i) {
    filter.SetCalibration(i % 3 == 2 ? nullptr : FlatTable(1 + i % 2));
    std::this_thread::yield();
  }
  // On a loaded machine the route may have run little so far: swapping on, with two tables
  // kept here, until it has seen each way.
  const auto one = FlatTable(1);
  const auto two = FlatTable(2);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; !(byTweak && byOne && byTwo) && std::chrono::steady_clock::now() < deadline;
       ++i) {
    filter.SetCalibration(i % 3 == 0 ? one : i % 3 == 1 ? two : nullptr);
    std::this_thread::yield();
  }
  done.store(true, std::memory_order_release);
  route.join();
  EXPECT_TRUE(byTweak && byOne && byTwo) << "the route did not see every way of correcting";
  EXPECT_FALSE(byNeither) << "a velocity from no table and not from the tweak";
}

}  // namespace
