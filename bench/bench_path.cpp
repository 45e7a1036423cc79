// The whole path from a virtual input to its paired virtual output: the driver thread's
// callback fills the ring, the main thread pumps notifications, drains with TakeEvent and
// forwards with SendEvent. Beside it, the same traffic forwarded inside the driver thread (the
// virtual input's tap), which is the floor that the path adds to.
#include <benchmark/benchmark.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "monitor/Monprocs.h"
#include "platform/midiservice/virtual/VirtualMidi.h"

namespace {

constexpr char kInput[] = "Bench In";
constexpr char kOutput[] = "Bench Out";
constexpr std::uint16_t kRingEntries = 4000;
// The lines the window's log holds (its list of 249 pixels in rows of 16).
constexpr std::size_t kLogLines = 14;
constexpr std::uint32_t kSequenceBits = 19;  // what fits in a Note On/Off's three bytes
constexpr std::uint32_t kSequenceMask = (1u << kSequenceBits) - 1;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The sequence number in a channel message of status 0x80-0x9F and two data bytes.
DWORD Encode(std::uint64_t sequence) {
  const auto s = static_cast<std::uint32_t>(sequence) & kSequenceMask;
  return (0x80 | s >> 14) | ((s >> 7) & 0x7F) << 8 | (s & 0x7F) << 16;
}

std::uint32_t Decode(const BYTE* bytes) {
  return (bytes[0] & 0x1Fu) << 14 | (bytes[1] & 0x7Fu) << 7 | (bytes[2] & 0x7Fu);
}

// Arrival and injection times by sequence number, preallocated. One injecting thread writes
// `injected`, one receiving thread (main or driver) writes `received`.
struct Trace {
  explicit Trace(std::size_t messages) : injected(messages, 0), received(messages, -1) {}

  // Receiving thread. Sequence numbers wrap at 19 bits; between two arrivals fewer than that
  // many are ever lost, so the next arrival is the first number at or after the last one that
  // has the same low bits.
  void Arrived(std::uint32_t lowBits) {
    const std::int64_t now = NowNs();
    std::uint64_t sequence = (next & ~std::uint64_t{kSequenceMask}) | lowBits;
    if (sequence < next) sequence += kSequenceMask + 1u;
    if (sequence >= received.size()) {
      ++disorder;
      return;
    }
    received[sequence] = now;
    next = sequence + 1;
    arrivals.fetch_add(1, std::memory_order_release);
  }

  std::vector<std::int64_t> injected;
  std::vector<std::int64_t> received;
  std::uint64_t next = 0;
  std::uint64_t disorder = 0;
  std::atomic<std::uint64_t> arrivals{0};
};

void OutputTap(void* context, const BYTE* bytes, std::size_t count) {
  if (count == 3) static_cast<Trace*>(context)->Arrived(Decode(bytes));
}

void InputTap(void* context, DWORD packed) {
  const BYTE bytes[3] = {BYTE(packed), BYTE(packed >> 8), BYTE(packed >> 16)};
  static_cast<Trace*>(context)->Arrived(Decode(bytes));
}

// Injecting thread. Paces the messages at `rate` per second (0: as fast as it can). Fast
// rates come in bursts once a millisecond, as a USB device delivers them per frame, so that the
// injector does not keep a core busy waiting between messages.
void Inject(platform::VirtualMidiDriver& driver, Trace& trace, double rate) {
  const std::int64_t start = NowNs() + 1'000'000;
  const double periodNs = rate > 0 ? 1e9 / rate : 0;
  const std::int64_t quantumNs = rate >= 10'000 ? 1'000'000 : 1;
  for (std::size_t i = 0; i < trace.injected.size(); ++i) {
    const auto offset = static_cast<std::int64_t>(periodNs * static_cast<double>(i));
    const std::int64_t due = start + offset / quantumNs * quantumNs;
    for (std::int64_t now = NowNs(); now < due; now = NowNs()) {
      // Sleep through long gaps, yield through short ones: two cores serve three threads.
      if (due - now > 200'000) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(due - now - 100'000));
      } else {
        std::this_thread::yield();
      }
    }
    trace.injected[i] = NowNs();
    driver.InjectShort(kInput, Encode(i));
  }
}

