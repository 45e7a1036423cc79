#pragma once
// Where the user's own files for the program live: the XDG configuration folder.
#include <string>
#include <string_view>

// `name` (which may have folders) in $XDG_CONFIG_HOME when it is an absolute path, otherwise in
// ~/.config (the home folder from $HOME, or from the user database when HOME is unset); `name`
// alone, relative to the working folder, when there is no home folder at all. Any thread.
std::string UserConfigFileName(std::string_view name);
