// The start-up timer: a worker thread times the intervals, the ticks run on the main thread, and
// enabling, disabling, the interval and teardown follow the timer's rules.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/NotifyWindow.h"
#include "platform/ThreadedTimer.h"

using namespace std::chrono_literals;
using platform::TThreadedTimer;
using Clock = std::chrono::steady_clock;

namespace {

// Used only for waits that are expected to succeed, so a generous limit costs nothing when they
// pass.
constexpr auto kPatience = 20s;  // generous: the machine may be loaded

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kPatience) {
  // Runs the main thread's queued notifications, where handed-over ticks run, until done is true;
  // returns false on timeout.
  return platform::PumpNotificationsUntil(done, timeout);
}

// Pumps for a while, for checks that something does not happen.
void PumpFor(std::chrono::milliseconds duration) {
  // done is never true, so this pumps for the whole duration.
  platform::PumpNotificationsUntil([] { return false; }, duration);
}

// The time and the thread of each tick, in the order they ran.
struct TickLog {
  std::vector<Clock::time_point> times;
  std::vector<std::thread::id> threads;
  void Record() {
    times.push_back(Clock::now());
    threads.push_back(std::this_thread::get_id());
  }
  std::size_t count() const { return times.size(); }
};

TEST(ThreadedTimer, StartsDisabledWithItsDefaults) {
  TThreadedTimer timer(nullptr);
  EXPECT_FALSE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 1000u);
  EXPECT_FALSE(timer.AllowZero());
  EXPECT_EQ(timer.ThreadPriority(), platform::tpNormal);
  // Setting the interval does not enable the timer, so even a 5 ms interval gives no tick.
  timer.SetInterval(5);
  TickLog log;
  timer.OnTimer = [&](TThreadedTimer*) { log.Record(); };
  PumpFor(200ms);
  EXPECT_EQ(log.count(), 0u) << "a timer that was never enabled ticked";
}

TEST(ThreadedTimer, ATickComesOnTheMainThreadOneIntervalAfterEnabling) {
  TThreadedTimer timer(nullptr);
  timer.SetInterval(50);
  TickLog log;
  TThreadedTimer* sender = nullptr;
  timer.OnTimer = [&](TThreadedTimer* s) {
    sender = s;
    log.Record();
    s->SetEnabled(false);  // one-shot, as the window uses it
  };
  const auto enabledAt = Clock::now();
  timer.SetEnabled(true);
  ASSERT_TRUE(PumpUntil([&] { return log.count() == 1; }));
  EXPECT_EQ(sender, &timer);
  // The tick runs on the thread that pumps, here the test's own.
  EXPECT_EQ(log.threads[0], std::this_thread::get_id());
  // At least one full interval passes between enabling and the tick.
  EXPECT_GE(log.times[0] - enabledAt, 50ms);
  EXPECT_FALSE(timer.Enabled());

  PumpFor(300ms);
  EXPECT_EQ(log.count(), 1u) << "ticked again after disabling itself";

  // Enabled again, it ticks again, once more a full interval later.
  const auto reenabledAt = Clock::now();
  timer.SetEnabled(true);
  ASSERT_TRUE(PumpUntil([&] { return log.count() == 2; }));
  EXPECT_GE(log.times[1] - reenabledAt, 50ms);
}

TEST(ThreadedTimer, RepeatsWhileEnabled) {
  TThreadedTimer timer(nullptr);
  timer.SetInterval(5);
  TickLog log;
  timer.OnTimer = [&](TThreadedTimer* s) {
    log.Record();
    // Disabling itself on the third tick; the extra 100 ms of pumping shows that no fourth tick
    // comes.
    if (log.count() == 3) s->SetEnabled(false);
  };
  timer.SetEnabled(true);
  ASSERT_TRUE(PumpUntil([&] { return log.count() == 3; }));
  PumpFor(100ms);
  EXPECT_EQ(log.count(), 3u);
  for (std::size_t i = 1; i < log.count(); ++i) EXPECT_GE(log.times[i] - log.times[i - 1], 5ms);
}

