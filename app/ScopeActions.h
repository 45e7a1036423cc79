#pragma once
// What the window does for the length of a scope, also when the scope is left by an exception.
// Main thread.
#include <QWidget>
#include <functional>
#include <utility>

// The hourglass on the window while a device operation runs; the default cursor comes back
// when Restore is called or the scope is left, also by an exception, before it is reported.
class TWaitCursor {
 public:
  explicit TWaitCursor(QWidget& window) : window_(window) { window_.setCursor(Qt::WaitCursor); }
  ~TWaitCursor() { Restore(); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
  void Restore() { window_.unsetCursor(); }

 private:
  QWidget& window_;
};

// Runs `action` when the scope is left, also by an exception.
class TAtScopeEnd {
 public:
  explicit TAtScopeEnd(std::function<void()> action) : action_(std::move(action)) {}
  ~TAtScopeEnd() { action_(); }
  TAtScopeEnd(const TAtScopeEnd&) = delete;
  TAtScopeEnd& operator=(const TAtScopeEnd&) = delete;

 private:
  std::function<void()> action_;
};
