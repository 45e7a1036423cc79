#pragma once
// The program's whole run: create the application and the window, run the event loop, tear
// down. Main thread.
#include <functional>

class TForm1;

// Returns the process exit code: 0 after a normal end, 1 when the window cannot be created. A
// command line that asks for help, the version, the device list or the autostart entry, or that is
// wrong, is answered without the window (see RunCommand for its exit codes). `started`, when given,
// is called once the window has been created, before the event loop runs (tests use it to act on
// the running program; the program itself passes nothing).
int MorvaneMain(int argc, char** argv, const std::function<void(TForm1&)>& started = {});
