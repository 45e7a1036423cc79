#include "platform/qt/Application.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QMetaObject>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <functional>
#include <stdexcept>
#include <system_error>

#include "platform/NotifyWindow.h"

namespace platform {
namespace {

constexpr std::array<int, 3> kCloseSignals = {SIGTERM, SIGINT, SIGHUP};

// The pipe from the signal handler to the event loop. Made once and kept open for the whole
// process, so that a handler running late on another thread never writes into a descriptor that
// has been closed and reused.
struct SignalPipe {
  int readEnd;
  int writeEnd;
};

const SignalPipe& ClosePipe() {
  static const SignalPipe pipe = [] {
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
      throw std::system_error(errno, std::generic_category(), "signal pipe");
    }
    return SignalPipe{ends[0], ends[1]};
  }();
  return pipe;
}

// Read by the handler, which may not call anything that could lock (not even the first use of a
// function-local static).
std::atomic<int> g_closePipeWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// Any thread, as a signal handler: writes one byte and nothing else (write is async-signal-safe).
// A full pipe already holds a request, so a byte that does not fit loses nothing.
extern "C" void OnCloseSignal(int) {
  const int savedErrno = errno;
  const char byte = 0;
  [[maybe_unused]] const ssize_t written =
      ::write(g_closePipeWriteEnd.load(std::memory_order_relaxed), &byte, 1);
  errno = savedErrno;
}

// Main thread. Empties the pipe; returns whether it held anything.
bool DrainClosePipe() {
  bool any = false;
  char bytes[64];
  for (;;) {
    const ssize_t n = ::read(ClosePipe().readEnd, bytes, sizeof bytes);
    if (n > 0) {
      any = true;
    } else if (n == 0 || errno != EINTR) {
      return any;
    }
  }
}

}  // namespace

// SIGTERM, SIGINT and SIGHUP as calls of a function on the main thread: the handler writes a
// byte into the pipe and the event loop, watching it, makes the call. Main thread.
class TCloseSignals {
 public:
  explicit TCloseSignals(std::function<void()> onSignal)
      : onSignal_(std::move(onSignal)), notifier_(ClosePipe().readEnd, QSocketNotifier::Read) {
    // Left over from an application object before this one: not meant for this one.
    DrainClosePipe();
    g_closePipeWriteEnd.store(ClosePipe().writeEnd, std::memory_order_relaxed);
    QObject::connect(&notifier_, &QSocketNotifier::activated, [this] {
      if (DrainClosePipe()) onSignal_();
    });
    struct sigaction action {};
    action.sa_handler = OnCloseSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kCloseSignals.size(); ++i) {
      ::sigaction(kCloseSignals[i], nullptr, &previous_[i]);
      // A signal ignored from the start (nohup, a background job) stays ignored.
      installed_[i] = previous_[i].sa_handler != SIG_IGN &&
                      ::sigaction(kCloseSignals[i], &action, nullptr) == 0;
    }
  }

  ~TCloseSignals() {
    for (std::size_t i = 0; i < kCloseSignals.size(); ++i) {
      if (installed_[i]) ::sigaction(kCloseSignals[i], &previous_[i], nullptr);
    }
  }

  TCloseSignals(const TCloseSignals&) = delete;
  TCloseSignals& operator=(const TCloseSignals&) = delete;

 private:
  std::function<void()> onSignal_;
  QSocketNotifier notifier_;
  std::array<struct sigaction, kCloseSignals.size()> previous_{};
  std::array<bool, kCloseSignals.size()> installed_{};
};

TApplication::TApplication(QString title) : title_(std::move(title)), notificationErrors_(title_) {
  // Only Terminate ends the loop; a window that closes without it leaves the program running.
  QApplication::setQuitOnLastWindowClosed(false);
  notifier_ = std::make_unique<QSocketNotifier>(NotificationFd(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { PumpNotifications(); });
  closeSignals_ = std::make_unique<TCloseSignals>([this] { CloseMainForm(); });
}

TApplication::~TApplication() = default;

void TApplication::SetMainForm(QWidget* form) {
  if (mainForm_.isNull()) mainForm_ = form;
}

int TApplication::Run() {
  if (mainForm_) mainForm_->show();
  QApplication::exec();
  return 0;
}

void TApplication::Terminate() {
  terminated_ = true;
  QMetaObject::invokeMethod(
      qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void TApplication::CloseMainForm() {
  if (mainForm_) {
    mainForm_->close();
  } else {
    Terminate();
  }
}

void TApplication::Minimize() {
  if (mainForm_) mainForm_->showMinimized();
}

void TApplication::ShowException(const std::exception& error) {
  ShowErrorBox(mainForm_.data(), title_, ErrorBoxText(error.what()));
}

void TApplication::PumpNotifications() noexcept {
  for (;;) {
    try {
      platform::PumpNotifications();
      return;
    } catch (const std::exception& error) {
      notificationErrors_.Report(mainForm_.data(), error.what());
    } catch (...) {
      notificationErrors_.Report(mainForm_.data(), "Unknown error");
    }
  }
}

}  // namespace platform
