#include "midi/RouteFilter.h"

void TRouteFilter::SetTweak(int tweak) noexcept {
  tweak_.store(tweak < kMinTweak   ? kMinTweak
               : tweak > kMaxTweak ? kMaxTweak
                                   : tweak,
               std::memory_order_relaxed);
}

MMRESULT TRouteFilter::TakeFailure() noexcept {
  return failure_.exchange(MMSYSERR_NOERROR, std::memory_order_acq_rel);
}

std::size_t TRouteFilter::TakeDroppedBytes() noexcept {
  return droppedBytes_.exchange(0, std::memory_order_acq_rel);
}

DWORD TRouteFilter::Filter(DWORD packed) noexcept {
  return RoutedShortMessage(packed, Tweak());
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
  failing_ = false;  // each dropped message is reported, with its size
  Failed(MIDIERR_NOTREADY);
}
