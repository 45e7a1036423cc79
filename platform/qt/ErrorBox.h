#pragma once
// Error boxes. Every box's text also goes to standard error, so that a user without a display,
// or a test, can read it. Main thread only.
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <exception>
#include <string>

namespace platform {

// The message as an error box shows it: with a full stop appended when its last character sorts
// after ".".
QString ErrorBoxText(const std::string& message);

// The class name of an exception as a user reads it: "EMidiInputError", without namespaces.
std::string ExceptionClassName(const std::exception& error);

// True when windows reach a user; false on the offscreen and minimal platforms, where nobody
// could ever dismiss a modal box.
bool DisplayIsInteractive();

// Writes "caption: text" to standard error and shows a box over `parent` with the caption, the
// error icon, the text and an OK button. On an interactive display the box is modal and the call
// returns when it is dismissed; otherwise the box is shown non-modal and the call returns at once
// (without a parent, nothing could ever own it, so then only standard error gets the text).
// Returns the box while it exists: it deletes itself when closed, or goes with its parent.
QPointer<QMessageBox> ShowErrorBox(QWidget* parent, const QString& caption, const QString& text);

// One non-modal box at a time for errors that keep coming (an output that failed to open
// fails every message routed to it). While the box is open, further errors are counted into it
// instead of opening more boxes or flooding standard error: only a message that differs from
// the one shown is written there again.
class TErrorReport {
 public:
  explicit TErrorReport(QString caption);
  ~TErrorReport();
  TErrorReport(const TErrorReport&) = delete;
  TErrorReport& operator=(const TErrorReport&) = delete;

  // A new box opens over `parent` (see ShowErrorBox).
  void Report(QWidget* parent, const std::string& message);

  bool IsOpen() const { return !box_.isNull(); }
  // Errors reported since the box opened.
  int Count() const { return count_; }
  // The open box (null when none is open).
  QMessageBox* Box() const { return box_.data(); }

 private:
  void Update();

  QString caption_;
  QPointer<QMessageBox> box_;
  QString text_;
  int count_ = 0;
};

}  // namespace platform
