// The gate that keeps a MIDI system's thread out of shared state while the main thread resets
// it: the same handshake for input deliveries, queued outputs and JACK's process callback.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/midiservice/driver/Gate.h"

namespace {

using platform::Gate;
using platform::GatePass;

TEST(Gate, EnterSaysWhetherTheGateIsOpen) {
  Gate gate(false);
  { EXPECT_FALSE(GatePass(gate)); }
  gate.Open();
  { EXPECT_TRUE(GatePass(gate)); }
  gate.Close();
  { EXPECT_FALSE(GatePass(gate)); }
  gate.WaitOutside();  // nobody inside: returns at once
}

TEST(Gate, WaitingEndsWhenThePassingThreadHasStopped) {
  Gate gate(true);
  ASSERT_TRUE(gate.Enter());  // a thread that went in and was stopped there for good
  gate.Close();
  int looks = 0;
  gate.WaitOutside([&] { return ++looks == 3; });
  EXPECT_EQ(looks, 3);
  gate.Leave();
}

// A thread passes the gate as fast as it can and, when it finds it open, changes plain memory.
// The main thread closes the gate, waits, and then owns that memory: it must see no change
// while the gate is closed, and its own writes must not race with the passing thread's
// (ThreadSanitizer, which runs this test, reports a race if the handshake ever lets both in).
TEST(GateThreads, AfterWaitingThePassingThreadStaysOutUntilTheGateOpens) {
  Gate gate(true);
  long shared = 0;  // plain memory, owned by whichever thread the gate lets in
  std::atomic<bool> stop{false};
  std::atomic<long> passes{0};
  std::thread passer([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      const GatePass pass(gate);
      if (pass) {
        ++shared;
        passes.fetch_add(1, std::memory_order_relaxed);
      }
    }
  });
  constexpr int kRounds = 2000;
  for (int round = 0; round < kRounds; ++round) {
    gate.Close();
    gate.WaitOutside();
    const long seen = shared;
    for (int i = 0; i < 20; ++i) std::this_thread::yield();  // room for a wrong pass
    ASSERT_EQ(shared, seen) << "round " << round;
    shared += 1000;
    const long before = passes.load(std::memory_order_relaxed);
    gate.Open();
    while (passes.load(std::memory_order_relaxed) == before) std::this_thread::yield();
  }
  stop.store(true, std::memory_order_relaxed);
  passer.join();
  EXPECT_EQ(shared, 1000L * kRounds + passes.load());
}

}  // namespace
