#include "app/RoutePair.h"

#include <QLocale>
#include <algorithm>
#include <exception>
#include <type_traits>

#include "app/DeviceScan.h"
#include "midi/RouteRules.h"

namespace {

// Both inputs: a ring of 500 entries and ten sysex buffers of 200 bytes.
constexpr std::uint16_t kRingEntries = 500;
constexpr std::uint16_t kSysexBufferBytes = 200;
constexpr std::uint16_t kSysexBuffers = 10;

// The first pause after a device refused to open again; each refusal doubles it, up to
// TRoutePair::kLongestRetryMs.
constexpr int kFirstRetryMs = 250;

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

// Raise the component's error when the device does not open.
void OpenNamed(TMidiInput& input, const std::string& name) {
  input.SetProductName(name);
  input.OpenDevice();
  if (!input.IsOpen()) throw EMidiInputError(input.ErrorText(input.Error()));
}

void OpenNamed(TMidiOutput& output, const std::string& name) {
  output.SetProductName(name);
  if (!output.OpenDevice()) throw EmidioutputError(output.ErrorText(output.LastResult()));
}

// A short message packed as the MIDI system hands it on (status in bits 0-7).
DWORD Packed(const TMyMidiEvent& event) {
  return DWORD{event.Status} | DWORD{event.DataByte1} << 8 | DWORD{event.DataByte2} << 16;
}

}  // namespace

bool TRoutePair::TWait::Due() const {
  return MsUntilDue() == 0;
}

int TRoutePair::TWait::MsUntilDue() const {
  if (failures == 0) return 0;
  const int pause = std::min(kFirstRetryMs << std::min(failures - 1, 8), kLongestRetryMs);
  return static_cast<int>(std::max<qint64>(0, pause - sinceFailure.elapsed()));
}

void TRoutePair::TWait::Failed() {
  ++failures;
  sinceFailure.start();
}

TRoutePair::TRoutePair(int number, platform::TComponent* owner, TDeviceChoice& inputChoice,
                       TDeviceChoice& outputChoice, TLogLine log)
    : number_(number),
      inputChoice_(inputChoice),
      outputChoice_(outputChoice),
      log_(std::move(log)) {
  output_ = std::make_unique<TMidiOutput>(owner);
  input_ = std::make_unique<TMidiInput>(owner);
  ApplyInputSettings();
  lossReport_ = std::make_unique<TLossReport>(QString("MIDI input %1").arg(number), log_, nullptr);
  // Without this a full ring would lose messages silently.
  input_->OnOverflow = [this](TMidiInput*) { lossReport_->CountLoss(); };
}

TRoutePair::~TRoutePair() {
  Disconnect();
  input_.reset();
  output_.reset();
}

void TRoutePair::ApplyInputSettings() {
  input_->Capacity = kRingEntries;
  input_->SetSysexBufferSize(kSysexBufferBytes);
  input_->SetSysexBufferCount(kSysexBuffers);
}

void TRoutePair::SetTweak(int tweak) {
  filter_.SetTweak(tweak);
}

void TRoutePair::SelectListedDevices() {
  input_->SetProductName(inputChoice_.List().currentText().toStdString());
  output_->SetProductName(outputChoice_.List().currentText().toStdString());
}

void TRoutePair::Open() {
  input_->OpenDevice();
  output_->OpenDevice();
  Connect();
  input_->StartInput();
}

void TRoutePair::Connect() {
  (void)filter_.TakeFailure();  // a failure of an earlier route is no news any more
  // Where the MIDI system cannot route directly (or an end is closed), Drain sends.
  if (input_->IsOpen() && output_->IsOpen()) input_->RouteTo(*output_, filter_);
}

void TRoutePair::Disconnect() {
  if (input_) input_->EndRoute();
}

void TRoutePair::Close() {
  Disconnect();
  input_->CloseDevice();
  output_->CloseDevice();
}

void TRoutePair::Drain(const std::function<void(const TMyMidiEvent&)>& logEvent,
                       const std::function<void(const TVelocityChange&)>& showChange) {
  // Asked once: the route changes only on this thread.
  const bool sentDirectly = input_->RoutesTo(*output_);
  // The count is read before every pass, so what arrives meanwhile goes out in this call too.
  while (input_->PendingCount() != 0) {
    // Owned here, so that it is destroyed also when sending fails.
    const std::unique_ptr<TMyMidiEvent> event = input_->TakeEvent();
    if (!event) break;
    logEvent(*event);
    if (IsSoftened(event->Status, event->DataByte1, event->DataByte2)) {
      // What went out: carried from the route that sent it, or made here by the same rules.
      const auto sent = event->Routed
                            ? event->RoutedDataByte2
                            : static_cast<std::uint8_t>(filter_.Filter(Packed(*event)) >> 16);
      showChange({event->DataByte2, sent});
      event->DataByte2 = sent;
    }
    if (!sentDirectly) SendRouted(*event);
  }
  // After the drain, so that every message is logged before the error is raised; the filter
  // latches a burst's failures as one.
  if (const MMRESULT failure = sentDirectly ? filter_.TakeFailure() : MMSYSERR_NOERROR) {
    if (const std::size_t dropped = filter_.TakeDroppedBytes(); dropped > 0) {
      // The receiver did not take what the route held for it for so long that it let it go.
      log_(QString("MIDI output %1: %2 bytes lost, the receiver did not keep up")
               .arg(number_)
               .arg(QLocale(QLocale::English).toString(static_cast<qulonglong>(dropped))));
    } else if (failure != MMSYSERR_NODRIVER) {
      output_->RaiseRouteFailure(failure);
    } else if (input_->Connected() && output_->Connected()) {
      // Both devices are there: the route itself lost its link (its subscription removed from
      // outside). Made again, as the device check makes an input's own subscription again.
      Connect();
    } else {
      // A device that went away is no error: the device check stops the pair and logs it.
      DeviceCheckDue();
    }
  }
}

