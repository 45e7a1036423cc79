#pragma once
// The one scan of the MIDI devices, and the lists it fills: both input lists hold every input
// device and both output lists every output device, in device order, so that an entry's index
// is the device's index. Main thread only.
#include <QComboBox>
#include <QStringList>
#include <string>
#include <vector>

#include "app/DeviceSet.h"

// The devices present now, read through their capability records.
TDeviceSet ScanDevices();

// The names of `devices`, in order.
QStringList DeviceNames(const std::vector<TListedDevice>& devices);

// Replaces the entries of `list` by `names`; selects nothing.
void FillList(QComboBox& list, const QStringList& names);

// The index of the first entry of `list` whose text equals `name` exactly, or -1.
int FindComboItem(const QComboBox& list, const std::string& name);
