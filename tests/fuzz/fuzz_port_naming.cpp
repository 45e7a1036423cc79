// The port naming on any names another program could give its ports: it never throws, and
// every port gets one unique name that fits a capability record.
#include <cstdlib>
#include <set>

#include "FuzzInput.h"
#include "platform/midiservice/driver/PortNaming.h"

namespace {

void CheckNames(const std::vector<platform::NamedPort>& named, std::size_t reports) {
  if (named.size() != reports) std::abort();
  std::set<std::string> names;
  std::set<std::size_t> indices;
  for (const platform::NamedPort& port : named) {
    if (port.name.size() > platform::kMaxPortNameBytes) std::abort();
    if (port.report >= reports) std::abort();
    names.insert(port.name);
    indices.insert(port.report);
  }
  if (names.size() != reports || indices.size() != reports) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  // Lines are ports: "full name", then its aliases, separated by tabs. The same text serves
  // the ALSA naming as "client name", "port name", client and port numbers from two bytes.
  std::vector<platform::JackPortReport> jack;
  std::vector<platform::AlsaPortReport> alsa;
  while (!input.Empty() && jack.size() < 64) {
    const std::string text = input.Until('\n');
    platform::JackPortReport report;
    std::size_t start = 0;
    for (;;) {
      const std::size_t tab = text.find('\t', start);
      const std::string field = text.substr(start, tab - start);
      if (start == 0) {
        report.fullName = field;
      } else {
        report.aliases.push_back(field);
      }
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    const int client = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
    const int port = text.size() < 2 ? 0 : static_cast<unsigned char>(text[1]);
    alsa.push_back(
        {report.fullName, report.aliases.empty() ? "" : report.aliases[0], client, port});
    jack.push_back(std::move(report));
  }
  // An exception escaping here is reported by the fuzzer as a crash.
  CheckNames(platform::NameJackPorts(jack), jack.size());
  CheckNames(platform::NameAlsaPorts(alsa), alsa.size());
  return 0;
}
