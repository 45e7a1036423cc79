#include "platform/midiservice/driver/DeviceSetSignal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace platform::device_set_signal {
namespace {

// The process's eventfd, made at first use and closed at exit. Non-blocking both ways: a Raise
// never waits, a Take with nothing raised returns at once.
class EventFd {
 public:
  EventFd() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~EventFd() {
    if (fd_ >= 0) close(fd_);
  }
  EventFd(const EventFd&) = delete;
  EventFd& operator=(const EventFd&) = delete;
  int Get() const { return fd_; }

 private:
  const int fd_;
};

const EventFd& Signal() {
  static const EventFd signal;
  return signal;
}

}  // namespace

void Raise() noexcept {
  const int fd = Signal().Get();
  if (fd < 0) return;
  const std::uint64_t one = 1;
  // Fails only when the counter is full, which still leaves it readable.
  [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

int Fd() {
  return Signal().Get();
}

void Take() noexcept {
  const int fd = Signal().Get();
  if (fd < 0) return;
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t read_ = read(fd, &count, sizeof count);
}

}  // namespace platform::device_set_signal
