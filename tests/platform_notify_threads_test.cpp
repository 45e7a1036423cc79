#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/NotifyWindow.h"

namespace {

using namespace std::chrono_literals;

// Several driver threads post at once, faster than the pump drains, so the queue also runs full;
// every message arrives exactly once, and each thread's messages in the order it posted them.
TEST(NotifyWindowThreads, PostsFromSeveralThreadsAllArriveInPerThreadOrder) {
  constexpr int kThreads = 4;
  constexpr std::size_t kPerThread = 50000;
  std::vector<std::size_t> next(kThreads, 0);
  std::size_t delivered = 0;
  bool ordered = true;
  HWND window = AllocateHWnd([&](UINT, WPARAM thread, LPARAM sequence) {
    ordered = ordered && static_cast<std::size_t>(sequence) == next[thread];
    ++next[thread];
    ++delivered;
  });

  std::atomic<bool> go{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (std::size_t i = 0; i < kPerThread; ++i) {
        while (PostMessageA(window, WM_USER, t, static_cast<LPARAM>(i)) == FALSE) {
          std::this_thread::yield();
        }
      }
    });
  }
  go = true;
  const bool all =
      platform::PumpNotificationsUntil([&] { return delivered == kThreads * kPerThread; }, 120s);
  for (auto& poster : posters) poster.join();
  platform::PumpNotifications();
  DeallocateHWnd(window);

  EXPECT_TRUE(all);
  EXPECT_TRUE(ordered);
  EXPECT_EQ(delivered, kThreads * kPerThread);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kPerThread) << "thread " << t;
}

}  // namespace
