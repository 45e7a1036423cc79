// The program icon in every size that the window and the icon theme use: multiples of the drawn
// size keep the 16-colour picture pixel for pixel, the others are smoothed, and the edges that
// the drawing leaves empty stay transparent.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>

#include "app/ProgramIcon.h"

namespace {

TEST(ProgramIconTest, EverySizeShowsTheDrawnPicture) {
  const QImage drawn = ProgramIconImage(32);
  ASSERT_EQ(drawn.size(), QSize(32, 32));
  for (const int size : kProgramIconSizes) {
    SCOPED_TRACE(size);
    const QImage image = ProgramIconImage(size);
    ASSERT_EQ(image.size(), QSize(size, size));
    ASSERT_TRUE(image.hasAlphaChannel());
    // The first row is empty in the drawing (the frame starts two pixels down).
    for (int x = 0; x < size; ++x) EXPECT_EQ(qAlpha(image.pixel(x, 0)), 0) << x;
    if (size % 32 != 0) continue;
    int differing = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        differing += image.pixel(x, y) != drawn.pixel(x * 32 / size, y * 32 / size);
      }
    }
    EXPECT_EQ(differing, 0);
  }
}

// Smoothing mixes colours: a size that is no multiple of 32 has colours the drawing lacks, and
// still shows the dark blue frame, the white keys and the black keys.
TEST(ProgramIconTest, OtherSizesAreSmoothedImagesOfTheSamePicture) {
  for (const int size : kProgramIconSizes) {
    if (size % 32 == 0) continue;
    SCOPED_TRACE(size);
    const QImage image = ProgramIconImage(size);
    const QImage nearest = ProgramIconImage(32).scaled(size, size);  // the picture, unsmoothed
    int close = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const QRgb a = image.pixel(x, y);
        const QRgb b = nearest.pixel(x, y);
        close += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                     std::abs(qBlue(a) - qBlue(b)) + std::abs(qAlpha(a) - qAlpha(b)) <
                 64;
      }
    }
    // Most pixels are inside a key or the frame, where smoothing changes nothing.
    EXPECT_GT(close, size * size / 2);
    EXPECT_LT(close, size * size) << "not smoothed";
  }
}

}  // namespace
