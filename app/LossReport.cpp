#include "app/LossReport.h"

#include <QLocale>
#include <utility>

TLossReport::TLossReport(QString inputName, std::function<void(const QString&)> write,
                         QObject* parent)
    : QObject(parent), inputName_(std::move(inputName)), write_(std::move(write)) {
  quiet_.setSingleShot(true);
  quiet_.setInterval(kQuietMs);
  connect(&quiet_, &QTimer::timeout, this, [this] { EndBurst(); });
}

void TLossReport::CountLoss() {
  if (lost_ == 0) burst_.start();
  ++lost_;
  if (burst_.elapsed() >= kLongestBurstMs) {
    EndBurst();
    return;
  }
  quiet_.start();  // restarts: the burst goes on
}

void TLossReport::EndBurst() {
  quiet_.stop();
  if (lost_ == 0) return;
  const std::uint64_t lost = std::exchange(lost_, 0);
  write_(Line(inputName_, lost));
}

QString TLossReport::Line(const QString& inputName, std::uint64_t lost) {
  // Grouped in thousands whatever the user's locale, as the rest of the window is English.
  const QString count = QLocale(QLocale::English).toString(static_cast<qulonglong>(lost));
  return QString("%1: %2 %3 lost").arg(inputName, count, lost == 1 ? "message" : "messages");
}