struct Figures {
  double messagesPerSecond = 0;
  double lost = 0;
  double p50Us = 0, p99Us = 0, p999Us = 0, maxUs = 0;
  double seconds = 0;
  double overflows = 0;  // losses that the input reported through OnOverflow
};

Figures Summarize(const Trace& trace) {
  std::vector<std::int64_t> latencies;
  latencies.reserve(trace.received.size());
  std::int64_t last = trace.injected.front();
  for (std::size_t i = 0; i < trace.received.size(); ++i) {
    if (trace.received[i] < 0) continue;
    latencies.push_back(trace.received[i] - trace.injected[i]);
    last = std::max(last, trace.received[i]);
  }
  Figures figures;
  figures.lost = static_cast<double>(trace.received.size() - latencies.size());
  figures.seconds = static_cast<double>(last - trace.injected.front()) * 1e-9;
  figures.messagesPerSecond = static_cast<double>(latencies.size()) / figures.seconds;
  if (latencies.empty()) return figures;
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) {
    const auto index = static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1));
    return static_cast<double>(latencies[index]) * 1e-3;
  };
  figures.p50Us = at(0.5);
  figures.p99Us = at(0.99);
  figures.p999Us = at(0.999);
  figures.maxUs = at(1.0);
  return figures;
}

// What the main thread does besides forwarding.
enum class Path { Baseline, Components, ComponentsWithMonitor };

// Main thread. One run of `messages` messages at `rate`, through the components (with the
// monitor, if asked) or, for the baseline, straight back out of the driver thread.
Figures RunPath(Path path, double rate, std::size_t messages) {
  const bool baseline = path == Path::Baseline;
  auto driver = std::make_shared<platform::VirtualMidiDriver>(std::vector<std::string>{kInput},
                                                              std::vector<std::string>{kOutput});
  platform::SetMidiDriver(driver);
  Trace trace(messages);
  Figures figures;
  if (baseline) {
    driver->SetInputTap(kInput, &InputTap, &trace);
  } else {
    driver->SetOutputTap(kOutput, &OutputTap, &trace);
  }
  {
    TMidiInput input(nullptr);
    input.Capacity = kRingEntries;
    input.SetSysexBufferSize(200);
    input.SetSysexBufferCount(10);
    TMidiOutput output(nullptr);
    // The log as the window keeps it: the newest kLogLines lines, oldest overwritten.
    std::vector<std::string> log(kLogLines);
    std::size_t logged = 0;
    const bool monitor = path == Path::ComponentsWithMonitor;
    input.OnMidiInput = [&output, &log, &logged, monitor](TMidiInput* sender) {
      while (sender->PendingCount() > 0) {
        const std::unique_ptr<TMyMidiEvent> event = sender->TakeEvent();
        if (monitor) log[logged++ % kLogLines] = MonitorLine(*event);
        output.SendEvent(*event);
      }
    };
    std::size_t overflows = 0;
    input.OnOverflow = [&overflows](TMidiInput*) { ++overflows; };
    input.OpenDevice();
    output.OpenDevice();
    input.StartInput();

    std::atomic<bool> injected{false};
    std::thread injector([&] {
      Inject(*driver, trace, rate);
      injected.store(true, std::memory_order_release);
    });
    // An event loop: sleep until notifications wait, then deliver them.
    pollfd wake{platform::NotificationFd(), POLLIN, 0};
    const std::int64_t deadline = NowNs() + 120'000'000'000;
    for (;;) {
      poll(&wake, 1, 1);
      platform::PumpNotifications();
      if (injected.load(std::memory_order_acquire) &&
          driver->WaitIdle(kInput, std::chrono::milliseconds(0))) {
        platform::PumpNotifications();
        break;
      }
      if (NowNs() > deadline) break;
    }
    injector.join();
    input.CloseDevice();
    // The output's worker has taken everything once the close returns: only then is the trace
    // this thread's to read.
    output.CloseDevice();
    figures = Summarize(trace);
    figures.overflows = static_cast<double>(overflows);
  }
  platform::PumpNotifications();
  return figures;
}

