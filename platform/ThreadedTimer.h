#pragma once
// A non-visual timer whose intervals are timed by a worker thread (TTimerThread) and whose ticks
// run on the main thread. The worker waits on an auto-reset wake-up event with the interval as
// time-out; only a wait that times out is a tick, and the tick is handed to the main thread
// through a notification window, the worker blocking until the main thread has dealt with it.
// The timer needs nothing of the window toolkit: the notification pump delivers the ticks.
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Component.h"
#include "platform/NotifyWindow.h"

namespace platform {

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The worker of one TThreadedTimer. Every public function runs on the main thread.
//
// A thread cannot be frozen from outside here as elsewhere, so "suspended" is a state the worker
// honours at its own waiting points: a suspended worker never starts a wait, ends a running wait
// without a tick, and after a hand-off parks until resumed. Resuming is always paired with a
// wake-up signal by the timer, which starts a fresh full interval, just as a frozen wait that is
// resumed with its event signalled would end at once without a tick.
class TTimerThread {
 public:
  // Starts the thread suspended, with the wake-up event not signalled. Ticks are posted to
  // `window` as message `tickMessage`.
  TTimerThread(HWND window, UINT tickMessage, std::uint32_t interval);
  // Tells the worker to end, signals it, resumes it and waits until it has finished. Never
  // blocks on the main thread: a worker waiting in a hand-off is released without its tick.
  ~TTimerThread();
  TTimerThread(const TTimerThread&) = delete;
  TTimerThread& operator=(const TTimerThread&) = delete;

  void Resume();
  void Suspend();
  // Signals the auto-reset wake-up event.
  void WakeUp();
  void SetInterval(std::uint32_t interval);
  // Applied as the thread's nice value; raising it needs privileges, and without them the call
  // changes nothing.
  void SetPriority(TThreadPriority priority);
  // Ends the hand-off of the tick that was posted.
  void TickDone();
  // A tick has been handed over and the main thread has not dealt with it yet.
  bool TickWaiting() const;

 private:
  void Execute();        // worker thread
  void ApplyPriority();  // mutex held

  const HWND window_;
  const UINT tickMessage_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // All guarded by mutex_.
  std::uint32_t interval_;
  bool signalled_ = false;
  bool suspended_ = true;
  bool terminated_ = false;
  bool tickWaiting_ = false;
  TThreadPriority priority_ = tpNormal;
  pid_t tid_ = 0;
  std::thread thread_;
};

// Main thread only. Destroying the timer (its worker ended and joined, ticks still queued
// dropped) is safe in every state, also while enabled or while a tick waits; it must not be done
// from inside OnTimer.
class TThreadedTimer : public TComponent {
 public:
  explicit TThreadedTimer(TComponent* owner);
  ~TThreadedTimer() override;

  bool Enabled() const { return enabled_; }
  // Enabling (with a non-zero interval, or AllowZero) wakes the worker, so the first tick comes
  // one full interval later; disabling suspends the worker.
  void SetEnabled(bool enabled);
  std::uint32_t Interval() const { return interval_; }
  // A new value disables the timer, is stored, and the timer is enabled again if it was.
  void SetInterval(std::uint32_t interval);
  bool AllowZero() const { return allowZero_; }
  void SetAllowZero(bool allowZero) { allowZero_ = allowZero; }
  TThreadPriority ThreadPriority() const { return priority_; }
  void SetThreadPriority(TThreadPriority priority);

  // Runs on the main thread for each tick that finds the timer enabled.
  std::function<void(TThreadedTimer*)> OnTimer;

  // A tick has been handed over and not yet delivered (for tests).
  bool TickWaiting() const { return thread_->TickWaiting(); }

 private:
  void Tick();

  bool enabled_ = false;
  std::uint32_t interval_ = 1000;
  bool allowZero_ = false;
  TThreadPriority priority_ = tpNormal;
  HWND window_ = nullptr;
  std::unique_ptr<TTimerThread> thread_;
};

}  // namespace platform
