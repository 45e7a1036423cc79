#pragma once
// The program's icon: a piece of a keyboard, 32 x 32 pixels in 16 colours.
#include <QIcon>

QIcon ProgramIcon();
