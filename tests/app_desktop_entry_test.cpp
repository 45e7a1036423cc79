// The autostart entry's text: a program path of any spelling becomes one Exec argument that a
// desktop reads back as that path, and the whole entry passes desktop-file-validate.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "app/cli/Autostart.h"
#include "app_temp_dir.h"

namespace {

// desktop-file-validate's exit code for `file` (127 when it cannot be run).
int Validate(const std::filesystem::path& file) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::execlp("desktop-file-validate", "desktop-file-validate", file.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);  // not installed: scripts/deps.sh installs it
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(DesktopEntryTest, AProgramPathBecomesOneExecArgument) {
  struct Case {
    const char* path;
    const char* argument;  // as written in the file
  };
  const Case cases[] = {
      {"/usr/bin/morvane", "/usr/bin/morvane"},
      {"/opt/my apps/morvane", "\"/opt/my apps/morvane\""},
      {"/opt/it's/morvane", "\"/opt/it's/morvane\""},
      {"/opt/a$b/morvane", "\"/opt/a\\\\$b/morvane\""},
      {"/opt/a`b`/morvane", "\"/opt/a\\\\`b\\\\`/morvane\""},
      {"/opt/say \"hi\"/morvane", "\"/opt/say \\\\\"hi\\\\\"/morvane\""},
      {"/opt/back\\slash/morvane", "\"/opt/back\\\\\\\\slash/morvane\""},
      {"/opt/100%/morvane", "/opt/100%%/morvane"},
      {"/opt/50% (x)/morvane", "\"/opt/50%% (x)/morvane\""},
      {"/home/zoë/morvane", "/home/zoë/morvane"},
      {"/opt/x=y;z/morvane", "\"/opt/x=y;z/morvane\""},
  };
  const TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string argument = DesktopExecArgument(c.path);
    EXPECT_EQ(argument, c.argument);
    const auto file = dir.path() / "entry.desktop";
    std::ofstream(file, std::ios::trunc) << AutostartEntry(argument);
    EXPECT_EQ(Validate(file), 0) << AutostartEntry(argument);
  }
}

TEST(DesktopEntryTest, APathThatNoEntryCanHoldGivesNothing) {
  for (const char* path : {"", "/opt/new\nline/morvane", "/opt/tab\there", "/opt/del\x7f"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(DesktopExecArgument(path), "");
  }
}

// The entry lives in the XDG configuration folder; a relative XDG_CONFIG_HOME is ignored.
TEST(DesktopEntryTest, TheEntryLivesInTheConfigurationFolder) {
  ::setenv("XDG_CONFIG_HOME", "/x/config", 1);
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(AutostartFileName(), "/x/config/autostart/morvane.desktop");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  EXPECT_EQ(AutostartFileName(), "/home/u/.config/autostart/morvane.desktop");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(AutostartFileName(), "/home/u/.config/autostart/morvane.desktop");
}

}  // namespace
