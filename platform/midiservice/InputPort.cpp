#include "platform/midiservice/InputPort.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "platform/midiservice/HeaderFlags.h"
#include "platform/midiservice/driver/MidiMessage.h"

namespace platform {

namespace {
std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Driver thread. Marks the thread as inside the sink for its lifetime; converts to false when
// input is not accepted, and then the caller must leave at once.
class InputPort::Delivery : public GatePass {
 public:
  explicit Delivery(InputPort& port) : GatePass(port.deliveries_) {}
};

InputPort::InputPort(std::shared_ptr<MidiDriver> driver, unsigned deviceIndex, HMIDIIN handle,
                     MidiCallbackFn callback, DWORD_PTR instance)
    : PortBinding(std::move(driver), deviceIndex, reinterpret_cast<HDRVR>(handle), callback,
                  instance) {}

InputPort::~InputPort() {
  CloseDriverInput();
}

MMRESULT InputPort::Open() {
  return Driver().OpenInput(DeviceIndex(), *this, input_);
}

MMRESULT InputPort::Start() {
  startNs_.store(NowNs(), std::memory_order_relaxed);
  deliveries_.Open();
  if (driverStarted_) return MMSYSERR_NOERROR;
  const MMRESULT result = input_->Start();
  if (result != MMSYSERR_NOERROR) {
    deliveries_.Close();
    return result;
  }
  driverStarted_ = true;
  return MMSYSERR_NOERROR;
}

MMRESULT InputPort::AddBuffer(MIDIHDR& header) {
  header.dwBytesRecorded = 0;
  ChangeHeaderFlags(header, MHDR_INQUEUE, MHDR_DONE);
  queued_.fetch_add(1, std::memory_order_acq_rel);
  if (!buffers_.TryPush(&header)) {
    queued_.fetch_sub(1, std::memory_order_acq_rel);
    ChangeHeaderFlags(header, 0, MHDR_INQUEUE);
    return MMSYSERR_NOMEM;
  }
  buffersGiven_.store(true, std::memory_order_release);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (waitingForBuffer_.load(std::memory_order_relaxed) && input_) input_->Wake();
  return MMSYSERR_NOERROR;
}

void InputPort::Reset() {
  deliveries_.Close();
  deliveries_.WaitOutside();
  // The driver thread is out and stays out until the next Start: this thread now owns the
  // consumer's side of the buffer queue, the backlog and the message in progress.
  const DWORD now = Elapsed();
  if (filling_ != nullptr) {
    MIDIHDR* partly = filling_;
    filling_ = nullptr;
    GiveBack(partly, MIM_LONGDATA, now);
  }
  inSysex_ = false;
  backlog_.Clear();
  heldInSysex_ = false;
  discarding_ = false;
  waitingForBuffer_.store(false, std::memory_order_relaxed);
  buffersGiven_.store(false, std::memory_order_relaxed);
  unreportedLoss_ = 0;  // reported at the end of the delivery call that lost it
  MIDIHDR* header = nullptr;
  while (buffers_.TryPop(header)) GiveBack(header, MIM_LONGDATA, now);
}

void InputPort::CloseDriverInput() {
  input_.reset();
  deliveries_.Close();
}

DWORD InputPort::Elapsed() const noexcept {
  const std::int64_t start = startNs_.load(std::memory_order_relaxed);
  if (start == 0) return 0;  // buffers handed back before input was ever started
  return static_cast<DWORD>((NowNs() - start) / 1000000);
}

void InputPort::ShortMessage(DWORD packed) noexcept {
  Delivery delivery(*this);
  if (!delivery) return;
  const DWORD now = Elapsed();
  const BYTE status = packed & 0xFF;
  if (status < 0x80) {
    Notify(MIM_ERROR, packed, now);
    return;
  }
  DeliverHeld();
  if (backlog_.Empty()) {
    if (EndsSysex(status)) heldInSysex_ = discarding_ = false;
    DeliverShort(packed, now);
  } else {
    HoldShort(packed, now);
  }
  ReportLoss(now);
}

void InputPort::SysexBytes(const BYTE* data, std::size_t count) noexcept {
  Delivery delivery(*this);
  if (!delivery) return;
  const DWORD now = Elapsed();
  if (!buffersGiven_.load(std::memory_order_acquire)) {
    LoseSysexWithoutBuffers(data, count, now);
  } else {
    DeliverHeld();
    HoldSysex(data, count, now);
    DeliverHeld();
  }
  ReportLoss(now);
}

// Reported like the messages this port drops itself: one notice, through the callback.
void InputPort::Lost(std::size_t count) noexcept {
  Delivery delivery(*this);
  if (!delivery || count == 0) return;
  constexpr std::size_t kMostInOneNotice = std::numeric_limits<DWORD>::max();
  unreportedLoss_ += static_cast<DWORD>(std::min(count, kMostInOneNotice - unreportedLoss_));
  ReportLoss(Elapsed());
}

void InputPort::DeliverPending() noexcept {
  Delivery delivery(*this);
  if (delivery) DeliverHeld();
}

// A short message behind held bytes waits its turn; with no room left it is lost.
void InputPort::HoldShort(DWORD packed, DWORD time) noexcept {
  const BYTE status = packed & 0xFF;
  if (!backlog_.PushShort(packed, time)) {
    ++unreportedLoss_;
    // The message it would have ended must not run on into what comes next.
    if (EndsSysex(status) && heldInSysex_) backlog_.PushCut(time);
  }
  if (EndsSysex(status)) heldInSysex_ = discarding_ = false;
}

// Holds the bytes behind what is held already. Where room runs out, the message in progress
// loses its rest: what was held of it comes out ending in MIM_LONGERROR, so no message ever
// comes out with a gap, and a message of which nothing was held is lost whole.
void InputPort::HoldSysex(const BYTE* data, std::size_t count, DWORD time) noexcept {
  std::size_t at = 0;
  while (at < count) {
    if (discarding_) {
      at = SkipDiscarded(data, count, at);
      continue;
    }
    const std::size_t held = backlog_.PushSysex(data + at, count - at, time);
    NoteHeldSysex(data + at, held);
    at += held;
    if (at < count) at = LoseFrom(data, at, time);
  }
}

void InputPort::NoteHeldSysex(const BYTE* data, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    if (data[i] == kSysexStart) {
      heldInSysex_ = true;
    } else if (EndsSysex(data[i])) {
      heldInSysex_ = false;
    }
  }
}

// Throws away the rest of a lost message, up to the status byte that ends it; returns where
// the next message (or the end) begins.
std::size_t InputPort::SkipDiscarded(const BYTE* data, std::size_t count, std::size_t at) noexcept {
  for (; at < count; ++at) {
    if (data[at] == kSysexStart) break;
    if (EndsSysex(data[at])) {
      ++at;
      break;
    }
  }
  if (at < count) discarding_ = false;
  return at;
}

// No room for data[at]: returns where to go on.
std::size_t InputPort::LoseFrom(const BYTE* data, std::size_t at, DWORD time) noexcept {
  const bool cutsHeldMessage = heldInSysex_;
  if (heldInSysex_) {
    backlog_.PushCut(time);
    heldInSysex_ = false;
  }
  if (data[at] == kSysexStart) {  // a new message, lost whole
    CountLostSysex();
    discarding_ = true;
    return at + 1;
  }
  if (cutsHeldMessage) {
    CountLostSysex();
    discarding_ = true;
    return at;
  }
  ++unreportedLoss_;  // a real-time byte or a stray data byte between messages
  return at + 1;
}

// Without any buffer no system exclusive data can be received: each message is lost, while
// real-time bytes inside it still pass.
void InputPort::LoseSysexWithoutBuffers(const BYTE* data, std::size_t count, DWORD time) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    if (data[i] == kSysexStart) CountLostSysex();
    if (IsRealTime(data[i])) Notify(MIM_DATA, data[i], time);
  }
}

