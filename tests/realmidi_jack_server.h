#pragma once
// A JACK server of a test's own: started, stopped and killed through scripts/jack-server.sh
// (JACK_SERVER_SCRIPT), and whether this process's libjack is PipeWire's, where no jackd that a
// test starts serves it.
#include <dlfcn.h>
#include <jack/jack.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace realmidi {

// True when this process's libjack is PipeWire's: a client then reaches the PipeWire that runs,
// whatever server name it asks for, and no jackd started here serves it.
inline bool LibjackIsPipeWires() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&jack_client_open), &info) == 0) return false;
  return info.dli_fname != nullptr && std::strstr(info.dli_fname, "pipewire") != nullptr;
}

// Runs scripts/jack-server.sh `command` for the server `name`; true when it succeeded.
inline bool JackServerScript(const std::string& name, const std::string& command) {
  const std::string line =
      "MORVANE_JACK_SERVER='" + name + "' '" JACK_SERVER_SCRIPT "' " + command + " >/dev/null";
  return std::system(line.c_str()) == 0;
}

}  // namespace realmidi
