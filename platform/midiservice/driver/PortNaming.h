#pragma once
// Device names for the ports a MIDI system reports: names a user recognises, that stay the same
// across runs and re-plugging (no client or port numbers that the system hands out anew), in an
// order that does not depend on which device was plugged in first, with a device's ports next
// to each other, first port first. The settings file finds a device again by this name.
// Pure functions: every MIDI system's enumeration calls them on the main thread.
// The names come from other programs, so the functions take any bytes: names of any length,
// with zeros, line breaks or invalid UTF-8 in them. For any input they return a name for each
// port and throw nothing (short of std::bad_alloc when memory runs out); a name's reading
// takes time linear in its length and a fixed amount of stack.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/midiservice/driver/MidiTypes.h"

namespace platform {

// One port as the ALSA sequencer reports it.
struct AlsaPortReport {
  std::string clientName;
  std::string portName;
  int client = 0;  // handed out anew at each plug-in: only tells otherwise equal ports apart
  int port = 0;    // fixed by the device's driver, so it gives the order within a device
};

// One port as JACK reports it: the full "client:port" name and the port's aliases.
struct JackPortReport {
  std::string fullName;
  std::vector<std::string> aliases;
};

// A named port: `report` is the index of the report it stands for. `client` is the program or
// device that the port belongs to, as the MIDI system knows it: the ports of one client sort
// next to each other, first port first.
struct NamedPort {
  std::string name;
  std::size_t report = 0;
  std::string client;
};

// The longest name: a capability record holds it with its terminating zero.
constexpr std::size_t kMaxPortNameBytes = MAXPNAMELEN - 1;

// The ports in their stable order, each with a unique name of at most kMaxPortNameBytes bytes.
std::vector<NamedPort> NameAlsaPorts(const std::vector<AlsaPortReport>& reports);
std::vector<NamedPort> NameJackPorts(const std::vector<JackPortReport>& reports);

// How the ALSA sequencer's client and port names become one name: the port name alone when it
// already begins with the client name ("KESTRA-1" + "KESTRA-1 MIDI 1"), else "client:port".
std::string AlsaDisplayName(const std::string& clientName, const std::string& portName);

// The client of a "client:port" name: the part before the first ':'; a name without one is its
// own client.
std::string ClientPart(const std::string& name);

}  // namespace platform