void InputPort::CountLostSysex() noexcept {
  droppedSysex_.fetch_add(1, std::memory_order_relaxed);
  ++unreportedLoss_;
}

// One notice per delivery call at most, however much was lost in it.
void InputPort::ReportLoss(DWORD time) noexcept {
  if (unreportedLoss_ == 0) return;
  Notify(MIM_DROPPED, unreportedLoss_, time);
  unreportedLoss_ = 0;
}

void InputPort::DeliverHeld() noexcept {
  if (backlog_.Empty()) return;
  while (!DeliverHeldOnce()) {
    waitingForBuffer_.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // A buffer queued just before the flag was set would bring no wake-up: look once more.
    if (buffers_.Size() == 0) return;
  }
  waitingForBuffer_.store(false, std::memory_order_relaxed);
}

// True when everything held went out; false when it stopped for want of a buffer.
bool InputPort::DeliverHeldOnce() noexcept {
  while (!backlog_.Empty()) {
    const InputBacklog::Record& record = backlog_.Front();
    switch (record.kind) {
      case InputBacklog::Kind::Short:
        DeliverShort(record.value, record.time);
        backlog_.Pop();
        break;
      case InputBacklog::Kind::Cut:
        if (inSysex_) EndSysex(MIM_LONGERROR, record.time);
        backlog_.Pop();
        break;
      case InputBacklog::Kind::Sysex: {
        // The record goes with its last byte: copy what is needed of it first.
        const DWORD time = record.time;
        for (DWORD left = record.value; left > 0; --left) {
          if (!SysexByte(backlog_.FrontByte(), time)) return false;
          backlog_.ConsumeByte();
        }
        break;
      }
    }
  }
  return true;
}

