#include "platform/ThreadedTimer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>

namespace platform {
namespace {

// The message that carries a tick to the timer's notification window.
constexpr UINT kTickMessage = WM_USER + 1;

int NiceValue(TThreadPriority priority) {
  switch (priority) {
    case tpIdle:
      return 19;
    case tpLowest:
      return 10;
    case tpLower:
      return 5;
    case tpNormal:
      return 0;
    case tpHigher:
      return -5;
    case tpHighest:
      return -10;
    case tpTimeCritical:
      return -20;
  }
  return 0;
}

}  // namespace

TTimerThread::TTimerThread(HWND window, UINT tickMessage, std::uint32_t interval)
    : window_(window), tickMessage_(tickMessage), interval_(interval) {
  thread_ = std::thread([this] { Execute(); });
}

TTimerThread::~TTimerThread() {
  {
    const std::lock_guard lock(mutex_);
    terminated_ = true;
    signalled_ = true;
    suspended_ = false;
  }
  changed_.notify_all();
  thread_.join();
}

void TTimerThread::Resume() {
  {
    const std::lock_guard lock(mutex_);
    suspended_ = false;
  }
  changed_.notify_all();
}

void TTimerThread::Suspend() {
  {
    const std::lock_guard lock(mutex_);
    suspended_ = true;
  }
  changed_.notify_all();
}

void TTimerThread::WakeUp() {
  {
    const std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  changed_.notify_all();
}

void TTimerThread::SetInterval(std::uint32_t interval) {
  const std::lock_guard lock(mutex_);
  interval_ = interval;
}

void TTimerThread::SetPriority(TThreadPriority priority) {
  const std::lock_guard lock(mutex_);
  priority_ = priority;
  ApplyPriority();
}

void TTimerThread::ApplyPriority() {
  // Until the worker has recorded its id, it applies the priority itself when it starts.
  if (tid_ != 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid_), NiceValue(priority_));
}

void TTimerThread::TickDone() {
  {
    const std::lock_guard lock(mutex_);
    tickWaiting_ = false;
  }
  changed_.notify_all();
}

bool TTimerThread::TickWaiting() const {
  const std::lock_guard lock(mutex_);
  return tickWaiting_;
}

// Worker thread.
void TTimerThread::Execute() {
  std::unique_lock lock(mutex_);
  tid_ = ::gettid();
  if (priority_ != tpNormal) ApplyPriority();
  for (;;) {
    changed_.wait(lock, [this] { return !suspended_ || terminated_; });
    if (terminated_) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval_);
    const bool ended = changed_.wait_until(
        lock, deadline, [this] { return signalled_ || suspended_ || terminated_; });
    if (terminated_) return;
    if (signalled_) {
      signalled_ = false;  // auto-reset: the signal ends this wait and is used up
      continue;
    }
    if (ended) continue;  // suspended during the wait: no tick
    // The wait timed out: a tick. Hand it over and wait until the main thread is done with it.
    tickWaiting_ = true;
    lock.unlock();
    const bool posted = PostMessageA(window_, tickMessage_, 0, 0) != FALSE;
    lock.lock();
    // A tick that cannot be posted (the queue is full) is lost rather than waited for for ever.
    if (!posted) tickWaiting_ = false;
    changed_.wait(lock, [this] { return !tickWaiting_ || terminated_; });
  }
}

TThreadedTimer::TThreadedTimer(TComponent* owner) : TComponent(owner) {
  window_ = AllocateHWnd([this](UINT message, WPARAM, LPARAM) {
    if (message == kTickMessage) Tick();
  });
  thread_ = std::make_unique<TTimerThread>(window_, kTickMessage, interval_);
}

TThreadedTimer::~TThreadedTimer() {
  // The worker ends first, so that nothing is posted to the window after it is released; the
  // release drops a tick still queued, so no tick reaches a handler being torn down.
  thread_.reset();
  DeallocateHWnd(window_);
}

void TThreadedTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (enabled_) {
    if (interval_ != 0 || allowZero_) {
      thread_->WakeUp();
      thread_->Resume();
    }
  } else {
    thread_->Suspend();
  }
}

void TThreadedTimer::SetInterval(std::uint32_t interval) {
  if (interval == interval_) return;
  const bool wasEnabled = enabled_;
  SetEnabled(false);
  interval_ = interval;
  thread_->SetInterval(interval);
  SetEnabled(wasEnabled);
}

void TThreadedTimer::SetThreadPriority(TThreadPriority priority) {
  priority_ = priority;
  thread_->SetPriority(priority);
}

// Main thread, from the notification pump.
void TThreadedTimer::Tick() {
  // The worker is released however the handler ends, an exception included.
  struct Release {
    TTimerThread& thread;
    ~Release() { thread.TickDone(); }
  } release{*thread_};
  if (enabled_ && OnTimer) OnTimer(this);
}

}  // namespace platform
