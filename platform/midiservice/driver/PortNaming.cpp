#include "platform/midiservice/driver/PortNaming.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>
#include <string_view>
#include <system_error>
#include <tuple>

#include "platform/midiservice/driver/Utf8Cut.h"

namespace platform {
namespace {

// What the order and the name of one port are made of.
struct Candidate {
  std::string group;       // the device (or JACK client) the port belongs to
  std::string name;        // the name before duplicates are told apart
  long long tiebreak = 0;  // tells equal groups apart (numbers handed out by the system)
  long long order = 0;     // order within the group: first port first
  std::size_t report = 0;
};

std::string Lowered(const std::string& text) {
  std::string lowered = text;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence.
std::string Truncated(const std::string& text, std::size_t limit) {
  return text.substr(0, Utf8CutLength(text, limit));
}

// Sorts the candidates and makes their names unique: the later of two equal names gets " #2"
// (then " #3" ...), so that the earlier keeps the name it would have alone.
std::vector<NamedPort> Finish(std::vector<Candidate> candidates) {
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return std::forward_as_tuple(Lowered(a.group), a.group, a.tiebreak, a.order, a.report) <
           std::forward_as_tuple(Lowered(b.group), b.group, b.tiebreak, b.order, b.report);
  });
  std::vector<NamedPort> named;
  std::set<std::string> used;
  for (const Candidate& candidate : candidates) {
    std::string name = Truncated(candidate.name, kMaxPortNameBytes);
    for (int copy = 2; used.count(name) != 0; ++copy) {
      const std::string suffix = " #" + std::to_string(copy);
      name = Truncated(candidate.name, kMaxPortNameBytes - suffix.size()) + suffix;
    }
    used.insert(name);
    named.push_back({name, candidate.report, candidate.group});
  }
  return named;
}

// An ALSA port seen through a JACK bridge: its ALSA client and port names and numbers.
struct BridgedPort {
  std::string clientName;
  std::string portName;
  long long client = 0;
  long long port = 0;
};

// The bridge forms are read by hand rather than by a regular expression: std::regex recurses
// once per character (a long name overflows the stack) and tries every split of a name
// (quadratic time). Reading is linear in the name's length and keeps to the stack it starts
// with. Each reader takes what it expects from the front of `rest` and moves past it; when it
// fails, `rest` may have moved.

bool Take(std::string_view& rest, std::string_view text) {
  if (!rest.starts_with(text)) return false;
  rest.remove_prefix(text.size());
  return true;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// One or more ASCII digits; `digits` are the ones read.
bool TakeDigits(std::string_view& rest, std::string_view& digits) {
  const auto count =
      static_cast<std::size_t>(std::find_if_not(rest.begin(), rest.end(), IsDigit) - rest.begin());
  digits = rest.substr(0, count);
  rest.remove_prefix(count);
  return count > 0;
}

bool TakeDirection(std::string_view& rest) {
  return Take(rest, "capture") || Take(rest, "playback");
}

// The value of ASCII digits. False when it does not fit: a number that big is no client or
// port number a system hands out, and the name that holds it is then no bridge port.
bool NumberOf(std::string_view digits, long long& value) {
  const char* const end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value);
  return error == std::errc() && stop == end;
}

// A bridge name is one line: the names the bridges put together never hold a line break.
bool OneLine(std::string_view name) {
  return name.find_first_of("\n\r") == std::string_view::npos;
}

// Where the client name in a bridge name ends: the last position from `from` on where `marker`
// reads, since the client name may itself hold something that looks like the marker. `after`
// is what follows that marker.
template <typename Marker>
bool FindLastMarker(std::string_view name, std::size_t from, const Marker& marker, std::size_t& at,
                    std::string_view& after) {
  for (std::size_t i = name.size(); i-- > from;) {
    std::string_view rest = name.substr(i);
    if (marker(rest)) {
      at = i;
      after = rest;
      return true;
    }
  }
  return false;
}

// PipeWire's bridge: "Midi-Bridge:KESTRA-1:(capture_0) KESTRA-1 MIDI 1". The number in
// brackets is the ALSA port number, which the device's driver fixes.
bool ParsePipeWireBridge(std::string_view name, BridgedPort& out) {
  constexpr std::string_view kPrefix = "Midi-Bridge:";
  if (!name.starts_with(kPrefix) || !OneLine(name)) return false;
  std::string_view portDigits;
  const auto marker = [&portDigits](std::string_view& rest) {  // ":(capture_0) "
    return Take(rest, ":(") && TakeDirection(rest) && Take(rest, "_") &&
           TakeDigits(rest, portDigits) && Take(rest, ") ");
  };
  std::size_t at = 0;
  std::string_view portName;
  long long port = 0;
  if (!FindLastMarker(name, kPrefix.size(), marker, at, portName)) return false;
  if (!NumberOf(portDigits, port)) return false;
  out = {std::string(name.substr(kPrefix.size(), at - kPrefix.size())), std::string(portName), 0,
         port};
  return true;
}

// Newer a2jmidid puts the port number before the port name, as "[0] " or "[24:0] ".
bool TakeA2jPortNumber(std::string_view& rest, std::string_view& portDigits) {
  std::string_view tried = rest;
  if (!Take(tried, "[") || !TakeDigits(tried, portDigits)) return false;
  if (Take(tried, ":") && !TakeDigits(tried, portDigits)) return false;
  if (!Take(tried, "] ")) return false;
  rest = tried;
  return true;
}

// a2jmidid: "a2j:KESTRA-1 [24] (capture): KESTRA-1 MIDI 1", newer versions with the port
// number before the port name ("... (capture): [0] KESTRA-1 MIDI 1"). The client number in
// brackets is handed out anew at each plug-in.
bool ParseA2jBridge(std::string_view name, BridgedPort& out) {
  constexpr std::string_view kPrefix = "a2j:";
  if (!name.starts_with(kPrefix) || !OneLine(name)) return false;
  std::string_view clientDigits;
  const auto marker = [&clientDigits](std::string_view& rest) {  // " [24] (capture): "
    return Take(rest, " [") && TakeDigits(rest, clientDigits) && Take(rest, "] (") &&
           TakeDirection(rest) && Take(rest, "): ");
  };
  std::size_t at = 0;
  std::string_view portName;
  long long client = 0;
  if (!FindLastMarker(name, kPrefix.size(), marker, at, portName)) return false;
  if (!NumberOf(clientDigits, client)) return false;
  std::string_view portDigits;
  long long port = 0;
  if (TakeA2jPortNumber(portName, portDigits) && !NumberOf(portDigits, port)) return false;
  out = {std::string(name.substr(kPrefix.size(), at - kPrefix.size())), std::string(portName),
         client, port};
  return true;
}

bool ParseBridge(std::string_view name, BridgedPort& out) {
  return ParsePipeWireBridge(name, out) || ParseA2jBridge(name, out);
}

}  // namespace

