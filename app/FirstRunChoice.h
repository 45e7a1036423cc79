#pragma once
// Which devices a first run chooses, before any settings apply: the keyboard's two ports as the
// inputs and the loopback driver's two ports as the outputs, found by their clients' names.
// A pure function of the device lists: no window, no MIDI system.
#include <vector>

#include "app/DeviceSet.h"

// An index into the input (output) list for each of the four lists; -1 selects nothing.
struct TFirstRunChoice {
  int input1 = -1;
  int input2 = -1;
  int output1 = -1;
  int output2 = -1;
  bool operator==(const TFirstRunChoice&) const = default;
};

// Every list starts on its first entry. The keyboard is the last client whose name begins with
// "KESTRA", the loopback driver the last client named exactly "KES"; each is taken at its first
// port, and its second port is the device listed right after that. When no keyboard is found,
// the first entries stay; when the keyboard is found but no loopback driver, output 1 selects
// nothing and output 2 the first output.
TFirstRunChoice ChooseFirstRunDevices(const std::vector<TListedDevice>& inputs,
                                      const std::vector<TListedDevice>& outputs);
