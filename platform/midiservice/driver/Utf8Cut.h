#pragma once
// Where a name longer than a capability record holds is cut: never inside a UTF-8 sequence.
#include <cstddef>
#include <string_view>

namespace platform {

// Any thread. The length of the longest prefix of `text` of at most `limit` bytes that does
// not split a UTF-8 sequence. A sequence has at most three continuation bytes; a longer run is
// no UTF-8, and is cut where the limit falls rather than emptied.
inline std::size_t Utf8CutLength(std::string_view text, std::size_t limit) noexcept {
  if (text.size() <= limit) return text.size();
  const auto continues = [&](std::size_t at) {
    return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
  };
  constexpr std::size_t kMaxContinuationBytes = 3;
  std::size_t cut = limit;
  while (cut > 0 && limit - cut < kMaxContinuationBytes && continues(cut)) --cut;
  return continues(cut) ? limit : cut;
}

}  // namespace platform
