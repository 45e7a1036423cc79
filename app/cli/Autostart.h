#pragma once
// The XDG autostart entry that starts the program with the user's desktop session. Where "Run
// minimized" is ticked, the program so started minimizes itself as at any other start.
#include <string>
#include <string_view>

// The entry's file: $XDG_CONFIG_HOME/autostart/morvane.desktop, by default
// ~/.config/autostart/morvane.desktop. Any thread.
std::string AutostartFileName();

// `path` as one argument of a desktop entry's Exec key: quoted when it holds a character that
// the key reserves, with the quoting's, the value's and the field codes' escapes. Nothing when
// no desktop entry can hold it (a control character). Any thread.
std::string DesktopExecArgument(std::string_view path);

// The whole entry for the program at `executable` (an argument as DesktopExecArgument made it).
std::string AutostartEntry(std::string_view execArgument);

// What a change of the autostart entry did, or why it failed, in a sentence for the user.
struct TAutostartResult {
  bool ok = false;
  std::string message;
};

// Writes the entry, its Exec the running executable's absolute path, creating the folders it
// needs; an entry already there is replaced whole. Touches nothing else. Main thread.
TAutostartResult EnableAutostart();
// Removes the entry; an entry that is not there is no error. Main thread.
TAutostartResult DisableAutostart();
