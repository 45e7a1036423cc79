#pragma once
// Devices that come and go while the program runs: when the MIDI system's set of devices
// changed, or an open device went away, the lists are read again, each pair whose input or
// output went away stops, and a pair whose device is back opens again, without touching the
// other pair. It sees the pairs and the log, nothing of the window. Main thread only.
//
// It sleeps until the MIDI system says that something changed (its device-set descriptor
// becomes readable), a pair finds a device gone as it sends, or a device that refused to open
// is due to be tried again. Only a system that cannot tell of changes by itself (JACK while no
// server runs) is asked every kCheckMs.
#include <QObject>
#include <QSocketNotifier>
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

  // Looks whenever there is a reason to from now on; Stop ends it (nothing is opened again
  // behind a close).
  void Start();
  void Stop();
  bool Running() const { return running_; }
  // One look: does nothing unless the device set changed, an open device went away, or a
  // device that a component waits for may be tried again.
  void Check();
  // After the MIDI system changed under closed devices: lists the devices anew and opens each
  // component whose wanted device is listed, quietly; the others wait for theirs.
  void OpenWanted();

 private:
  bool RefillLists();
  // Sets the timer for the next look that no notice from the MIDI system will bring about.
  void Schedule();
  // Adds `line` to the log unless this check logged it already.
  void LogOnce(const QString& line);

  std::array<TRoutePair*, 2> pairs_;
  TLogLine log_;
  std::function<void()> drainFirst_;
  QTimer timer_;
  QSocketNotifier* notifier_ = nullptr;  // on the MIDI system's device-set descriptor
  bool running_ = false;
  // The lists could not be read (the set changed while they were): read again soon.
  bool readAgain_ = false;
  // The device set that the lists show.
  std::uint64_t generation_;
  QStringList loggedThisCheck_;
};
