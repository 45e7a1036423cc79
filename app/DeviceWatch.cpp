// The window's part in devices that come and go: the lists follow the devices, a pair whose
// device went away stops (its output releasing what it holds), and a component whose wanted
// device comes back is opened again without touching the other pair. Main thread only.
#include <exception>
#include <functional>

#include "app/MainWin.h"
#include "platform/midiservice/MidiService.h"

namespace {

// Open on a device that has gone: no longer there, or no longer listed.
template <typename Component>
bool IsGone(const Component& component, const TDeviceChoice& choice) {
  return component.IsOpen() &&
         (!component.Connected() || FindComboItem(choice.List(), component.ProductName()) < 0);
}

// Closing a device that has gone fails in ways nobody can help: the input ends closed anyway.
void CloseGone(TMidiInput& input) {
  try {
    input.CloseDevice();
  } catch (const EMidiInputError&) {
  }
}

// True when it closed. An output refuses while long messages are still queued on it: the next
// check tries again.
bool CloseGone(TMidiOutput& output) {
  try {
    output.CloseDevice();
  } catch (const EmidioutputError&) {
  }
  return !output.IsOpen();
}

// Raise the component's error when the device does not open. `route` connects the input to its
// output before it starts, so that nothing arrives unrouted.
void OpenAndStart(TMidiInput& input, const std::string& name, const std::function<void()>& route) {
  input.SetProductName(name);
  input.OpenDevice();
  if (!input.IsOpen()) throw EMidiInputError(input.ErrorText(input.Error()));
  route();
  input.StartInput();
}

void OpenAndStart(TMidiOutput& output, const std::string& name, const std::function<void()>&) {
  output.SetProductName(name);
  if (!output.OpenDevice()) throw EmidioutputError(output.ErrorText(output.LastResult()));
}

// Opens `component` on the device its list wants, once that device is listed again.
template <typename Component>
void ReopenWhenBack(Component& component, TDeviceChoice& choice,
                    const std::function<void(const QString&)>& log,
                    const std::function<void()>& route) {
  if (!choice.awaited || component.IsOpen() || !choice.WantedPresent()) return;
  const std::string name = choice.Wanted();
  const bool announced = choice.announced;
  // One attempt per return: a device that refuses is not tried again at every change.
  choice.awaited = false;
  choice.announced = false;
  try {
    OpenAndStart(component, name, route);
  } catch (const std::exception& error) {
    if (component.IsOpen()) CloseGone(component);
    log(DeviceLine(name, "could not be opened: ") + QString::fromUtf8(error.what()));
    return;
  }
  if (announced) log(DeviceLine(name, "reconnected"));
}

}  // namespace

std::array<TDevicePair, 2> TForm1::DevicePairs() const {
  return {{{*MIDIInput1, *InputChoice1, *MidiOutput1, *OutputChoice1},
           {*MidiInput2, *InputChoice2, *MidiOutput2, *OutputChoice2}}};
}

void TForm1::StartDeviceWatch() {
  DeviceTimer->start();
}

void TForm1::StopDeviceWatch() {
  DeviceTimer->stop();
}

void TForm1::CheckDevices() {
  const std::uint64_t generation = platform::MidiDeviceSetGeneration();
  const bool setChanged = generation != deviceGeneration_;
  if (!setChanged && !deviceCheckDue_ && !AnyOpenDeviceGone()) return;
  deviceCheckDue_ = false;
  // Read also when only an open device was found gone: the notice of its going can come after
  // the device is back, listed under its name. Lists read while the set changes again are read
  // anew at the next check.
  if (!RefillDeviceLists()) return;
  deviceGeneration_ = generation;
  // What arrived before a device went is routed before its pair stops.
  application_.PumpNotifications();
  QStringList logged;
  for (const TDevicePair& pair : DevicePairs()) StopPairIfGone(pair, logged);
  // The components that wait along with a device that is back (its pair's, those a failed
  // opening of all four left closed) open when it does.
  if (!AnyAwaitedDeviceBack()) return;
  for (const TDevicePair& pair : DevicePairs()) ResumePair(pair, logged);
}

