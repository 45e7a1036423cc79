#include "app/cli/Autostart.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "app/Version.h"
#include "app/settings/UserConfig.h"
#include "platform/IniFile.h"

namespace {

// Characters that make an Exec argument need quotes, and those that need a backslash inside them.
constexpr std::string_view kReservedInExec = " \t\n\"'\\><~|&;$*?#()`";
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

std::string ErrorText(int error) {
  return std::generic_category().message(error);
}

// The absolute path of the running executable, as the kernel knows it; empty when unknown.
std::string ExecutablePath() {
  std::string path(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(length));
  return path;
}

}  // namespace

std::string AutostartFileName() {
  return UserConfigFileName("autostart/morvane.desktop");
}

std::string DesktopExecArgument(std::string_view path) {
  const bool control = std::any_of(path.begin(), path.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (path.empty() || control) return {};
  const bool quote = path.find_first_of(kReservedInExec) != std::string_view::npos;
  // The quoting first; the value's own escapes apply on top of it, so a backslash that the
  // quoting adds is doubled again.
  std::string quoted = quote ? "\"" : "";
  for (const char c : path) {
    if (quote && kEscapedInQuotes.find(c) != std::string_view::npos) quoted += '\\';
    quoted += c;
  }
  if (quote) quoted += '"';
  std::string argument;
  for (const char c : quoted) {
    if (c == '\\') argument += '\\';
    if (c == '%') argument += '%';  // a literal percent sign, not a field code
    argument += c;
  }
  return argument;
}

std::string AutostartEntry(std::string_view execArgument) {
  return std::string(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Morvane\n"
             "Comment=") +
         kProgramDescription +
         "\n"
         "Exec=" +
         std::string(execArgument) +
         "\n"
         "Icon=morvane\n"
         "Terminal=false\n";
}

TAutostartResult EnableAutostart() {
  const std::string fileName = AutostartFileName();
  const std::string executable = ExecutablePath();
  if (executable.empty()) return {false, "cannot find the path of the running program"};
  const std::string argument = DesktopExecArgument(executable);
  if (argument.empty()) {
    return {false, "cannot name " + executable + " in a desktop entry: it has a control character"};
  }
  if (!platform::ReplaceFile(fileName, AutostartEntry(argument))) {
    const int error = errno;
    return {false, "cannot write " + fileName + ": " + ErrorText(error)};
  }
  return {true, "Morvane will start with the desktop: " + fileName + " starts " + executable};
}

TAutostartResult DisableAutostart() {
  const std::string fileName = AutostartFileName();
  if (::unlink(fileName.c_str()) == 0) {
    return {true, "Morvane will no longer start with the desktop: " + fileName + " removed"};
  }
  const int error = errno;
  // ENOTDIR: a file stands where a folder on the way would be, so there is no entry either.
  if (error == ENOENT || error == ENOTDIR) {
    return {true, "Morvane does not start with the desktop: there is no " + fileName};
  }
  return {false, "cannot remove " + fileName + ": " + ErrorText(error)};
}