TEST(ThreadedTimer, ATickThatFindsTheTimerDisabledIsDropped) {
  TThreadedTimer timer(nullptr);
  timer.SetInterval(5);
  TickLog log;
  timer.OnTimer = [&](TThreadedTimer*) { log.Record(); };
  timer.SetEnabled(true);
  // Without pumping, the worker hands its tick over and waits for the main thread.
  const auto deadline = Clock::now() + kPatience;
  while (!timer.TickWaiting() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(timer.TickWaiting());
  // Disabled while its tick waits: pumping removes the tick without running the handler.
  timer.SetEnabled(false);
  PumpUntil([&] { return !timer.TickWaiting(); });
  EXPECT_FALSE(timer.TickWaiting());
  PumpFor(100ms);
  EXPECT_EQ(log.count(), 0u);
}

TEST(ThreadedTimer, EnablingRestartsAFullInterval) {
  TThreadedTimer timer(nullptr);
  // Long enough that the first wait cannot end before the timer is disabled below.
  timer.SetInterval(1500);
  TickLog log;
  timer.OnTimer = [&](TThreadedTimer* s) {
    log.Record();
    s->SetEnabled(false);
  };
  timer.SetEnabled(true);
  // 200 ms into the 1500 ms wait; if the old wait carried over, the tick would come about 1300 ms
  // after re-enabling.
  std::this_thread::sleep_for(200ms);
  timer.SetEnabled(false);
  const auto reenabledAt = Clock::now();
  timer.SetEnabled(true);
  ASSERT_TRUE(PumpUntil([&] { return log.count() == 1; }));
  EXPECT_GE(log.times[0] - reenabledAt, 1500ms);
}

TEST(ThreadedTimer, ANewIntervalTakesEffectAtOnce) {
  TThreadedTimer timer(nullptr);
  timer.SetInterval(60'000);
  TickLog log;
  timer.OnTimer = [&](TThreadedTimer* s) {
    log.Record();
    s->SetEnabled(false);
  };
  timer.SetEnabled(true);
  std::this_thread::sleep_for(50ms);  // the worker is now inside its minute-long wait
  const auto changedAt = Clock::now();
  // The worker is woken from its 60 s wait, and the tick comes 20 ms or more later, well within 10
  // s, with the timer still enabled.
  timer.SetInterval(20);
  EXPECT_TRUE(timer.Enabled());
  ASSERT_TRUE(PumpUntil([&] { return log.count() == 1; }, 10s));
  EXPECT_GE(log.times[0] - changedAt, 20ms);

  // Changing the interval of a disabled timer leaves it disabled.
  timer.SetInterval(10);
  EXPECT_FALSE(timer.Enabled());
  PumpFor(100ms);
  EXPECT_EQ(log.count(), 1u);
}

TEST(ThreadedTimer, IntervalZeroRunsOnlyWithAllowZero) {
  TThreadedTimer timer(nullptr);
  timer.SetInterval(0);
  TickLog log;
  timer.OnTimer = [&](TThreadedTimer* s) {
    log.Record();
    if (log.count() == 5) s->SetEnabled(false);
  };
  // Interval 0 without AllowZero leaves the timer enabled but never ticking.
  timer.SetEnabled(true);
  EXPECT_TRUE(timer.Enabled());
  PumpFor(200ms);
  EXPECT_EQ(log.count(), 0u);

  timer.SetEnabled(false);
  timer.SetAllowZero(true);
  timer.SetEnabled(true);
  // With AllowZero the ticks come back to back until the fifth disables the timer.
  ASSERT_TRUE(PumpUntil([&] { return log.count() == 5; }));
}

TEST(ThreadedTimer, AThrowingHandlerReleasesTheWorker) {
  TThreadedTimer timer(nullptr);
  timer.SetInterval(5);
  int ticks = 0;
  timer.OnTimer = [&](TThreadedTimer* s) {
    if (++ticks == 1) throw std::runtime_error("handler failed");
    s->SetEnabled(false);
  };
  timer.SetEnabled(true);
  bool thrown = false;
  const auto deadline = Clock::now() + kPatience;
  // The first tick's exception comes out of PumpUntil into the test; pumping again must bring a
  // second tick, which shows the worker was not stuck in the hand-off.
  while (ticks < 2 && Clock::now() < deadline) {
    try {
      PumpUntil([&] { return ticks == 2; }, 100ms);
    } catch (const std::runtime_error&) {
      thrown = true;
    }
  }
  EXPECT_TRUE(thrown);
  EXPECT_EQ(ticks, 2) << "the worker stayed blocked in the hand-off of the failed tick";
}

TEST(ThreadedTimer, TeardownWithATickWaitingNeitherHangsNorTicks) {
  TickLog log;
  {
    TThreadedTimer timer(nullptr);
    timer.SetInterval(5);
    timer.OnTimer = [&](TThreadedTimer*) { log.Record(); };
    timer.SetEnabled(true);
    const auto deadline = Clock::now() + kPatience;
    while (!timer.TickWaiting() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    // The timer is destroyed here with a tick still waiting; the destructor must return, and the
    // pumping after it must not run the handler.
    ASSERT_TRUE(timer.TickWaiting());
  }
  PumpFor(100ms);
  EXPECT_EQ(log.count(), 0u) << "a tick reached a destroyed timer's handler";
}

TEST(ThreadedTimer, TeardownWhileEnabledEndsTheWaitAtOnce) {
  TickLog log;
  const auto start = Clock::now();
  {
    TThreadedTimer timer(nullptr);
    timer.SetInterval(60'000);
    timer.OnTimer = [&](TThreadedTimer*) { log.Record(); };
    timer.SetEnabled(true);
    // The worker is inside its 60 s wait when the destructor runs; finishing in under 30 s shows
    // that the wait was cut short.
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LT(Clock::now() - start, 30s) << "teardown waited for the interval";
  PumpFor(50ms);
  EXPECT_EQ(log.count(), 0u);
}

}  // namespace
