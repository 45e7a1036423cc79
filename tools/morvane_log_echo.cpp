// morvane_log_echo: the program itself (its entry, window and settings file), with every line
// that its log adds for lost messages echoed to standard output, stamped with the monotonic
// clock in seconds, so that a load measurement can set what the window reported beside what
// the load generator counted. Runs until it is closed or terminated.
//
//   MORVANE_MIDI=jack QT_QPA_PLATFORM=offscreen morvane_log_echo
//
// With MORVANE_LOG_ECHO=all every line the log adds is echoed (devices that go and come back,
// errors), not only those about loss.
#include <QAbstractItemModel>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/AppEntry.h"
#include "app/MainWin.h"

int main(int argc, char** argv) {
  const char* echo = std::getenv("MORVANE_LOG_ECHO");
  const bool all = echo != nullptr && std::string_view(echo) == "all";
  return MorvaneMain(argc, argv, [all](TForm1& form) {
    QAbstractItemModel* model = form.lstLog->model();
    QObject::connect(model, &QAbstractItemModel::rowsInserted, model,
                     [model, all](const QModelIndex&, int first, int last) {
                       for (int row = first; row <= last; ++row) {
                         const QString line = model->index(row, 0).data().toString();
                         if (!all && !line.endsWith(" lost")) continue;
                         const double now = std::chrono::duration<double>(
                                                std::chrono::steady_clock::now().time_since_epoch())
                                                .count();
                         std::printf("log %.3f %s\n", now, line.toUtf8().constData());
                         std::fflush(stdout);
                       }
                     });
  });
}
