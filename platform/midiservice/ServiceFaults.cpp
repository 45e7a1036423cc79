/*
 * Keeps at most one installed fault source in an atomic pointer; ServiceFailure consults it, and
 * while none is installed every step succeeds.
 */
#include "platform/midiservice/ServiceFaults.h"

#include <atomic>

namespace platform::testing {
namespace {

std::atomic<ServiceFaults*> installed{nullptr};

}  // namespace

void SetServiceFaults(ServiceFaults* faults) {
  installed.store(faults, std::memory_order_release);
}

void RemoveServiceFaults(ServiceFaults* faults) {
  // Clears the slot only while it still holds `faults`, so removing a source that another has
  // already replaced leaves the newer one in.
  installed.compare_exchange_strong(faults, nullptr, std::memory_order_acq_rel);
}

MMRESULT ServiceFailure(ServiceStep step, bool input, unsigned deviceIndex) {
  ServiceFaults* const faults = installed.load(std::memory_order_acquire);
  return faults == nullptr ? MMSYSERR_NOERROR : faults->Failure(step, input, deviceIndex);
}

}  // namespace platform::testing