void TRoutePair::SendRouted(const TMyMidiEvent& event) {
  try {
    output_->SendEvent(event);
  } catch (const EmidioutputError&) {
    if (!output_->IsOpen() || output_->LastResult() != MMSYSERR_NODRIVER) throw;
    DeviceCheckDue();
  }
}

void TRoutePair::DeviceCheckDue() {
  deviceCheckDue_ = true;
  if (OnDeviceCheckDue) OnDeviceCheckDue();
}

std::optional<int> TRoutePair::NextRetryMs() const {
  std::optional<int> next;
  const auto consider = [&next](bool open, const TWait& wait, const TDeviceChoice& choice) {
    // As WaitedDeviceBack has it: only a device that went and came back is tried by itself.
    if (open || !wait.awaited || !wait.announced || wait.failures == 0 || !choice.WantedPresent()) {
      return;
    }
    const int ms = wait.MsUntilDue();
    if (!next || ms < *next) next = ms;
  };
  consider(input_->IsOpen(), inputWait_, inputChoice_);
  consider(output_->IsOpen(), outputWait_, outputChoice_);
  return next;
}

void TRoutePair::RefillLists(const QStringList& inputs, const QStringList& outputs) {
  inputChoice_.Refill(inputs);
  outputChoice_.Refill(outputs);
}

bool TRoutePair::DeviceMayBeGone() const {
  return deviceCheckDue_ || (input_->IsOpen() && !input_->Connected()) ||
         (output_->IsOpen() && !output_->Connected());
}

bool TRoutePair::WaitedDeviceBack() const {
  const auto back = [](bool open, const TWait& wait, const TDeviceChoice& choice) {
    return !open && wait.awaited && wait.announced && choice.WantedPresent() && wait.Due();
  };
  return back(input_->IsOpen(), inputWait_, inputChoice_) ||
         back(output_->IsOpen(), outputWait_, outputChoice_);
}

void TRoutePair::StopIfGone(const TLogLine& log) {
  deviceCheckDue_ = false;
  const bool inputGone = IsGone(*input_, inputChoice_);
  const bool outputGone = IsGone(*output_, outputChoice_);
  if (!inputGone && !outputGone) return;
  // Nothing more is routed into the pair; its input opens again with it.
  if (input_->IsOpen()) {
    const std::string name = input_->ProductName();
    CloseGone(*input_);
    inputWait_ = {true, inputGone, 0, {}};
    if (inputGone) log(DeviceLine(name, "disconnected"));
  }
  // The keys that were down on the input that went stay down nowhere.
  if (!outputGone && output_->IsOpen()) output_->ReleaseHeldNotes();
  if (outputGone) {
    const std::string name = output_->ProductName();
    if (!CloseGone(*output_)) return;
    outputWait_ = {true, true, 0, {}};
    log(DeviceLine(name, "disconnected"));
  }
}

template <typename Component>
void TRoutePair::ResumeEnd(Component& component, TDeviceChoice& choice, TWait& wait,
                           const TLogLine& log) {
  if (!wait.awaited || component.IsOpen() || !choice.WantedPresent() || !wait.Due()) return;
  const std::string name = choice.Wanted();
  try {
    OpenNamed(component, name);
    if constexpr (std::is_same_v<Component, TMidiInput>) {
      Connect();  // before it starts, so that nothing arrives unrouted
      component.StartInput();
    }
  } catch (const std::exception& error) {
    if (component.IsOpen()) CloseGone(component);
    // One line for the whole return, however often it is tried.
    if (wait.failures == 0) {
      log(DeviceLine(name, "could not be opened: ") + QString::fromUtf8(error.what()));
    }
    wait.Failed();
    return;
  }
  if (wait.announced) log(DeviceLine(name, "reconnected"));
  wait = {};
}

void TRoutePair::ResumeIfBack(const TLogLine& log) {
  // The output first, so that nothing arrives at an input whose output is not open yet.
  ResumeEnd(*output_, outputChoice_, outputWait_, log);
  if (output_->IsOpen()) ResumeEnd(*input_, inputChoice_, inputWait_, log);
}

void TRoutePair::AwaitClosedDevices() {
  const auto await = [](bool open, const TDeviceChoice& choice, TWait& wait) {
    const bool awaited = !open && !choice.Wanted().empty();
    wait = {awaited, awaited && !choice.WantedPresent(), 0, {}};
  };
  await(input_->IsOpen(), inputChoice_, inputWait_);
  await(output_->IsOpen(), outputChoice_, outputWait_);
}
