// Cost of the route filter per message on the route's thread, by the tweak and by a calibration
// table, over a mix of black and white keys at every velocity and other messages.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "midi/RouteFilter.h"

namespace {

// 256 messages: Note Ons of notes 21 to 108 at changing velocities, with a Note Off and a
// control change among them.
std::array<DWORD, 256> Messages() {
  std::array<DWORD, 256> messages{};
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const DWORD note = 21 + (i * 7) % 88;
    const DWORD velocity = 1 + (i * 13) % 127;
    const DWORD status = i % 8 == 3 ? 0x80 : i % 8 == 6 ? 0xB0 : 0x90;
    messages[i] = status | note << 8 | velocity << 16;
  }
  return messages;
}

void FilterAll(benchmark::State& state, TRouteFilter& filter) {
  const auto messages = Messages();
  for (auto _ : state) {
    for (const DWORD message : messages) benchmark::DoNotOptimize(filter.Filter(message));
  }
  const double filtered = static_cast<double>(state.iterations()) * messages.size();
  state.counters["time_per_msg"] =
      benchmark::Counter(filtered, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RouteFilterByTweak(benchmark::State& state) {
  TRouteFilter filter;
  FilterAll(state, filter);
}
BENCHMARK(BM_RouteFilterByTweak);

void BM_RouteFilterByCalibration(benchmark::State& state) {
  TRouteFilter filter;
  auto table = std::make_shared<TCalibrationTable>();
  for (int note = kLowestCalibratedNote; note <= kHighestCalibratedNote; ++note) {
    for (int velocity = 1; velocity <= 127; ++velocity) table->Set(note, velocity, velocity - 9);
  }
  filter.SetCalibration(table);
  FilterAll(state, filter);
}
BENCHMARK(BM_RouteFilterByCalibration);

}  // namespace
