// Writes the program's icon as PNG files for the desktop's icon theme:
//   morvane_icon DIR      writes DIR/<size>x<size>/apps/morvane.png for every icon size.
// Run at build time; needs no display (the picture is drawn into images only).
#include <QDir>
#include <QGuiApplication>
#include <cstdio>

#include "app/ProgramIcon.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: morvane_icon DIR\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  const QString root = QString::fromLocal8Bit(argv[1]);
  for (const int size : kProgramIconSizes) {
    const QString dir = QString("%1/%2x%2/apps").arg(root).arg(size);
    const QString file = dir + "/morvane.png";
    if (!QDir().mkpath(dir) || !ProgramIconImage(size).save(file, "PNG")) {
      std::fprintf(stderr, "morvane_icon: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
