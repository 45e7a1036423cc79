#include "platform/InputPort.h"

#include <thread>

#include "platform/HeaderFlags.h"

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
class InputPort::Delivery {
 public:
  explicit Delivery(InputPort& port) : port_(port) {
    port_.inDelivery_.store(true, std::memory_order_seq_cst);
    accepted_ = port_.accepting_.load(std::memory_order_seq_cst);
  }
  ~Delivery() { port_.inDelivery_.store(false, std::memory_order_release); }
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;
  explicit operator bool() const { return accepted_; }

 private:
  InputPort& port_;
  bool accepted_;
};

InputPort::InputPort(std::shared_ptr<MidiDriver> driver, unsigned deviceIndex, HMIDIIN handle,
                     MidiCallbackFn callback, DWORD_PTR instance)
    : PortBinding(std::move(driver), deviceIndex, true, reinterpret_cast<HDRVR>(handle), callback,
                  instance) {}

InputPort::~InputPort() {
  CloseDriverInput();
}

MMRESULT InputPort::Open() {
  return Driver().OpenInput(DeviceIndex(), *this, input_);
}

MMRESULT InputPort::Start() {
  startNs_.store(NowNs(), std::memory_order_relaxed);
  accepting_.store(true, std::memory_order_seq_cst);
  if (driverStarted_) return MMSYSERR_NOERROR;
  const MMRESULT result = input_->Start();
  if (result != MMSYSERR_NOERROR) {
    accepting_.store(false, std::memory_order_seq_cst);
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
  return MMSYSERR_NOERROR;
}

void InputPort::Reset() {
  accepting_.store(false, std::memory_order_seq_cst);
  while (inDelivery_.load(std::memory_order_seq_cst)) std::this_thread::yield();
  // The driver thread is out and stays out until the next Start: this thread now owns the
  // consumer's side of the buffer queue and the message in progress.
  if (filling_ != nullptr) {
    MIDIHDR* partly = filling_;
    filling_ = nullptr;
    GiveBack(partly, MIM_LONGDATA);
  }
  inSysex_ = false;
  droppingSysex_ = false;
  MIDIHDR* header = nullptr;
  while (buffers_.TryPop(header)) GiveBack(header, MIM_LONGDATA);
}

void InputPort::CloseDriverInput() {
  input_.reset();
  accepting_.store(false, std::memory_order_seq_cst);
}

DWORD InputPort::Elapsed() const noexcept {
  const std::int64_t start = startNs_.load(std::memory_order_relaxed);
  if (start == 0) return 0;  // buffers handed back before input was ever started
  return static_cast<DWORD>((NowNs() - start) / 1000000);
}

void InputPort::ShortMessage(DWORD packed) noexcept {
  Delivery delivery(*this);
  if (!delivery) return;
  const BYTE status = packed & 0xFF;
  if (status < 0x80) {
    Notify(MIM_ERROR, packed, Elapsed());
    return;
  }
  // Any status but real-time ends a system exclusive message early.
  if (status < 0xF8 && inSysex_) EndSysex(MIM_LONGERROR);
  Notify(MIM_DATA, packed, Elapsed());
}

void InputPort::SysexBytes(const BYTE* data, std::size_t count) noexcept {
  Delivery delivery(*this);
  if (!delivery) return;
  for (std::size_t i = 0; i < count; ++i) SysexByte(data[i]);
}

void InputPort::SysexByte(BYTE byte) noexcept {
  if (byte >= 0xF8) {
    Notify(MIM_DATA, byte, Elapsed());  // real-time bytes may sit inside a message
    return;
  }
  if (byte == 0xF0) {
    if (inSysex_) EndSysex(MIM_LONGERROR);
    BeginSysex();
    AppendSysex(byte);
    return;
  }
  if (!inSysex_) return;  // stray data with no message begun
  if (byte >= 0x80 && byte != 0xF7) {
    EndSysex(MIM_LONGERROR);
    return;
  }
  AppendSysex(byte);
  if (byte == 0xF7) EndSysex(MIM_LONGDATA);
}

void InputPort::BeginSysex() noexcept {
  inSysex_ = true;
  droppingSysex_ = false;
}

// A message starts in a fresh buffer; a full buffer goes back only when one more byte comes,
// so a message that fills its buffer exactly takes just that one.
void InputPort::AppendSysex(BYTE byte) noexcept {
  if (droppingSysex_) return;
  if (filling_ != nullptr && filling_->dwBytesRecorded == filling_->dwBufferLength) {
    MIDIHDR* full = filling_;
    filling_ = nullptr;
    GiveBack(full, MIM_LONGDATA);
  }
  if (filling_ == nullptr) filling_ = NextBuffer();
  if (filling_ == nullptr) {
    // The rest of the message is lost, so that no message comes out with a gap.
    droppingSysex_ = true;
    droppedSysex_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  filling_->lpData[filling_->dwBytesRecorded++] = static_cast<char>(byte);
}

void InputPort::EndSysex(UINT message) noexcept {
  inSysex_ = false;
  droppingSysex_ = false;
  if (filling_ == nullptr) return;
  MIDIHDR* header = filling_;
  filling_ = nullptr;
  GiveBack(header, message);
}

MIDIHDR* InputPort::NextBuffer() noexcept {
  MIDIHDR* header = nullptr;
  return buffers_.TryPop(header) ? header : nullptr;
}

void InputPort::GiveBack(MIDIHDR* header, UINT message) noexcept {
  ChangeHeaderFlags(*header, MHDR_DONE, MHDR_INQUEUE);
  queued_.fetch_sub(1, std::memory_order_acq_rel);
  Notify(message, reinterpret_cast<DWORD_PTR>(header), Elapsed());
}

}  // namespace platform
