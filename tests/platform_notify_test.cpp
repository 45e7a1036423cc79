/*
 * These tests cover the notification queue behind AllocateHWnd and PostMessageA. Posting only
 * queues a message, keeping posting order across windows, and it makes the descriptor from
 * NotificationFd readable. PumpNotifications then hands queued messages to each window's procedure
 * and returns how many it delivered. The fixture's windows append to one shared log tagged with a
 * window id, so each test compares the log with what it posted. The tests also check released
 * windows, a full queue, a throwing procedure and a procedure that changes windows during
 * delivery.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "platform/NotifyWindow.h"

namespace {

using namespace std::chrono_literals;

struct Delivery {
  int window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  bool operator==(const Delivery&) const = default;
};

// A timeout of 0 makes poll report readiness at once, without blocking.
bool FdReadable() {
  pollfd fd{platform::NotificationFd(), POLLIN, 0};
  return poll(&fd, 1, 0) == 1;
}

class NotifyWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::PumpNotifications(); }  // drop leftovers of other tests
  void TearDown() override {
    for (HWND window : windows_) DeallocateHWnd(window);
  }

  HWND Window(int id) {
    // The id is captured so the log shows which window received each message.
    windows_.push_back(AllocateHWnd([this, id](UINT message, WPARAM wParam, LPARAM lParam) {
      log_.push_back({id, message, wParam, lParam});
    }));
    return windows_.back();
  }

  std::vector<HWND> windows_;
  std::vector<Delivery> log_;
};

TEST_F(NotifyWindowTest, DeliversToEachWindowInPostingOrderOnlyWhenPumped) {
  HWND a = Window(1);
  HWND b = Window(2);
  EXPECT_FALSE(FdReadable());
  EXPECT_EQ(PostMessageA(a, 963, 0, 0), TRUE);
  EXPECT_EQ(PostMessageA(b, 1024, 7, -3), TRUE);
  EXPECT_EQ(PostMessageA(a, 969, 1, 0x12345678), TRUE);
  EXPECT_EQ(PostMessageA(b, 963, 2, 0), TRUE);
  // Posting alone delivers nothing; the descriptor only signals that a pump is due.
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(FdReadable());

  EXPECT_EQ(platform::PumpNotifications(), 4u);
  const std::vector<Delivery> expected{
      {1, 963, 0, 0}, {2, 1024, 7, -3}, {1, 969, 1, 0x12345678}, {2, 963, 2, 0}};
  EXPECT_EQ(log_, expected);
  // Once the queue is drained the descriptor is quiet again, and a second pump finds nothing.
  EXPECT_FALSE(FdReadable());
  EXPECT_EQ(platform::PumpNotifications(), 0u);
}

TEST_F(NotifyWindowTest, MessagesForAReleasedWindowAreDroppedEvenWhenItsSlotIsReused) {
  HWND a = Window(1);
  HWND b = Window(2);
  PostMessageA(a, 963, 0, 0);
  PostMessageA(b, 963, 0, 0);
  DeallocateHWnd(a);
  // Erased so that TearDown does not release a a second time.
  windows_.erase(windows_.begin());
  HWND c = Window(3);  // may take a's slot
  EXPECT_NE(c, a);
  PostMessageA(a, 964, 0, 0);

  // Only b's message arrives. Both a's message queued before its release and the post after it are
  // dropped, even though c may use a's old slot.
  EXPECT_EQ(platform::PumpNotifications(), 1u);
  EXPECT_EQ(log_, (std::vector<Delivery>{{2, 963, 0, 0}}));
  EXPECT_EQ(PostMessageA(nullptr, 963, 0, 0), FALSE);
}

TEST_F(NotifyWindowTest, AFullQueueRefusesAndCountsThePostAndLosesNothingQueued) {
  HWND a = Window(1);
  // The counter runs across the whole process, so the test compares against its value beforehand.
  const std::size_t fullBefore = platform::testing::FullQueuePosts();
  for (std::size_t i = 0; i < platform::kNotificationQueueCapacity; ++i) {
    ASSERT_EQ(PostMessageA(a, WM_USER, i, 0), TRUE) << i;
  }
  EXPECT_EQ(PostMessageA(a, WM_USER, 0, 0), FALSE);
  EXPECT_EQ(platform::testing::FullQueuePosts(), fullBefore + 1);

  // The refused post lost nothing: every queued message arrives, in posting order.
  EXPECT_EQ(platform::PumpNotifications(), platform::kNotificationQueueCapacity);
  ASSERT_EQ(log_.size(), platform::kNotificationQueueCapacity);
  for (std::size_t i = 0; i < log_.size(); ++i) ASSERT_EQ(log_[i].wParam, i);
  EXPECT_EQ(PostMessageA(a, WM_USER, 0, 0), TRUE);
}

TEST_F(NotifyWindowTest, AThrowingProcedurePropagatesAndLeavesTheRestQueued) {
  HWND a = Window(1);
  HWND thrower = AllocateHWnd([](UINT, WPARAM, LPARAM) { throw std::runtime_error("boom"); });
  windows_.push_back(thrower);
  PostMessageA(a, 1, 0, 0);
  PostMessageA(thrower, 2, 0, 0);
  PostMessageA(a, 3, 0, 0);

  // The pump stops at the throwing procedure. Message 1 was already delivered, and message 3 stays
  // queued with the descriptor still readable.
  EXPECT_THROW(platform::PumpNotifications(), std::runtime_error);
  EXPECT_EQ(log_, (std::vector<Delivery>{{1, 1, 0, 0}}));
  EXPECT_TRUE(FdReadable()) << "an event loop must be woken for what is left";
  EXPECT_EQ(platform::PumpNotifications(), 1u);
  EXPECT_EQ(log_, (std::vector<Delivery>{{1, 1, 0, 0}, {1, 3, 0, 0}}));
}

TEST_F(NotifyWindowTest, AProcedureMayReleaseItselfAllocateAndPost) {
  HWND a = Window(1);
  HWND self = nullptr;
  std::vector<HWND> made;
  self = AllocateHWnd([&, a](UINT message, WPARAM, LPARAM) {
    log_.push_back({9, message, 0, 0});
    DeallocateHWnd(self);
    // Allocating many windows during a delivery must not disturb the pump that is running.
    for (int i = 0; i < 100; ++i) made.push_back(AllocateHWnd([](UINT, WPARAM, LPARAM) {}));
    PostMessageA(a, 77, 0, 0);
  });
  PostMessageA(self, 5, 0, 0);
  PostMessageA(self, 6, 0, 0);  // arrives after the release: dropped

  EXPECT_EQ(platform::PumpNotifications(), 2u);  // also delivers what the procedure posted
  EXPECT_EQ(log_, (std::vector<Delivery>{{9, 5, 0, 0}, {1, 77, 0, 0}}));
  for (HWND window : made) DeallocateHWnd(window);
}

TEST_F(NotifyWindowTest, PumpUntilReturnsWhenDoneOrAtTheTimeout) {
  HWND a = Window(1);
  PostMessageA(a, 1, 0, 0);
  EXPECT_TRUE(platform::PumpNotificationsUntil([&] { return !log_.empty(); }, 5s));
  const auto start = std::chrono::steady_clock::now();
  // A predicate that never holds must return false, and not before 30 ms has passed.
  EXPECT_FALSE(platform::PumpNotificationsUntil([] { return false; }, 30ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

}  // namespace
