#include "platform/midiservice/jack/MidiByteParser.h"

#include "platform/midiservice/driver/MidiMessage.h"

namespace platform {
void MidiByteParser::Feed(const BYTE* data, std::size_t count) noexcept {
  std::size_t sysexStart = 0;  // first byte of the system exclusive run in this event
  for (std::size_t i = 0; i < count; ++i) {
    const BYTE byte = data[i];
    if (IsRealTime(byte)) {  // passes at once and interrupts nothing
      if (inSysex_ && i > sysexStart) sink_.SysexBytes(data + sysexStart, i - sysexStart);
      sink_.ShortMessage(byte);
      sysexStart = i + 1;
      continue;
    }
    if (inSysex_) {
      if (!EndsSysex(byte)) continue;  // a data byte of the message
      if (byte == kSysexEnd) {
        sink_.SysexBytes(data + sysexStart, i + 1 - sysexStart);
        inSysex_ = false;
        continue;
      }
      // Any other status cuts the message off: hand on what came, then the status.
      if (i > sysexStart) sink_.SysexBytes(data + sysexStart, i - sysexStart);
      inSysex_ = false;
    }
    if (byte == kSysexStart) {
      inSysex_ = true;
      sysexStart = i;
      status_ = 0;
      continue;
    }
    if (byte >= 0x80) {
      Status(byte);
    } else {
      Data(byte);
    }
  }
  if (inSysex_ && count > sysexStart) sink_.SysexBytes(data + sysexStart, count - sysexStart);
}

void MidiByteParser::Status(BYTE status) noexcept {
  have_ = 0;
  if (status == kSysexEnd) {  // an end of system exclusive without a start
    status_ = 0;
    return;
  }
  needed_ = static_cast<BYTE>(ShortMessageDataBytes(status));
  if (needed_ == 0) {  // F6 and the undefined F4, F5: whole at once, no running status
    status_ = 0;
    sink_.ShortMessage(status);
    return;
  }
  status_ = status;
}

void MidiByteParser::Data(BYTE data) noexcept {
  if (status_ == 0) return;  // no status to belong to
  data_[have_++] = data;
  if (have_ < needed_) return;
  DWORD packed = status_ | static_cast<DWORD>(data_[0]) << 8;
  if (needed_ == 2) packed |= static_cast<DWORD>(data_[1]) << 16;
  sink_.ShortMessage(packed);
  have_ = 0;
  // System common messages end running status; channel messages keep it.
  if (status_ >= 0xF0) status_ = 0;
}

}  // namespace platform
