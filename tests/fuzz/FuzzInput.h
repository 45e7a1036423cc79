#pragma once
// Takes typed values off the front of a fuzzer's input; an exhausted input gives zeros and
// empty strings, so every target runs to its end on any input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool Empty() const { return size_ == 0; }
  std::size_t Remaining() const { return size_; }

  std::uint8_t Byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }

  std::uint32_t Word() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | Byte();
    return value;
  }

  // Up to `limit` bytes, ending before the first `end` byte, which is consumed.
  std::string Until(char end, std::size_t limit = SIZE_MAX) {
    std::string text;
    while (size_ > 0 && text.size() < limit) {
      const char c = static_cast<char>(Byte());
      if (c == end) break;
      text += c;
    }
    return text;
  }

  // The next `count` bytes (fewer when the input runs out).
  std::string_view Bytes(std::size_t count) {
    if (count > size_) count = size_;
    const std::string_view bytes(reinterpret_cast<const char*>(data_), count);
    data_ += count;
    size_ -= count;
    return bytes;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};
