#pragma once
// The program's command line: read before anything else starts, and the answers that need no
// window, no MIDI and no settings file. Main thread, before the application object exists.
#include <iosfwd>
#include <string>

enum class TCommand { Run, Help, Version, ListDevices, AutostartOn, AutostartOff, Misuse };

struct TCommandLine {
  TCommand command = TCommand::Run;
  // For Misuse: what is wrong, as "unknown option '--x'".
  std::string error;
};

// Reads the arguments after argv[0]: --help (-h), --version, --list-devices, --autostart on|off
// (or --autostart=on|off), and Qt's own options, which are left for Qt. Anything else, a plain
// argument included, is misuse. Without misuse, --help goes before --version, --version before
// --list-devices, and all three before --autostart; of two --autostart the last counts.
TCommandLine ParseCommandLine(int argc, const char* const* argv);

// Carries out any command but Run, writing to `out` or `err`. Returns the process exit code: 0
// when done, 1 when the autostart entry cannot be written or removed or no MIDI system can be
// listed, 2 for misuse (with a short usage on `err`).
int RunCommand(const TCommandLine& commandLine, std::ostream& out, std::ostream& err);
