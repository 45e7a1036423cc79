/*
 * Parses argv into one command, and RunCommand carries it out and turns the outcome into an exit
 * code. The parser only sets flags while it walks the arguments and chooses among them at the end,
 * so a later --help still wins over an earlier --autostart. Any other argument that starts with a
 * dash is checked against Qt's option names. A Qt option that takes a value steps over that value
 * here, so the value is not reported as an unexpected plain argument.
 */
#include "app/cli/CommandLine.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

#include "app/Version.h"
#include "app/cli/Autostart.h"
#include "app/cli/MidiDeviceListing.h"
#include "app/settings/StoredSettings.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: morvane [--autostart on|off] [--list-devices] [--help] [--version]\n";

// Qt's own options (the application, the widgets and the X11 platform), taken out of the
// arguments by Qt itself, with one dash or two: those that take a value ("-style fusion" or
// "-style=fusion"), and switches.
constexpr std::string_view kQtValueOptions[] = {"platform",
                                                "platformpluginpath",
                                                "platformtheme",
                                                "plugin",
                                                "qwindowgeometry",
                                                "qwindowicon",
                                                "qwindowtitle",
                                                "session",
                                                "display",
                                                "geometry",
                                                "title",
                                                "name",
                                                "icon",
                                                "style",
                                                "stylesheet",
                                                "qmljsdebugger"};
constexpr std::string_view kQtSwitches[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// A linear search; the lists are short and the search runs once per argument.
template <std::size_t N>
bool Contains(const std::string_view (&names)[N], std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

std::string HelpText() {
  return std::string(kUsage) + "\n" + "Morvane " + kProgramVersion + ", " + kProgramDescription +
         ": input 1 goes to output 1, input 2 to output 2,\n"
         "and the Note Ons of the black keys on channel 1 are softened by the tweak.\n"
         "\n"
         "  --autostart on   start Morvane with the desktop session (writes\n"
         "                   " +
         AutostartFileName() +
         ")\n"
         "  --autostart off  no longer start it with the desktop (removes that file)\n"
         "  --list-devices   list the input and output devices of the MIDI system in\n"
         "                   use, with their clients, and exit (opens no device)\n"
         "  -h, --help       show this help and exit\n"
         "  --version        show the version and exit\n"
         "\n"
         "Qt's own options (-platform, -style, -session, ...) are passed to Qt.\n"
         "The settings are kept in " +
         SettingsFileName() +
         ".\n"
         "The MIDI system is the one chosen in the window's menu (kept in the\n"
         "settings file), else the ALSA sequencer, else JACK.\n"
         "MORVANE_MIDI=alsa|jack|virtual chooses the MIDI system over both; with\n"
         "virtual, MORVANE_VIRTUAL_INPUTS and MORVANE_VIRTUAL_OUTPUTS name its devices.\n"
         "See morvane(1) for the settings, signals and exit codes.\n";
}

std::optional<TCommand> AutostartCommand(std::string_view value) {
  if (value == "on") return TCommand::AutostartOn;
  if (value == "off") return TCommand::AutostartOff;
  return std::nullopt;
}

TCommandLine Misuse(std::string error) {
  return {TCommand::Misuse, std::move(error)};
}

// Steps `i` over Qt's own option at argv[i] and its value. Returns what is wrong when it is none
// of Qt's options or its value is missing.
std::optional<std::string> SkipQtOption(int argc, const char* const* argv, int& i) {
  const std::string_view arg = argv[i];
  // One or two leading dashes are dropped: "--style=fusion" and "-style=fusion" both give
  // "style=fusion".
  std::string_view name = arg.substr(arg.starts_with("--") ? 2 : 1);
  const bool valueInArg = name.find('=') != std::string_view::npos;
  // Cuts at '=', so "style=fusion" becomes "style"; with no '=' the find gives npos and the whole
  // name stays.
  name = name.substr(0, name.find('='));
  // A switch given a value, as "-sync=1", falls through and is reported as unknown, since no
  // switch is also a value option.
  if (Contains(kQtSwitches, name) && !valueInArg) return std::nullopt;
  if (!Contains(kQtValueOptions, name)) return "unknown option '" + std::string(arg) + "'";
  if (valueInArg) return std::nullopt;
  // "-style" as the last argument has no value to step over.
  if (i + 1 >= argc) return "option '" + std::string(arg) + "' needs a value";
  // Steps onto the value; the caller's loop increment then moves past it.
  ++i;
  return std::nullopt;
}

}  // namespace

TCommandLine ParseCommandLine(int argc, const char* const* argv) {
  bool help = false;
  bool version = false;
  bool listDevices = false;
  std::optional<TCommand> autostart;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else if (arg == "--list-devices") {
      listDevices = true;
    } else if (arg == "--autostart" || arg.starts_with("--autostart=")) {
      // "--autostart=on" takes the text after '='. A bare "--autostart" consumes the next
      // argument, so "--autostart --help" reports '--help' as a bad value and does not show help.
      const bool valueInArg = arg != "--autostart";
      if (!valueInArg && i + 1 >= argc) return Misuse("option '--autostart' needs on or off");
      const std::string_view value = valueInArg ? arg.substr(arg.find('=') + 1) : argv[++i];
      // A later --autostart overwrites an earlier one, so the last one counts.
      autostart = AutostartCommand(value);
      if (!autostart) {
        return Misuse("option '--autostart' needs on or off, not '" + std::string(value) + "'");
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      if (auto error = SkipQtOption(argc, argv, i)) return Misuse(std::move(*error));
    } else {
      return Misuse("unexpected argument '" + std::string(arg) + "'");
    }
  }
  // Reached only when no argument was misuse; the order of these returns sets the precedence.
  if (help) return {TCommand::Help, {}};
  if (version) return {TCommand::Version, {}};
  if (listDevices) return {TCommand::ListDevices, {}};
  // With none of the three flags, a parsed --autostart decides; with no flags at all the program
  // runs.
  return {autostart.value_or(TCommand::Run), {}};
}

int RunCommand(const TCommandLine& commandLine, std::ostream& out, std::ostream& err) {
  switch (commandLine.command) {
    case TCommand::Run:
      // Run has nothing to carry out here and falls through to the final return of 0.
      break;
    case TCommand::Help:
      out << HelpText() << std::flush;
      return out ? 0 : 1;  // a full disk or a closed pipe is no answer
    case TCommand::Version:
      out << "Morvane " << kProgramVersion << '\n' << std::flush;
      return out ? 0 : 1;
    case TCommand::ListDevices:
      return ListMidiDevices(SettingsFileName(), out, err);
    case TCommand::AutostartOn:
    case TCommand::AutostartOff: {
      const TAutostartResult result =
          commandLine.command == TCommand::AutostartOn ? EnableAutostart() : DisableAutostart();
      (result.ok ? out : err) << (result.ok ? "" : "morvane: ") << result.message << '\n'
                              << std::flush;
      return result.ok ? 0 : 1;
    }
    case TCommand::Misuse:
      err << "morvane: " << commandLine.error << '\n'
          << kUsage << "Try 'morvane --help' for more.\n"
          << std::flush;
      // Misuse returns 2, which sets it apart from the 1 of an action that failed.
      return 2;
  }
  return 0;
}
