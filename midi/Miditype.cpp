#include "midi/Miditype.h"

#include <array>

#include "midi/Circbuf.h"

TMyMidiHdr::TMyMidiHdr(std::uint16_t size) {
  if (size == 0) return;
  HGLOBAL headerHandle = 0;
  auto* header = static_cast<MIDIHDR*>(AllocSharedBlock(sizeof(MIDIHDR), headerHandle));
  HGLOBAL bufferHandle = 0;
  auto* buffer =
      header ? static_cast<std::uint8_t*>(AllocSharedBlock(size, bufferHandle)) : nullptr;
  if (buffer == nullptr) {
    // Half an object would hand the driver a header without data: keep neither block.
    FreeSharedBlock(headerHandle);
    return;
  }
  HeaderHandle = headerHandle;
  Header = header;
  BufferHandle = bufferHandle;
  Buffer = buffer;
  // Everything else in the header stays zero: shared blocks start zero-filled.
  Header->lpData = reinterpret_cast<char*>(Buffer);
  Header->dwBufferLength = size;
}

TMyMidiHdr::~TMyMidiHdr() {
  FreeSharedBlock(HeaderHandle);
  FreeSharedBlock(BufferHandle);
}

std::string PlatformErrorText(MMRESULT (*getErrorText)(MMRESULT, char*, UINT), std::uint16_t code) {
  std::array<char, 128> text{};
  if (getErrorText(code, text.data(), text.size()) != MMSYSERR_NOERROR) {
    return "Specified error number is out of range";
  }
  return std::string(text.data(), strnlen(text.data(), text.size()));
}