bool TForm1::AnyAwaitedDeviceBack() const {
  const auto back = [](bool open, const TDeviceChoice& choice) {
    return !open && choice.awaited && choice.announced && choice.WantedPresent();
  };
  for (const TDevicePair& pair : DevicePairs()) {
    if (back(pair.input.IsOpen(), pair.inputChoice)) return true;
    if (back(pair.output.IsOpen(), pair.outputChoice)) return true;
  }
  return false;
}

bool TForm1::AnyOpenDeviceGone() const {
  for (const TDevicePair& pair : DevicePairs()) {
    if (pair.input.IsOpen() && !pair.input.Connected()) return true;
    if (pair.output.IsOpen() && !pair.output.Connected()) return true;
  }
  return false;
}

bool TForm1::RefillDeviceLists() {
  const std::optional<QStringList> inputs = PresentInputNames();
  const std::optional<QStringList> outputs = PresentOutputNames();
  if (!inputs || !outputs) return false;
  InputChoice1->Refill(*inputs);
  InputChoice2->Refill(*inputs);
  OutputChoice1->Refill(*outputs);
  OutputChoice2->Refill(*outputs);
  return true;
}

void TForm1::StopPairIfGone(const TDevicePair& pair, QStringList& logged) {
  const bool inputGone = IsGone(pair.input, pair.inputChoice);
  const bool outputGone = IsGone(pair.output, pair.outputChoice);
  if (!inputGone && !outputGone) return;
  // Nothing more is routed into the pair; its input opens again with it.
  if (pair.input.IsOpen()) {
    const std::string name = pair.input.ProductName();
    CloseGone(pair.input);
    pair.inputChoice.awaited = true;
    if (inputGone) {
      pair.inputChoice.announced = true;
      LogDeviceLine(DeviceLine(name, "disconnected"), logged);
    }
  }
  // The keys that were down on the input that went stay down nowhere.
  if (!outputGone && pair.output.IsOpen()) pair.output.ReleaseHeldNotes();
  if (outputGone) {
    const std::string name = pair.output.ProductName();
    if (!CloseGone(pair.output)) return;
    pair.outputChoice.awaited = true;
    pair.outputChoice.announced = true;
    LogDeviceLine(DeviceLine(name, "disconnected"), logged);
  }
}

void TForm1::ResumePair(const TDevicePair& pair, QStringList& logged) {
  const auto log = [&](const QString& line) { LogDeviceLine(line, logged); };
  // The output first, so that nothing arrives at an input whose output is not open yet.
  const auto route = [&] {
    ConnectPair(pair.input, pair.output,
                &pair.input == MIDIInput1.get() ? routeFilter1_ : routeFilter2_);
  };
  ReopenWhenBack(pair.output, pair.outputChoice, log, route);
  if (pair.output.IsOpen()) ReopenWhenBack(pair.input, pair.inputChoice, log, route);
}

void TForm1::AwaitClosedDevices() {
  const auto await = [](bool open, TDeviceChoice& choice) {
    choice.awaited = !open && !choice.Wanted().empty();
    choice.announced = choice.awaited && !choice.WantedPresent();
  };
  for (const TDevicePair& pair : DevicePairs()) {
    await(pair.input.IsOpen(), pair.inputChoice);
    await(pair.output.IsOpen(), pair.outputChoice);
  }
}

void TForm1::SendRouted(TMidiOutput& output, const TMyMidiEvent& event) {
  try {
    output.SendEvent(event);
  } catch (const EmidioutputError&) {
    if (!output.IsOpen() || output.LastResult() != MMSYSERR_NODRIVER) throw;
    deviceCheckDue_ = true;
  }
}

void TForm1::LogDeviceLine(const QString& line, QStringList& logged) {
  if (logged.contains(line)) return;
  logged << line;
  LogLine(line);
}
