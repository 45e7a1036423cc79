// The byte parser on any stream, cut into events at any points: what reaches the sink is
// well formed, and is the same whether the stream comes in one event or in many.
#include <cstdlib>
#include <vector>

#include "FuzzInput.h"
#include "platform/midiservice/jack/MidiByteParser.h"

namespace {

// Written out here on purpose rather than shared: the oracle must not inherit the parser's
// own table.
unsigned DataBytesOf(BYTE status) {
  if (status == 0xF1 || status == 0xF3) return 1;
  if (status == 0xF2) return 2;
  if (status >= 0xF0) return 0;
  const unsigned kind = status & 0xF0u;
  return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// Records what arrives as one flat list: a short message as itself, each sysex byte alone,
// so that two deliveries compare equal when they carry the same messages.
class RecordingSink final : public platform::InputSink {
 public:
  struct Item {
    bool sysex;
    DWORD value;
    bool operator==(const Item&) const = default;
  };

  void ShortMessage(DWORD packed) noexcept override {
    const BYTE status = packed & 0xFF;
    if (status < 0x80 || status == 0xF0 || status == 0xF7) std::abort();
    const unsigned length = DataBytesOf(status);
    for (unsigned i = 1; i <= 2; ++i) {
      const BYTE data = (packed >> (8 * i)) & 0xFF;
      if (i <= length ? data >= 0x80 : data != 0) std::abort();
    }
    if (packed >> 24 != 0) std::abort();
    items.push_back({false, packed});
  }

  void SysexBytes(const BYTE* data, std::size_t count) noexcept override {
    if (count == 0) std::abort();
    for (std::size_t i = 0; i < count; ++i) {
      const BYTE byte = data[i];
      // F0 only opens a piece, F7 only closes one, and nothing else with the top bit set.
      if (byte == 0xF0 ? i != 0 : byte == 0xF7 ? i != count - 1 : byte >= 0x80) std::abort();
      items.push_back({true, byte});
    }
  }

  // The parser never calls these.
  void DeliverPending() noexcept override {}
  void Lost(std::size_t) noexcept override {}

  std::vector<Item> items;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  // The first byte says where the stream is cut: after every (cut + 1)-th byte.
  const std::size_t step = input.Byte() % 16 + 1;
  const std::string_view stream = input.Bytes(input.Remaining());
  const auto* bytes = reinterpret_cast<const BYTE*>(stream.data());

  RecordingSink whole;
  platform::MidiByteParser(whole).Feed(bytes, stream.size());

  RecordingSink pieces;
  platform::MidiByteParser parser(pieces);
  for (std::size_t at = 0; at < stream.size(); at += step) {
    parser.Feed(bytes + at, std::min(step, stream.size() - at));
  }
  if (whole.items != pieces.items) std::abort();
  return 0;
}