std::string AlsaDisplayName(const std::string& clientName, const std::string& portName) {
  if (!clientName.empty() && portName.rfind(clientName, 0) == 0) return portName;
  return clientName + ":" + portName;
}

std::string ClientPart(const std::string& name) {
  return name.substr(0, name.find(':'));
}

std::vector<NamedPort> NameAlsaPorts(const std::vector<AlsaPortReport>& reports) {
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const AlsaPortReport& report = reports[i];
    candidates.push_back({report.clientName, AlsaDisplayName(report.clientName, report.portName),
                          report.client, report.port, i});
  }
  return Finish(std::move(candidates));
}

std::vector<NamedPort> NameJackPorts(const std::vector<JackPortReport>& reports) {
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const JackPortReport& report = reports[i];
    // A bridged ALSA port is named as ALSA names it, whether the bridge shows it under its
    // full name or under an alias; anything else is a JACK client's own port, whose full name
    // is stable and what a patchbay shows.
    BridgedPort bridged;
    bool isBridged = ParseBridge(report.fullName, bridged);
    for (std::size_t a = 0; !isBridged && a < report.aliases.size(); ++a) {
      isBridged = ParseBridge(report.aliases[a], bridged);
    }
    if (isBridged) {
      candidates.push_back({bridged.clientName,
                            AlsaDisplayName(bridged.clientName, bridged.portName), bridged.client,
                            bridged.port, i});
    } else {
      const std::string client = ClientPart(report.fullName);
      // JACK reports a client's ports in the order it registered them.
      candidates.push_back({client, report.fullName, 0, static_cast<long long>(i), i});
    }
  }
  return Finish(std::move(candidates));
}

}  // namespace platform
