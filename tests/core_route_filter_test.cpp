// The filter a direct route asks on the input's thread: the routing rules with the tweak the
// window set, the output's held notes kept as messages leave, and one failure report per burst.
#include <gtest/gtest.h>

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

}  // namespace
