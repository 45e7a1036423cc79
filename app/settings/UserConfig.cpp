#include "app/settings/UserConfig.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

std::string UserConfigFileName(std::string_view name) {
  const std::string relative(name);
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules require.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    return std::string(config) + "/" + relative;
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::string(home) + "/.config/" + relative;
  }
  if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir) {
    return std::string(user->pw_dir) + "/.config/" + relative;
  }
  return relative;
}
