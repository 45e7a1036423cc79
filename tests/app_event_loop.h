#pragma once
// Waiting in the window tests: the Qt event loop runs (notifications, timers) while a test waits
// for what it expects. Main thread.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

#include "platform/Types.h"

// Runs the event loop until `done` holds; false when it did not within `timeoutMs`.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Runs the event loop for `ms` milliseconds, for tests that show that nothing happens.
inline void ProcessEventsFor(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A short message as MIDI systems pass it: status in bits 0-7, then the data bytes.
inline DWORD Pack(BYTE status, BYTE data1, BYTE data2) {
  return status | (DWORD{data1} << 8) | (DWORD{data2} << 16);
}