void InputPort::DeliverShort(DWORD packed, DWORD time) noexcept {
  // Any status but real-time ends a system exclusive message early.
  if (EndsSysex(packed & 0xFF) && inSysex_) EndSysex(MIM_LONGERROR, time);
  Notify(MIM_DATA, packed, time);
}

// False, leaving the byte for another try, when it needs a buffer and none is queued. Each
// step taken before that is one a second try skips or repeats harmlessly.
bool InputPort::SysexByte(BYTE byte, DWORD time) noexcept {
  if (IsRealTime(byte)) {
    Notify(MIM_DATA, byte, time);  // real-time bytes may sit inside a message
    return true;
  }
  if (byte == kSysexStart) {
    if (inSysex_) EndSysex(MIM_LONGERROR, time);
    inSysex_ = true;
    return AppendSysex(byte, time);
  }
  if (!inSysex_) return true;                  // stray data with no message begun
  if (EndsSysex(byte) && byte != kSysexEnd) {  // another status cuts the message off
    EndSysex(MIM_LONGERROR, time);
    return true;
  }
  if (!AppendSysex(byte, time)) return false;
  if (byte == kSysexEnd) EndSysex(MIM_LONGDATA, time);
  return true;
}

// A message starts in a fresh buffer; a full buffer goes back only when one more byte comes,
// so a message that fills its buffer exactly takes just that one.
bool InputPort::AppendSysex(BYTE byte, DWORD time) noexcept {
  if (filling_ != nullptr && filling_->dwBytesRecorded == filling_->dwBufferLength) {
    MIDIHDR* full = filling_;
    filling_ = nullptr;
    GiveBack(full, MIM_LONGDATA, time);
  }
  if (filling_ == nullptr) filling_ = NextBuffer();
  if (filling_ == nullptr) return false;
  filling_->lpData[filling_->dwBytesRecorded++] = static_cast<char>(byte);
  return true;
}

void InputPort::EndSysex(UINT message, DWORD time) noexcept {
  inSysex_ = false;
  if (filling_ == nullptr) return;
  MIDIHDR* header = filling_;
  filling_ = nullptr;
  GiveBack(header, message, time);
}

MIDIHDR* InputPort::NextBuffer() noexcept {
  MIDIHDR* header = nullptr;
  return buffers_.TryPop(header) ? header : nullptr;
}

void InputPort::GiveBack(MIDIHDR* header, UINT message, DWORD time) noexcept {
  ChangeHeaderFlags(*header, MHDR_DONE, MHDR_INQUEUE);
  queued_.fetch_sub(1, std::memory_order_acq_rel);
  Notify(message, reinterpret_cast<DWORD_PTR>(header), time);
}

}  // namespace platform