// Main thread's share of the path per message: TakeEvent and SendEvent on a filled ring.
void BM_TakeEventAndSend(benchmark::State& state) {
  constexpr int kBatch = 1000;
  auto driver = std::make_shared<platform::VirtualMidiDriver>(std::vector<std::string>{kInput},
                                                              std::vector<std::string>{kOutput});
  platform::SetMidiDriver(driver);
  std::uint64_t sent = 0;  // counted on the output's worker thread, read after the close
  driver->SetOutputTap(
      kOutput, [](void* count, const BYTE*, std::size_t) { ++*static_cast<std::uint64_t*>(count); },
      &sent);
  {
    TMidiInput input(nullptr);
    input.Capacity = kRingEntries;
    TMidiOutput output(nullptr);
    input.OpenDevice();
    output.OpenDevice();
    input.StartInput();
    for (auto _ : state) {
      state.PauseTiming();
      for (int i = 0; i < kBatch; ++i) driver->InjectShort(kInput, Encode(i));
      driver->WaitIdle(kInput);
      state.ResumeTiming();
      while (auto event = input.TakeEvent()) output.SendEvent(*event);
    }
    input.CloseDevice();
    output.CloseDevice();
  }
  const double messages = static_cast<double>(state.iterations()) * kBatch;
  state.counters["time_per_msg"] =
      benchmark::Counter(messages, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["sent"] = static_cast<double>(sent);
  platform::PumpNotifications();
}
BENCHMARK(BM_TakeEventAndSend);

void PathBenchmark(benchmark::State& state, Path path) {
  const auto rate = static_cast<double>(state.range(0));
  const auto messages = static_cast<std::size_t>(state.range(1));
  Figures figures;
  for (auto _ : state) {
    figures = RunPath(path, rate, messages);
    state.SetIterationTime(figures.seconds);
  }
  state.counters["msgs_per_s"] = figures.messagesPerSecond;
  state.counters["lost"] = figures.lost;
  state.counters["overflows"] = figures.overflows;
  state.counters["p50_us"] = figures.p50Us;
  state.counters["p99_us"] = figures.p99Us;
  state.counters["p99.9_us"] = figures.p999Us;
  state.counters["max_us"] = figures.maxUs;
}

void BM_WholePath(benchmark::State& state) {
  PathBenchmark(state, Path::Components);
}
void BM_DriverThreadBaseline(benchmark::State& state) {
  PathBenchmark(state, Path::Baseline);
}
void BM_WholePathWithMonitor(benchmark::State& state) {
  PathBenchmark(state, Path::ComponentsWithMonitor);
}

// Rate 0 is as fast as the injector can go.
const std::int64_t kRuns[][2] = {
    {1'000, 5'000}, {100'000, 200'000}, {500'000, 1'000'000}, {0, 1'000'000}};

const bool kRegistered = [] {
  for (const auto& run : kRuns) {
    for (const bool baseline : {false, true}) {
      benchmark::RegisterBenchmark(baseline ? "BM_DriverThreadBaseline" : "BM_WholePath",
                                   baseline ? BM_DriverThreadBaseline : BM_WholePath)
          ->ArgNames({"rate", "messages"})
          ->Args({run[0], run[1]})
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  // A million messages through a pair with the monitor running, at a rate the pair sustains:
  // none may be lost.
  benchmark::RegisterBenchmark("BM_WholePathWithMonitor", BM_WholePathWithMonitor)
      ->ArgNames({"rate", "messages"})
      ->Args({100'000, 1'000'000})
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
