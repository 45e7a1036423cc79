/*
 * Builds the text of error boxes and shows the boxes. ShowErrorBox writes to standard error, then
 * opens a box that is modal only on an interactive display. TErrorReport keeps one non-modal box
 * and counts later errors into it. Both get their boxes from MakeBox, and each box deletes itself
 * when closed, so the QPointer holding it turns null.
 */
#include "platform/qt/ErrorBox.h"

#include <cxxabi.h>

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace platform {
namespace {

void WriteToStderr(const QString& caption, const QString& text) {
  std::fprintf(stderr, "%s: %s\n", caption.toStdString().c_str(), text.toStdString().c_str());
  std::fflush(stderr);
}

QMessageBox* MakeBox(QWidget* parent, const QString& caption, const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  return box;
}

}  // namespace

QString ErrorBoxText(const std::string& message) {
  QString text = QString::fromStdString(message);
  // The byte is compared unsigned, so a UTF-8 byte counts as above '.'. "Port busy" becomes "Port
  // busy.", while "Done." and "Failed!" stay as they are, and an empty message stays empty.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') text += '.';
  return text;
}

std::string ExceptionClassName(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  // When demangling fails, the mangled name is used. Cutting at the last "::" turns
  // "platform::EMidiInputError" into "EMidiInputError".
  std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
  const auto scope = name.rfind("::");
  return scope == std::string::npos ? name : name.substr(scope + 2);
}

bool DisplayIsInteractive() {
  const QString platform = QGuiApplication::platformName();
  return platform != "offscreen" && platform != "minimal";
}

QPointer<QMessageBox> ShowErrorBox(QWidget* parent, const QString& caption, const QString& text) {
  WriteToStderr(caption, text);
  const bool interactive = DisplayIsInteractive();
  // Without a parent on a non-interactive platform, nothing is shown and null is returned, since
  // the text has already gone to standard error.
  if (!parent && !interactive) return nullptr;
  QPointer<QMessageBox> box = MakeBox(parent, caption, text);
  if (interactive) {
    box->exec();
  } else {
    box->setWindowModality(Qt::NonModal);
    box->show();
  }
  return box;
}

TErrorReport::TErrorReport(QString caption) : caption_(std::move(caption)) {}

TErrorReport::~TErrorReport() {
  delete box_.data();
}

void TErrorReport::Report(QWidget* parent, const std::string& message) {
  const QString text = ErrorBoxText(message);
  // A null box means either none was opened yet or the user closed the last one, so the count
  // starts again at 1.
  if (box_.isNull()) {
    count_ = 1;
    text_ = text;
    WriteToStderr(caption_, text_);
    box_ = MakeBox(parent, caption_, text_);
    box_->setWindowModality(Qt::NonModal);
    box_->show();
    return;
  }
  ++count_;
  if (text != text_) {
    text_ = text;
    WriteToStderr(caption_, text_);
  }
  Update();
}

void TErrorReport::Update() {
  box_->setText(text_);
  box_->setInformativeText(QString("%1 errors since this report opened.").arg(count_));
}

}  // namespace platform
