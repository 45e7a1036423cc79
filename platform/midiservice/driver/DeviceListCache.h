#pragma once
// The device lists that a MIDI system enumerated last, kept with the device-set generation they
// belong to, so that the counts, the capabilities and the opens of one unchanged device set
// cost one enumeration between them: a start-up that asks for the count and then for each
// device's capabilities would otherwise enumerate once per call. A device ID is an index into
// these lists. Main thread only.
#include <cstdint>
#include <utility>
#include <vector>

namespace platform {

template <class Device>
struct DeviceLists {
  std::vector<Device> inputs;   // the devices that we read from
  std::vector<Device> outputs;  // the devices that we write to
};

namespace detail {
// Counts the enumerations that every DeviceListCache made, for the tests.
void CountDeviceEnumeration();
}  // namespace detail

template <class Device>
class DeviceListCache {
 public:
  // The lists of `generation`, read before this call: those kept when they belong to it, else
  // the ones that `enumerate` (a callable giving DeviceLists<Device>) finds, kept from now on.
  template <class Enumerate>
  const DeviceLists<Device>& For(std::uint64_t generation, Enumerate&& enumerate) {
    if (!kept_ || generation != generation_) {
      lists_ = std::forward<Enumerate>(enumerate)();
      generation_ = generation;
      kept_ = true;
      detail::CountDeviceEnumeration();
    }
    return lists_;
  }
  // The lists last enumerated, whatever generation they belong to: what the caller last saw,
  // so what a device ID refers to. Empty before the first enumeration.
  const DeviceLists<Device>& Last() const { return lists_; }
  // The device at `index` of the inputs (or outputs) last enumerated, or null.
  const Device* At(bool input, unsigned index) const {
    const std::vector<Device>& devices = input ? lists_.inputs : lists_.outputs;
    return index < devices.size() ? &devices[index] : nullptr;
  }
  // The device at `index` of the lists last handed out, enumerating first through `listAll`
  // (which calls For) when none were kept yet; null when there is no such device.
  template <class ListAll>
  const Device* Listed(bool input, unsigned index, ListAll&& listAll) {
    if (!kept_) std::forward<ListAll>(listAll)();
    return At(input, index);
  }
  // True once a list has been kept.
  bool Kept() const { return kept_; }
  // The next For enumerates, whatever the generation: for a system that cannot tell of changes.
  void Forget() { kept_ = false; }

 private:
  DeviceLists<Device> lists_;
  std::uint64_t generation_ = 0;
  bool kept_ = false;
};

}  // namespace platform

namespace platform::testing {
// Main thread. How many enumerations the MIDI systems made since the process started.
std::uint64_t DeviceEnumerations();
}  // namespace platform::testing
