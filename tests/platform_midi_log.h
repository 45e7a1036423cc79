#pragma once
// A driver callback for tests: records every call into a preallocated array, from whichever
// thread it comes, so the test can look at messages, parameters and threads afterwards.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "platform/midiservice/MidiService.h"

struct LoggedCall {
  UINT message;
  DWORD_PTR param1;
  DWORD_PTR param2;
  std::thread::id thread;
};

class CallbackLog {
 public:
  static constexpr std::size_t kCapacity = 2048;

  // Any thread.
  static void Callback(HDRVR, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                       DWORD_PTR param2) {
    auto& log = *reinterpret_cast<CallbackLog*>(instance);
    const std::size_t index = log.claimed_.fetch_add(1, std::memory_order_relaxed);
    if (index >= kCapacity) return;
    log.calls_[index] = {message, param1, param2, std::this_thread::get_id()};
    log.ready_[index].store(true, std::memory_order_release);
  }

  DWORD_PTR Instance() { return reinterpret_cast<DWORD_PTR>(this); }
  static DWORD_PTR Function() { return reinterpret_cast<DWORD_PTR>(&CallbackLog::Callback); }

  // Forgets every call; only while no thread can call back.
  void Clear() {
    for (auto& ready : ready_) ready.store(false, std::memory_order_relaxed);
    claimed_.store(0, std::memory_order_release);
  }

  // Calls begun so far.
  std::size_t Count() const { return claimed_.load(std::memory_order_acquire); }

  // Waits until `count` calls are complete.
  bool WaitFor(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (std::size_t i = 0; i < count && i < kCapacity; ++i) {
      while (!ready_[i].load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    }
    return count <= kCapacity;
  }

  // The complete calls, in order; only after WaitFor, or once no thread calls any more.
  std::vector<LoggedCall> Calls() const {
    std::vector<LoggedCall> calls;
    for (std::size_t i = 0; i < kCapacity && ready_[i].load(std::memory_order_acquire); ++i) {
      calls.push_back(calls_[i]);
    }
    return calls;
  }

  std::vector<LoggedCall> Calls(UINT message) const {
    std::vector<LoggedCall> matching;
    for (const LoggedCall& call : Calls()) {
      if (call.message == message) matching.push_back(call);
    }
    return matching;
  }

 private:
  std::array<LoggedCall, kCapacity> calls_{};
  std::array<std::atomic<bool>, kCapacity> ready_{};
  std::atomic<std::size_t> claimed_{0};
};
