// The monitor line and the sysex dump on any event: no crash, no read past the bytes, and the
// layout the log's columns rely on.
#include <cstdlib>
#include <cstring>

#include "FuzzInput.h"
#include "monitor/Monprocs.h"

namespace {

void CheckDump(const std::uint8_t* bytes, std::uint16_t count) {
  const std::string dump = SysexHexDump(bytes, count);
  const std::size_t shown = count < 200 ? count : 200;
  if (dump.size() != 3 * shown) std::abort();
  for (std::size_t i = 0; i < dump.size(); ++i) {
    const char c = dump[i];
    const bool hexDigit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (i % 3 == 2 ? c != ' ' : !hexDigit) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  TMyMidiEvent event;
  event.Status = input.Byte();
  event.DataByte1 = input.Byte();
  event.DataByte2 = input.Byte();
  event.Timestamp = input.Word();
  // The rest is the event's sysex bytes, held in a buffer of exactly that size so that the
  // address sanitizer sees any read beyond them.
  const std::string_view rest = input.Bytes(input.Remaining());
  const auto count = static_cast<std::uint16_t>(rest.size() > 0xFFFF ? 0xFFFF : rest.size());
  if (count > 0) {
    event.SysexData = std::make_unique<std::uint8_t[]>(count);
    std::memcpy(event.SysexData.get(), rest.data(), count);
    event.SysexSize = count;
  }

  const std::string line = MonitorLine(event);
  if (line.empty()) std::abort();
  if (event.Status >= 0x80 && event.Status != 0xF0) {
    // Timestamp, status and the name column start where the heading says.
    if (line.size() < 34 || line[8] != ' ' || line[32] != ' ' || line[33] == ' ') std::abort();
  }
  CheckDump(event.SysexData.get(), event.SysexSize);
  return 0;
}
