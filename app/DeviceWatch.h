#pragma once
// Devices that come and go while the program runs: when the MIDI system's set of devices
// changed, or an open device went away, the lists are read again, each pair whose input or
// output went away stops, and a pair whose device is back opens again, without touching the
// other pair. It sees the pairs and the log, nothing of the window. Main thread only.
#include <QObject>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>

#include "app/RoutePair.h"

class TDeviceWatch : public QObject {
 public:
  static constexpr int kCheckMs = 250;

  // `drainFirst` hands on what the inputs received before a device went, before its pair
  // stops; `log` takes the watch's lines.
  TDeviceWatch(std::array<TRoutePair*, 2> pairs, TLogLine log, std::function<void()> drainFirst);

  // Looks every kCheckMs from now on; Stop ends it (nothing is opened again behind a close).
  void Start();
  void Stop();
  bool Running() const { return timer_.isActive(); }
  // One look: does nothing unless the device set changed, an open device went away, or a
  // device that a component waits for may be tried again.
  void Check();
  // After the MIDI system changed under closed devices: lists the devices anew and opens each
  // component whose wanted device is listed, quietly; the others wait for theirs.
  void OpenWanted();

 private:
  bool RefillLists();
  // Adds `line` to the log unless this check logged it already.
  void LogOnce(const QString& line);

  std::array<TRoutePair*, 2> pairs_;
  TLogLine log_;
  std::function<void()> drainFirst_;
  QTimer timer_;
  // The device set that the lists show.
  std::uint64_t generation_;
  QStringList loggedThisCheck_;
};
