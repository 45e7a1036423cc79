/*
 * Reads the MIDI device lists through the multimedia MIDI calls: a count, then each device's
 * capability record by index, inputs and outputs separately. A failed query on any device empties
 * that list and keeps the failing result, so each list ends up complete or empty. The combo
 * helpers fill a list with names and find an entry by its exact text.
 */
#include "app/DeviceScan.h"

#include "midi/Miditype.h"
#include "platform/midiservice/MidiService.h"

namespace {

// Lists the devices through `capsOf`; stops at the first query that fails, returning its result.
template <typename Caps>
MMRESULT ScanList(std::vector<TListedDevice>& devices, UINT (*count)(),
                  MMRESULT (*capsOf)(UINT_PTR, Caps*, UINT)) {
  // The count is read once; a device added during the loop is not listed until the next scan.
  const UINT listed = count();
  for (UINT id = 0; id < listed; ++id) {
    Caps caps{};
    // Stops at the first failure and drops what was already read, so entry indexes never skip a
    // device.
    if (const MMRESULT result = capsOf(id, &caps, sizeof caps); result != MMSYSERR_NOERROR) {
      devices.clear();
      return result;
    }
    devices.push_back(
        {std::string(DeviceName(caps)), std::string(DeviceClient(caps)), caps.dwClientNumber});
  }
  return MMSYSERR_NOERROR;
}

}  // namespace

TDeviceSet ScanDevices() {
  TDeviceSet set;
  set.inputFailure = ScanList<MIDIINCAPSA>(set.inputs, &midiInGetNumDevs, &midiInGetDevCapsA);
  set.outputFailure = ScanList<MIDIOUTCAPSA>(set.outputs, &midiOutGetNumDevs, &midiOutGetDevCapsA);
  return set;
}

QStringList DeviceNames(const std::vector<TListedDevice>& devices) {
  QStringList names;
  for (const TListedDevice& device : devices) names << QString::fromStdString(device.name);
  return names;
}

void FillList(QComboBox& list, const QStringList& names) {
  list.clear();
  list.addItems(names);
  // Adding into an empty list selects the first entry; this undoes it.
  list.setCurrentIndex(-1);
}

int FindComboItem(const QComboBox& list, const std::string& name) {
  const QString wanted = QString::fromStdString(name);
  for (int i = 0; i < list.count(); ++i) {
    if (list.itemText(i) == wanted) return i;
  }
  return -1;
}
