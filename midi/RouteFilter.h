#pragma once
// The filter of one direct route (DirectRoute.h): a pair's messages, sent on the MIDI
// system's thread that received them, pass the routing rules (RouteRules.h) with the tweak
// the window last set, or by the calibrated correction the window last applied; the output's
// held-note table is kept as they leave; and a failure to send is latched, once per burst, for
// the main thread to report.
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "midi/HeldNotes.h"
#include "midi/RouteRules.h"
#include "platform/midiservice/driver/DirectRoute.h"

class TRouteFilter final : public platform::RouteFilter {
 public:
  TRouteFilter() = default;
  TRouteFilter(const TRouteFilter&) = delete;
  TRouteFilter& operator=(const TRouteFilter&) = delete;

  // Main thread, while no route uses the filter: a route is being made with it. The table of
  // the output the route sends to, kept from the route's thread from now on. A failure of the
  // new route begins a new burst, whatever the last route's did.
  void SetHeldNotes(THeldNotes* held) {
    held_ = held;
    failing_ = false;
  }
  // Main thread. Applies from the next message on; kept within the slider's range.
  void SetTweak(int tweak) noexcept;
  int Tweak() const noexcept { return tweak_.load(std::memory_order_relaxed); }
  // Main thread. Corrects by `table` from the next message on, in place of the tweak; null goes
  // back to the tweak. The route may still be reading the table it replaces, so every table
  // given is kept until the filter is destroyed (a calibration is applied a few times a
  // session at most, 16 KiB each).
  void SetCalibration(std::shared_ptr<const TCalibrationTable> table);
  // Main thread. The table in use, null when the tweak corrects; for the main thread's own
  // routing, which applies the same rules (RouteRules.h).
  const TCalibrationTable* Calibration() const noexcept {
    return calibration_.load(std::memory_order_relaxed);
  }
  // Main thread. The error that began the latest burst of failures to send, once; 0 when
  // none began since the last call. A burst ends with the next message sent.
  MMRESULT TakeFailure() noexcept;
  // Main thread. The bytes dropped since the last call (messages the output's buffers could
  // not take for so long that the route let them go); read after TakeFailure reported the
  // burst they belong to.
  std::size_t TakeDroppedBytes() noexcept;

  // The route's thread (DirectRoute.h). Lock-free, allocation-free, never wait.
  DWORD Filter(DWORD packed) noexcept override;
  void Sent(DWORD packed) noexcept override;
  void Failed(MMRESULT error) noexcept override;
  void Dropped(std::size_t bytes) noexcept override;

 private:
  // Relaxed: the tweak orders nothing else, and a message routed while it changes may see
  // the old value, as on the main thread.
  std::atomic<int> tweak_{kDefaultTweak};
  // Released, so that the route that acquires a table sees it whole.
  std::atomic<const TCalibrationTable*> calibration_{nullptr};
  // Main thread only: the owners of every table ever given, so none goes while read.
  std::vector<std::shared_ptr<const TCalibrationTable>> keptTables_;
  THeldNotes* held_ = nullptr;
  // The route's thread only: the last message failed, so a failure now adds to that burst.
  bool failing_ = false;
  // Stored by the route's thread when a burst begins; released, so that what was routed
  // before is seen with it.
  std::atomic<MMRESULT> failure_{MMSYSERR_NOERROR};
  // Added to by the route's thread before the failure is stored, so that the main thread sees
  // a burst's bytes with its report.
  std::atomic<std::size_t> droppedBytes_{0};
};
