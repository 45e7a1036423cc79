#include "platform/PortNaming.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <tuple>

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
  if (text.size() <= limit) return text;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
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
    named.push_back({name, candidate.report});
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

// PipeWire's bridge: "Midi-Bridge:KESTRA-1:(capture_0) KESTRA-1 MIDI 1". The number in
// brackets is the ALSA port number, which the device's driver fixes.
bool ParsePipeWireBridge(const std::string& name, BridgedPort& out) {
  static const std::regex form(R"(^Midi-Bridge:(.*):\((?:capture|playback)_(\d+)\) (.*)$)");
  std::smatch match;
  if (!std::regex_match(name, match, form)) return false;
  out = {match[1].str(), match[3].str(), 0, std::stoll(match[2].str())};
  return true;
}

// a2jmidid: "a2j:KESTRA-1 [24] (capture): KESTRA-1 MIDI 1", newer versions with the port
// number before the port name ("... (capture): [0] KESTRA-1 MIDI 1"). The client number in
// brackets is handed out anew at each plug-in.
bool ParseA2jBridge(const std::string& name, BridgedPort& out) {
  static const std::regex form(
      R"(^a2j:(.*) \[(\d+)\] \((?:capture|playback)\): (?:\[(?:\d+:)?(\d+)\] )?(.*)$)");
  std::smatch match;
  if (!std::regex_match(name, match, form)) return false;
  const long long port = match[3].matched ? std::stoll(match[3].str()) : 0;
  out = {match[1].str(), match[4].str(), std::stoll(match[2].str()), port};
  return true;
}

bool ParseBridge(const std::string& name, BridgedPort& out) {
  return ParsePipeWireBridge(name, out) || ParseA2jBridge(name, out);
}

}  // namespace

std::string AlsaDisplayName(const std::string& clientName, const std::string& portName) {
  if (!clientName.empty() && portName.rfind(clientName, 0) == 0) return portName;
  return clientName + ":" + portName;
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
      const std::string client = report.fullName.substr(0, report.fullName.find(':'));
      // JACK reports a client's ports in the order it registered them.
      candidates.push_back({client, report.fullName, 0, static_cast<long long>(i), i});
    }
  }
  return Finish(std::move(candidates));
}

}  // namespace platform
