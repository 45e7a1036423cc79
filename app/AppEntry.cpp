#include "app/AppEntry.h"

#include <QApplication>
#include <QFileInfo>
#include <iostream>
#include <memory>

#include "app/MainWin.h"
#include "app/ProgramIcon.h"
#include "app/Version.h"
#include "app/cli/CommandLine.h"
#include "app/settings/MidiSystemSetting.h"
#include "app/settings/StoredSettings.h"
#include "platform/qt/Application.h"
#include "platform/qt/ErrorBox.h"

namespace {

// The program's name as its taskbar entry shows it, and the caption of its error boxes.
constexpr const char* kApplicationTitle = "Morvane";

}  // namespace

int MorvaneMain(int argc, char** argv, const std::function<void(TForm1&)>& started) {
  // Asked for help, the version, the device list or the autostart entry: answered before Qt is
  // touched (and MIDI only for the list), so that it works without a display too.
  if (const TCommandLine command = ParseCommandLine(argc, argv); command.command != TCommand::Run) {
    return RunCommand(command, std::cout, std::cerr);
  }
  // Every size in the window is in pixels, whatever the screen's resolution.
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication qtApplication(argc, argv);
  QApplication::setApplicationName(kApplicationTitle);
  QApplication::setWindowIcon(ProgramIcon());
  // The installed desktop entry's name: lets the desktop match the window to its menu entry and
  // icon.
  QGuiApplication::setDesktopFileName(kDesktopEntryId);
  platform::TApplication application(kApplicationTitle);
  // The MIDI system the window's menu chose last time, unless MORVANE_MIDI names one: before
  // anything uses the MIDI service.
  UseStoredMidiSystem(platform::TIniFile(SettingsFileName()));

  std::unique_ptr<TForm1> form;
  try {
    form = std::make_unique<TForm1>(application);
  } catch (const std::exception& error) {
    // Nothing in the program catches this: the run-time's last-resort report, then exit 1.
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    platform::ShowErrorBox(nullptr, "Application Error",
                           QString("Exception %1 in module %2: %3")
                               .arg(QString::fromStdString(platform::ExceptionClassName(error)),
                                    module, platform::ErrorBoxText(error.what())));
    return 1;
  }
  Form1 = form.get();
  if (started) started(*form);
  application.Run();
  form.reset();
  return 0;
}
