#pragma once
// Hears the sequencer's announcements (System:Announce) of clients and ports that start, exit
// or change, and counts each as a possible change of the device set. A sequencer client of its
// own, served by a thread of its own. The program's own clients (this process's: those that
// open devices, the watch's own, the one that enumerates) are no devices, so their coming and
// going is no change.
#include <alsa/asoundlib.h>

#include <atomic>
#include <bitset>
#include <cstdint>
#include <thread>

namespace platform {

class AlsaDeviceWatch {
 public:
  // Main thread. Starts watching; each change adds one to `generation`, which outlives the
  // watch. Watching() tells whether the sequencer could be opened.
  explicit AlsaDeviceWatch(std::atomic<std::uint64_t>& generation);
  // Main thread. Stops the thread (through the wake-up in its poll set) and joins it.
  ~AlsaDeviceWatch();
  AlsaDeviceWatch(const AlsaDeviceWatch&) = delete;
  AlsaDeviceWatch& operator=(const AlsaDeviceWatch&) = delete;

  // Any thread.
  bool Watching() const { return thread_.joinable(); }

 private:
  // Main thread, before the thread starts. Subscribes to the announcements; false when the
  // sequencer refuses.
  bool Subscribe();
  // Main thread, before the thread starts. Notes the program's clients that are there already.
  void NoteOwnClients() noexcept;
  // The watch's own thread.
  void Run() noexcept;
  // The watch's own thread. Counts one announcement, unless it is of the program's own client.
  void Note(const snd_seq_event_t& event) noexcept;
  // The watch's thread. The device set may have changed: a new generation, and the main
  // thread woken (DeviceSetSignal.h).
  void Changed() noexcept;
  // The watch's own thread. True when `client` is there and one of this process's: the
  // sequencer knows each client's process.
  bool OfThisProcess(int client) const noexcept;

  std::atomic<std::uint64_t>& generation_;
  snd_seq_t* seq_ = nullptr;
  int wakeFd_ = -1;
  std::atomic<bool> stopping_{false};
  // The program's own clients, by number; the watch's thread's once it runs.
  std::bitset<256> own_;
  std::thread thread_;
};

}  // namespace platform
