#include "app/DeviceWatch.h"

#include <exception>
#include <optional>

#include "app/DeviceScan.h"
#include "platform/midiservice/MidiService.h"

TDeviceWatch::TDeviceWatch(std::array<TRoutePair*, 2> pairs, TLogLine log,
                           std::function<void()> drainFirst)
    : pairs_(pairs),
      log_(std::move(log)),
      drainFirst_(std::move(drainFirst)),
      // Whatever changes from here on, the first check shows.
      generation_(platform::MidiDeviceSetGeneration()) {
  timer_.setSingleShot(true);
  const auto look = [this] {
    if (!running_) return;
    // Nothing a device does may stop the watch: what goes wrong is said in the log.
    try {
      Check();
    } catch (const std::exception& error) {
      log_(QString("Device check: %1").arg(QString::fromUtf8(error.what())));
    }
    Schedule();
  };
  connect(&timer_, &QTimer::timeout, this, look);
  if (const int fd = platform::MidiDeviceSetChangeFd(); fd >= 0) {
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    notifier_->setEnabled(false);
    connect(notifier_, &QSocketNotifier::activated, this, [look] {
      platform::MidiDeviceSetChangeTaken();  // before the generation is asked for
      look();
    });
  }
  // A send that found a device gone asks for a look at once.
  for (TRoutePair* pair : pairs_) {
    pair->OnDeviceCheckDue = [this] {
      if (running_) timer_.start(0);
    };
  }
}

void TDeviceWatch::Start() {
  running_ = true;
  if (notifier_ != nullptr) notifier_->setEnabled(true);
  // What changed before the start is looked at once.
  timer_.start(0);
}

void TDeviceWatch::Stop() {
  running_ = false;
  if (notifier_ != nullptr) notifier_->setEnabled(false);
  timer_.stop();
}

void TDeviceWatch::Schedule() {
  if (!running_) return;
  std::optional<int> next;
  if (readAgain_ || notifier_ == nullptr || !platform::MidiDeviceSetChangesTold()) {
    next = kCheckMs;
  }
  for (const TRoutePair* pair : pairs_) {
    // A device that is gone but could not be closed yet (an output still playing) is looked
    // at again at the old pace, not in a loop.
    if (pair->DeviceMayBeGone()) next = kCheckMs;
    if (const std::optional<int> retry = pair->NextRetryMs(); retry && (!next || *retry < *next)) {
      next = retry;
    }
  }
  if (next) {
    timer_.start(*next);
  } else {
    timer_.stop();
  }
}

void TDeviceWatch::Check() {
  const std::uint64_t generation = platform::MidiDeviceSetGeneration();
  bool due = generation != generation_;
  for (const TRoutePair* pair : pairs_) due = due || pair->DeviceMayBeGone();
  const bool retry = pairs_[0]->WaitedDeviceBack() || pairs_[1]->WaitedDeviceBack();
  if (!due && !retry) return;
  // Read also when only an open device was found gone: the notice of its going can come after
  // the device is back, listed under its name. Lists read while the set changes again are read
  // anew at the next check.
  readAgain_ = due && !RefillLists();
  if (readAgain_) return;
  generation_ = generation;
  // What arrived before a device went is routed before its pair stops.
  drainFirst_();
  loggedThisCheck_.clear();
  const TLogLine log = [this](const QString& line) { LogOnce(line); };
  for (TRoutePair* pair : pairs_) pair->StopIfGone(log);
  // The components that wait along with a device that is back (its pair's, those a failed
  // opening of all four left closed) open when it does.
  if (!pairs_[0]->WaitedDeviceBack() && !pairs_[1]->WaitedDeviceBack()) return;
  for (TRoutePair* pair : pairs_) pair->ResumeIfBack(log);
}

void TDeviceWatch::OpenWanted() {
  const std::uint64_t generation = platform::MidiDeviceSetGeneration();
  if (!RefillLists()) return;  // the next check reads them again
  generation_ = generation;
  loggedThisCheck_.clear();
  const TLogLine log = [this](const QString& line) { LogOnce(line); };
  for (TRoutePair* pair : pairs_) {
    pair->AwaitClosedDevices();
    pair->ResumeIfBack(log);
  }
}

bool TDeviceWatch::RefillLists() {
  const TDeviceSet set = ScanDevices();
  if (!set.Complete()) return false;
  const QStringList inputs = DeviceNames(set.inputs);
  const QStringList outputs = DeviceNames(set.outputs);
  for (TRoutePair* pair : pairs_) pair->RefillLists(inputs, outputs);
  return true;
}

void TDeviceWatch::LogOnce(const QString& line) {
  if (loggedThisCheck_.contains(line)) return;
  loggedThisCheck_ << line;
  log_(line);
}
