#pragma once
// The program's side of one open ALSA sequencer device: a sequencer client of its own named
// "Morvane" with one port, named after the device and subscribed to it, also subscribed to the
// system's announcements so that it hears when the device goes away. Each open input and
// output has one, served by a thread of its own. These clients are the program's own and are
// never listed as devices.
#include <alsa/asoundlib.h>
#include <poll.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/midiservice/driver/DeviceListCache.h"
#include "platform/midiservice/driver/MidiTypes.h"

namespace platform {

// A device as an enumeration found it.
struct AlsaDevice {
  std::string name;  // the device name a user sees
  int client = 0;
  int port = 0;
  // As the sequencer reported them: opening checks that the address still holds this port,
  // since a client number is handed out again once its client has gone.
  std::string clientName;
  std::string portName;
};

// Main thread. A sequencer handle, opened without alsa-lib printing why it cannot; null when it
// cannot.
snd_seq_t* OpenSequencerQuietly();
// A thread that serves a sequencer handle: waits until `seq` has events or `wakeFd` (an
// eventfd) is signalled, and takes the signal; `fds` is its own, filled here.
void WaitForSequencer(snd_seq_t* seq, int wakeFd, std::vector<pollfd>& fds);
// Any thread. Ends a WaitForSequencer on `wakeFd`.
void WakeSequencerWaiter(int wakeFd);

class AlsaSequencer {
 public:
  // Main thread. True when the sequencer can be opened; quick and quiet when it cannot.
  static bool Usable();
  // Main thread. The devices we read from and those we write to, each list in the naming rule's
  // order: the MIDI ports of every client but the system and the program's own, as `seq` finds
  // them (a handle of the program's, kept open: each handle opened anew is a client that
  // comes and goes, which every sequencer client hears of).
  static DeviceLists<AlsaDevice> Devices(snd_seq_t* seq);

  // Main thread. Opens a client and a port "<prefix> <device name>" that reads from the device
  // (`weRead`) or writes to it; Result() tells whether it worked.
  AlsaSequencer(const AlsaDevice& device, bool weRead);
  ~AlsaSequencer();
  AlsaSequencer(const AlsaSequencer&) = delete;
  AlsaSequencer& operator=(const AlsaSequencer&) = delete;

  MMRESULT Result() const { return result_; }
  snd_seq_t* Handle() const { return seq_; }
  int Port() const { return port_; }

  // The serving thread. Waits until the sequencer has events or Wake is called; fills `fds`.
  void Wait(std::vector<pollfd>& fds) const;
  // Any thread. Ends a Wait.
  void Wake() const;
  // The serving thread. Takes the next event that is not an announcement, or null. An
  // announcement that the device has gone is noted on the way, and so is an overrun.
  snd_seq_event_t* NextEvent();
  // The serving thread. Overruns noted since the last call: each time the kernel's queue of
  // events for us had run over, it dropped what found no room and then what it held.
  std::size_t TakeOverruns() { return std::exchange(overruns_, 0); }
  // Any thread.
  bool Connected() const { return !gone_.load(std::memory_order_acquire); }

 private:
  // The serving thread. True for an announcement that the device, or our link to it, has gone.
  bool EndsOurLink(const snd_seq_event_t& event) const;

  snd_seq_t* seq_ = nullptr;
  int port_ = -1;
  int wakeFd_ = -1;
  int peerClient_ = 0;
  int peerPort_ = 0;
  int client_ = -1;  // ours, listed among the program's own clients while open
  MMRESULT result_ = MMSYSERR_NOERROR;
  std::atomic<bool> gone_{false};
  std::size_t overruns_ = 0;  // the serving thread's
};

}  // namespace platform
