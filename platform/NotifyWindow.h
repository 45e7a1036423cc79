#pragma once
// Hidden notification windows: a window procedure that runs on the main thread for messages
// posted from any thread. Posting is lock-free and allocates nothing, so driver threads may
// post; delivery happens when the main thread pumps, in the order the messages were posted.
#include <chrono>
#include <functional>

#include "platform/Types.h"

using NotifyProc = std::function<void(UINT message, WPARAM wParam, LPARAM lParam)>;

// Main thread. Creates a notification window whose messages go to `proc`.
HWND AllocateHWnd(NotifyProc proc);
// Main thread. Releases the window; messages still queued for it are dropped, never delivered.
void DeallocateHWnd(HWND window);
// Any thread, lock-free, no allocation. Queues a message for `window` and wakes the main
// thread. Returns FALSE when the queue is full or the window handle is null.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

namespace platform {
// A file descriptor that becomes readable when messages are waiting; an event loop watches it
// and calls PumpNotifications.
int NotificationFd();
// Main thread. Delivers every waiting message (also those posted while it runs); returns how
// many were delivered to a live window.
std::size_t PumpNotifications();
// Main thread. Pumps until `done` returns true or `timeout` passes; returns `done()`.
bool PumpNotificationsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
// Capacity of the posting queue; PostMessageA fails when this many messages wait.
constexpr std::size_t kNotificationQueueCapacity = 1u << 16;
}  // namespace platform

namespace platform::testing {
// Any thread. Number of PostMessageA calls that failed because the queue was full.
std::size_t FullQueuePosts();
}  // namespace platform::testing
