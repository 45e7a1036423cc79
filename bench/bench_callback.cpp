// Cost of the driver callback per short message, and of one ring put, peek and remove.
#include <benchmark/benchmark.h>

#include "midi/MidiCallback.h"

namespace {

// One timed batch between two drains: small enough that neither the ring (1024 entries) nor
// the notification queue ever fills, large enough to hide the pause around the drain.
constexpr int kBatch = 1000;

void BM_DriverCallbackShortMessage(benchmark::State& state) {
  std::size_t delivered = 0;
  HWND window = AllocateHWnd([&](UINT, WPARAM, LPARAM) { ++delivered; });
  RingPtr ring(RingCreate(1024));
  CallbackContextPtr context(CallbackContextCreate());
  context->Ring = ring.get();
  context->NotifyWindow = window;
  const auto instance = reinterpret_cast<DWORD_PTR>(context.get());
  std::uint32_t timestamp = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      DriverCallback(nullptr, MIM_DATA, instance, 0x643C90, ++timestamp);
    }
    state.PauseTiming();
    while (RingRemove(ring.get())) {
    }
    platform::PumpNotifications();
    state.ResumeTiming();
  }
  const double messages = static_cast<double>(state.iterations()) * kBatch;
  // Printed with an SI prefix: "30n" is 30 ns per message.
  state.counters["time_per_msg"] =
      benchmark::Counter(messages, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["msgs_per_s"] = benchmark::Counter(messages, benchmark::Counter::kIsRate);
  state.counters["stored"] = static_cast<double>(delivered);
  DeallocateHWnd(window);
}
BENCHMARK(BM_DriverCallbackShortMessage);

void BM_RingPutPeekRemove(benchmark::State& state) {
  RingPtr ring(RingCreate(500));
  TRingEntry entry{0, 0x643C90, nullptr};
  TRingEntry out{};
  for (auto _ : state) {
    ++entry.Timestamp;
    benchmark::DoNotOptimize(RingPut(ring.get(), entry));
    benchmark::DoNotOptimize(RingPeek(ring.get(), out));
    benchmark::DoNotOptimize(RingRemove(ring.get()));
  }
  benchmark::DoNotOptimize(out);
}
BENCHMARK(BM_RingPutPeekRemove);

}  // namespace
