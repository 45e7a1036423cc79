/*
 * Draws a small keyboard picture at 32 by 32 and forces it onto the 16-colour palette while
 * keeping its transparent border. It then scales the picture to each icon size, and ProgramIcon
 * gathers one pixmap per size into a QIcon.
 */
#include "app/ProgramIcon.h"

#include <QPainter>
#include <QPixmap>

namespace {

constexpr int kDrawnSize = 32;

QImage DrawnPicture() {
  QImage image(kDrawnSize, kDrawnSize, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    // Five white keys with the three black keys between them, on a dark blue frame.
    p.fillRect(0, 2, 32, 28, QColor(0, 0, 128));
    // Keys start at x = 2, 8, 14, 20 and 26 and are 5 wide, which leaves a one-pixel dark gap
    // between neighbours.
    for (int key = 0; key < 5; ++key) p.fillRect(2 + key * 6, 4, 5, 24, Qt::white);
    for (const int gap : {0, 1}) p.fillRect(5 + gap * 6, 4, 4, 14, Qt::black);
    // A softened black key.
    p.fillRect(5 + 3 * 6, 4, 4, 14, QColor(128, 0, 0));
  }
  // The 16 colours of the classic palette.
  const QList<QRgb> palette = {
      qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
      qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
      qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
      qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
  // Maps each pixel to the closest palette colour. The palette is opaque, so the transparent rows
  // lose their transparency here; the loop below restores it from the drawn image.
  const QImage indexed = image.convertToFormat(QImage::Format_Indexed8, palette);
  QImage withMask = indexed.convertToFormat(QImage::Format_ARGB32);
  // Keep the transparent rows transparent.
  for (int y = 0; y < kDrawnSize; ++y) {
    for (int x = 0; x < kDrawnSize; ++x) {
      if (qAlpha(image.pixel(x, y)) == 0) withMask.setPixel(x, y, qRgba(0, 0, 0, 0));
    }
  }
  return withMask;
}

}  // namespace

QImage ProgramIconImage(int size) {
  const QImage drawn = DrawnPicture();
  if (size == kDrawnSize) return drawn;
  // 64 is 2 x 32, so each pixel becomes a sharp 2 x 2 block. 48 and 16 are not multiples of 32 and
  // are smoothed.
  const Qt::TransformationMode mode =
      size % kDrawnSize == 0 ? Qt::FastTransformation : Qt::SmoothTransformation;
  return drawn.scaled(size, size, Qt::IgnoreAspectRatio, mode);
}

QIcon ProgramIcon() {
  QIcon icon;
  for (const int size : kProgramIconSizes)
    icon.addPixmap(QPixmap::fromImage(ProgramIconImage(size)));
  return icon;
}
