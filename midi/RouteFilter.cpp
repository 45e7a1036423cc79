/*
 * Setters run on the main thread and publish the tweak and the calibration table through atomics
 * that Filter reads on the route's thread, while Sent, Failed and Dropped record outcomes there
 * that TakeFailure and TakeDroppedBytes hand back and clear.
 */
#include "midi/RouteFilter.h"

#include <algorithm>

void TRouteFilter::SetTweak(int tweak) noexcept {
  // Clamped before storing, so a tweak of 40 stores 32 and -3 stores 0.
  tweak_.store(tweak < kMinTweak   ? kMinTweak
               : tweak > kMaxTweak ? kMaxTweak
                                   : tweak,
               std::memory_order_relaxed);
}

void TRouteFilter::SetCalibration(std::shared_ptr<const TCalibrationTable> table) {
  // The address is taken before the move below empties `table`.
  const TCalibrationTable* const raw = table.get();
  // A table given again is kept once; a null one is never kept but still stored, which goes back
  // to the tweak.
  if (table && std::find(keptTables_.begin(), keptTables_.end(), table) == keptTables_.end()) {
    keptTables_.push_back(std::move(table));
  }
  calibration_.store(raw, std::memory_order_release);
}

MMRESULT TRouteFilter::TakeFailure() noexcept {
  // Reading and clearing in one step keeps a burst stored in between from being lost.
  return failure_.exchange(MMSYSERR_NOERROR, std::memory_order_acq_rel);
}

std::size_t TRouteFilter::TakeDroppedBytes() noexcept {
  return droppedBytes_.exchange(0, std::memory_order_acq_rel);
}

DWORD TRouteFilter::Filter(DWORD packed) noexcept {
  return RoutedShortMessage(packed, Tweak(), calibration_.load(std::memory_order_acquire));
}

void TRouteFilter::Sent(DWORD packed) noexcept {
  failing_ = false;
  if (held_ != nullptr) {
    held_->Track(static_cast<std::uint8_t>(packed), static_cast<std::uint8_t>(packed >> 8),
                 static_cast<std::uint8_t>(packed >> 16));
  }
}

void TRouteFilter::Failed(MMRESULT error) noexcept {
  if (failing_) return;  // one report per burst
  failing_ = true;
  failure_.store(error, std::memory_order_release);
}

void TRouteFilter::Dropped(std::size_t bytes) noexcept {
  droppedBytes_.fetch_add(bytes, std::memory_order_relaxed);
  // Clearing the flag first makes Failed store even in the middle of a burst.
  failing_ = false;  // each dropped message is reported, with its size
  Failed(MIDIERR_NOTREADY);
}
