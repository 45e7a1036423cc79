#pragma once
// The handshake between a thread that passes through some code again and again (a MIDI
// system's thread: JACK's process callback, ALSA's input or output thread) and the main thread,
// which must at times know that the other is out and stays out (before it resets what that
// code touches, or frees it).
//
// Why it holds: Enter stores `inside_` and then loads `open_`; Close stores `open_` and
// WaitOutside then loads `inside_`. All four accesses are sequentially consistent, so they fall
// into one total order in which one of the two stores comes first. If Close's store is first,
// Enter sees the gate closed and the passing thread turns back at once. If Enter's store is
// first, WaitOutside sees the thread inside and waits for its Leave. Either way, once
// WaitOutside returns the passing thread is out and every later Enter sees the gate closed,
// until Open. Leave's store releases and WaitOutside's load acquires, so whatever the passing
// thread wrote inside is visible to the main thread afterwards.
#include <atomic>
#include <chrono>
#include <thread>

namespace platform {

class Gate {
 public:
  explicit Gate(bool open) : open_(open) {}
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // The passing thread. Marks it inside and says whether the gate is open; Leave follows
  // either way. Lock-free, allocation-free, never waits.
  bool Enter() noexcept {
    inside_.store(true, std::memory_order_seq_cst);
    return open_.load(std::memory_order_seq_cst);
  }
  void Leave() noexcept { inside_.store(false, std::memory_order_release); }

  // The main thread.
  void Open() noexcept { open_.store(true, std::memory_order_seq_cst); }
  void Close() noexcept { open_.store(false, std::memory_order_seq_cst); }

  // The main thread, after Close. Returns once the passing thread is out, or once `stopped()`
  // says that it will never come out (its MIDI system has stopped it). Sleeps between looks:
  // the passing thread is inside for a period at most, and the main thread must not hog a core
  // that the passing thread may need.
  template <class Stopped>
  void WaitOutside(Stopped&& stopped) const {
    while (inside_.load(std::memory_order_seq_cst) && !stopped())
      std::this_thread::sleep_for(kPollInterval);
  }
  void WaitOutside() const {
    WaitOutside([] { return false; });
  }

 private:
  static constexpr std::chrono::microseconds kPollInterval{100};
  std::atomic<bool> open_;
  std::atomic<bool> inside_{false};
};

// The passing thread: Enter on construction, Leave on destruction; true while the gate was
// open when entered.
class GatePass {
 public:
  explicit GatePass(Gate& gate) noexcept : gate_(gate), open_(gate.Enter()) {}
  ~GatePass() { gate_.Leave(); }
  GatePass(const GatePass&) = delete;
  GatePass& operator=(const GatePass&) = delete;
  explicit operator bool() const noexcept { return open_; }

 private:
  Gate& gate_;
  bool open_;
};

}  // namespace platform
