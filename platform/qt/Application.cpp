#include "platform/qt/Application.h"

#include <QApplication>
#include <QMetaObject>
#include <stdexcept>

#include "platform/NotifyWindow.h"

namespace platform {

TApplication::TApplication(QString title) : title_(std::move(title)), notificationErrors_(title_) {
  // Only Terminate ends the loop; a window that closes without it leaves the program running.
  QApplication::setQuitOnLastWindowClosed(false);
  notifier_ = std::make_unique<QSocketNotifier>(NotificationFd(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { PumpNotifications(); });
}

TApplication::~TApplication() = default;

void TApplication::SetMainForm(QWidget* form) {
  if (mainForm_.isNull()) mainForm_ = form;
}

int TApplication::Run() {
  if (mainForm_) mainForm_->show();
  QApplication::exec();
  return 0;
}

void TApplication::Terminate() {
  terminated_ = true;
  QMetaObject::invokeMethod(
      qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void TApplication::Minimize() {
  if (mainForm_) mainForm_->showMinimized();
}

void TApplication::ShowException(const std::exception& error) {
  ShowErrorBox(mainForm_.data(), title_, ErrorBoxText(error.what()));
}

void TApplication::PumpNotifications() noexcept {
  for (;;) {
    try {
      platform::PumpNotifications();
      return;
    } catch (const std::exception& error) {
      notificationErrors_.Report(mainForm_.data(), error.what());
    } catch (...) {
      notificationErrors_.Report(mainForm_.data(), "Unknown error");
    }
  }
}

}  // namespace platform
