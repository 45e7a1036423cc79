#include "app/DeviceWatch.h"

#include <exception>

#include "app/DeviceScan.h"
#include "platform/midiservice/MidiService.h"

TDeviceWatch::TDeviceWatch(std::array<TRoutePair*, 2> pairs, TLogLine log,
                           std::function<void()> drainFirst)
    : pairs_(pairs),
      log_(std::move(log)),
      drainFirst_(std::move(drainFirst)),
      // Whatever changes from here on, the first check shows.
      generation_(platform::MidiDeviceSetGeneration()) {
  timer_.setInterval(kCheckMs);
  connect(&timer_, &QTimer::timeout, this, [this] {
    // Nothing a device does may stop the watch: what goes wrong is said in the log.
    try {
      Check();
    } catch (const std::exception& error) {
      log_(QString("Device check: %1").arg(QString::fromUtf8(error.what())));
    }
  });
}

void TDeviceWatch::Start() {
  timer_.start();
}

void TDeviceWatch::Stop() {
  timer_.stop();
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
  if (due && !RefillLists()) return;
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
