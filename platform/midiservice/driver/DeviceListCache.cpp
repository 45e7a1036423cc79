#include "platform/midiservice/driver/DeviceListCache.h"

namespace platform {
namespace {

// Main thread only, like every enumeration.
std::uint64_t g_enumerations = 0;

}  // namespace

void detail::CountDeviceEnumeration() {
  ++g_enumerations;
}

std::uint64_t testing::DeviceEnumerations() {
  return g_enumerations;
}

}  // namespace platform
