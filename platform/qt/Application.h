#pragma once
// The application object: its title, the main window, the event loop with the notification
// pump, terminating and minimizing, the requests to end that come as signals, and the reports of
// errors raised in handlers. Created after the QApplication and destroyed before it, one at a
// time; main thread only.
#include <QPointer>
#include <QSocketNotifier>
#include <QString>
#include <QWidget>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/qt/ErrorBox.h"

namespace platform {

class TCloseSignals;

class TApplication {
 public:
  // `title` is the caption of the error boxes.
  // From here on SIGTERM (the session ends), SIGINT (Ctrl+C) and SIGHUP (the terminal is gone)
  // each call CloseMainForm once the event loop takes them, unless the signal was ignored when
  // the program started (as under nohup). The destructor gives them back their former handling.
  explicit TApplication(QString title);
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  const QString& Title() const { return title_; }

  // The first window made becomes the main window: closing it ends the program, and
  // minimizing the application minimizes it.
  void SetMainForm(QWidget* form);
  QWidget* MainForm() const { return mainForm_.data(); }

  // Shows the main window and runs the event loop until Terminate. Returns 0.
  int Run();
  // Asks the event loop to end: the request is queued, and the loop ends when it takes it, after
  // what was queued before.
  void Terminate();
  bool Terminated() const { return terminated_; }
  // Minimizes the whole application to its taskbar entry.
  void Minimize();
  // Ends the run the way the main window's close button does: the window's close query and close
  // handlers run (the settings are saved, the devices closed) and the application terminates.
  // Without a main window it only terminates.
  void CloseMainForm();

  // The report of an error raised while a window or control handles a message: an error box
  // with the title as caption and the error's message; the program goes on.
  void ShowException(const std::exception& error);
  // Runs `handler` the way the window's own message handling runs it: an exception that leaves
  // it is reported by ShowException and goes no further. Returns false when it was raised.
  template <class Handler>
  bool HandleMessage(Handler&& handler) noexcept {
    try {
      std::forward<Handler>(handler)();
      return true;
    } catch (const std::exception& error) {
      ShowException(error);
    } catch (...) {
      ShowException(std::runtime_error("Unknown error"));
    }
    return false;
  }

  // Delivers the waiting notifications (MIDI input, output completions, timer ticks). An error
  // that leaves a notification's handler, which no window message handling protects, must not
  // leave through the event loop: it goes to the notification error report and the remaining
  // notifications are delivered all the same. The event loop calls this when the notification
  // queue's wake-up fires.
  void PumpNotifications() noexcept;
  const TErrorReport& NotificationErrors() const { return notificationErrors_; }

 private:
  QString title_;
  QPointer<QWidget> mainForm_;
  bool terminated_ = false;
  TErrorReport notificationErrors_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<TCloseSignals> closeSignals_;
};

}  // namespace platform
