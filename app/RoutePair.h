#pragma once
// One input routed to one output: the two components, the route filter between them, the
// report of what the input loses, and the two lists that choose their devices. A pair opens,
// routes (directly on the MIDI system's thread where it can, else as its input is drained),
// closes, stops when one of its devices goes away and opens again when it comes back. Main
// thread only, throughout.
#include <QElapsedTimer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/DeviceLists.h"
#include "app/LossReport.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "midi/RouteFilter.h"
#include "platform/Component.h"

// A line for the user's log.
using TLogLine = std::function<void(const QString&)>;

// A Note On whose velocity the route changed: as it arrived, and as it went out.
struct TVelocityChange {
  int received = 0;
  int sent = 0;
};

class TRoutePair {
 public:
  // Pair `number` (1 or 2: "MIDI input 1" in the loss report). Its components belong to `owner`;
  // the input gets a ring of 500 entries and ten sysex buffers of 200 bytes. Raises the input's
  // error when there is no MIDI input device.
  TRoutePair(int number, platform::TComponent* owner, TDeviceChoice& inputChoice,
             TDeviceChoice& outputChoice, TLogLine log);
  // Ends the route, then the input goes before its output.
  ~TRoutePair();
  TRoutePair(const TRoutePair&) = delete;
  TRoutePair& operator=(const TRoutePair&) = delete;

  int Number() const { return number_; }
  TMidiInput& Input() const { return *input_; }
  TMidiOutput& Output() const { return *output_; }
  TDeviceChoice& InputChoice() const { return inputChoice_; }
  TDeviceChoice& OutputChoice() const { return outputChoice_; }
  TRouteFilter& Filter() { return filter_; }
  TLossReport& LossReport() const { return *lossReport_; }

  // The tweak for the pair's next message, routed directly or not.
  void SetTweak(int tweak);
  // Gives both components the names their lists select; raises when one is not installed.
  void SelectListedDevices();
  // Opens the input and the output, routes them, and starts the input: nothing arrives
  // unrouted. A component that does not open stays closed (its code in Error or LastResult).
  void Open();
  // Ends the route, then closes the input and the output; raises the first refusal.
  void Close();
  // Ends the direct route: when this returns no MIDI system's thread sends for the pair.
  void Disconnect();
  // Drains the input into the output: logs each event as it arrived (`logEvent`), shows each
  // corrected Note On's velocity as it went out (`showChange`), and sends the event unless a
  // direct route already did. Errors of the output leave to the caller; a burst of failures of
  // the direct route is raised once, after the drain.
  void Drain(const std::function<void(const TMyMidiEvent&)>& logEvent,
             const std::function<void(const TVelocityChange&)>& showChange);

  // The device watch (DeviceWatch.h).
  // Replaces the entries of both lists by the devices present, keeping what they want.
  void RefillLists(const QStringList& inputs, const QStringList& outputs);
  // An open component whose device has gone; or a send found one gone since the last check.
  bool DeviceMayBeGone() const;
  // A component waits for its device, which is listed again, and its time to try has come.
  bool WaitedDeviceBack() const;
  // How long until a device that refused to open and is still listed may be tried again; none
  // when no such device waits.
  std::optional<int> NextRetryMs() const;
  // Called when a send finds a device gone (DeviceMayBeGone turns true).
  std::function<void()> OnDeviceCheckDue;
  // Stops the pair when its input or its output went away: the input closes (so nothing is
  // routed into a stopped pair), the output releases what the input left held, a gone output
  // closes; each gone device gets one "disconnected" line.
  void StopIfGone(const TLogLine& log);
  // Opens again what waits for a device that is listed again, the output first, each with one
  // "reconnected" line. A device that refuses is tried again at a slowing pace while it stays
  // listed, with one "could not be opened" line for the whole return.
  void ResumeIfBack(const TLogLine& log);
  // After all four devices were opened (also after a failure): what that left closed waits for
  // its device.
  void AwaitClosedDevices();

  // The longest pause between two tries to open a device that refuses.
  static constexpr int kLongestRetryMs = 4000;

 private:
  // What one end (input or output) waits for.
  struct TWait {
    // Opened once its wanted device is listed: its device went, or the opening of all four left
    // it closed.
    bool awaited = false;
    // Its device went: the log says so when it comes back.
    bool announced = false;
    // Tries that failed since its device came back, and when the next try may be.
    int failures = 0;
    QElapsedTimer sinceFailure;
    bool Due() const;
    int MsUntilDue() const;
    void Failed();
  };
  void Connect();
  void SendRouted(const TMyMidiEvent& event);
  void DeviceCheckDue();
  void ApplyInputSettings();
  template <typename Component>
  void ResumeEnd(Component& component, TDeviceChoice& choice, TWait& wait, const TLogLine& log);

  const int number_;
  TDeviceChoice& inputChoice_;
  TDeviceChoice& outputChoice_;
  TLogLine log_;
  // Declared before the components: it outlives them, whose closes end the route.
  TRouteFilter filter_;
  std::unique_ptr<TMidiOutput> output_;
  std::unique_ptr<TMidiInput> input_;
  std::unique_ptr<TLossReport> lossReport_;
  TWait inputWait_;
  TWait outputWait_;
  // A send or the route found a device gone: the next check looks.
  bool deviceCheckDue_ = false;
};
