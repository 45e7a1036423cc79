#pragma once
// The program's icon: a piece of a keyboard, drawn 32 x 32 pixels in 16 colours.
#include <QIcon>
#include <QImage>
#include <array>

// The sizes in pixels that the icon is made in, for the window and the desktop's icon theme.
inline constexpr std::array<int, 7> kProgramIconSizes = {16, 24, 32, 48, 64, 128, 256};

// The picture at `size` x `size` pixels. A multiple of 32 repeats each pixel, so that the
// 16-colour picture stays sharp; any other size is smoothed. Needs no application object.
QImage ProgramIconImage(int size = 32);

// The icon in every size of kProgramIconSizes. Main thread, once the application object exists.
QIcon ProgramIcon();
