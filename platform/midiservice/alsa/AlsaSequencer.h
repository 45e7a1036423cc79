#pragma once
// The program's side of one open ALSA sequencer device: a sequencer client of its own named
// "Morvane" with one port, named after the device and subscribed to it, also subscribed to the
// system's announcements so that it hears when the device goes away. Each open input and
// output has one, served by a thread of its own. These clients are the program's own and are
// never listed as devices.
#include <alsa/asoundlib.h>
#include <poll.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/midiservice/driver/DeviceListCache.h"
#include "platform/midiservice/driver/MidiTypes.h"

namespace platform {

// A long message's piece: 10 of the sequencer's event cells. The sequencer drops an event larger
// than the receiver's pool (200 events' worth, 5 KB, unless the receiver asks for more): a long
// message goes out in pieces that any receiver takes, as a MIDI interface delivers one.
constexpr std::size_t kSysexPiece = 256;

// Any thread, on its own encoder. Makes `event` of the short message in `bytes` (its status byte
// first; bytes past its length are not read); false when alsa-lib knows no such message.
// Allocation-free.
bool EncodeShort(snd_midi_event_t* encoder, const BYTE* bytes, std::size_t count,
                 snd_seq_event_t& event) noexcept;

// Any thread. Hands `send` one system exclusive event after another, each of at most kSysexPiece
// of the `count` bytes at `data`, in order; stops at the first that `send` refuses (false).
// True when all went.
template <class Send>
bool SendSysexInPieces(const BYTE* data, std::size_t count, Send&& send) noexcept {
  for (std::size_t at = 0; at < count; at += kSysexPiece) {
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    const std::size_t length = count - at < kSysexPiece ? count - at : kSysexPiece;
    snd_seq_ev_set_sysex(&event, static_cast<unsigned>(length), const_cast<BYTE*>(data + at));
    if (!send(event)) return false;
  }
  return true;
}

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
  int Port() const { return port_; }
  // The device our port connects to.
  const AlsaDevice& Device() const { return device_; }

  // Main thread, also while the serving thread runs: opening and closing a port and its
  // subscription are single requests to the kernel (ioctls) that touch none of alsa-lib's
  // buffers, which only the serving thread uses. A second port of our client that writes to
  // `device`, named as an output's port to it is, for the serving thread to send from with
  // SendNow: its number, or a negative error code and no port.
  int OpenSendingPort(const AlsaDevice& device);
  void ClosePort(int port);
  // The serving thread. True once our port `port` from OpenSendingPort has lost its
  // subscription, to the device's going or to someone taking it away (aconnect -d, a patchbay):
  // what it sends then reaches no one.
  bool Unlinked(int port) const noexcept {
    return port >= 0 && static_cast<std::size_t>(port) < unlinked_.size() &&
           unlinked_[static_cast<std::size_t>(port)].load(std::memory_order_relaxed);
  }
  // The serving thread. Sends `event` from our port `port` to its subscribers at once, through
  // alsa-lib's output buffer (sized once, when the sequencer opened) rather than its direct
  // output, which reallocates a buffer for every system exclusive event. Never waits: 0, or the
  // negative error code of a refusal (-EAGAIN while a pool is full), and then nothing of it
  // stays behind to go out with the next event. Allocation-free.
  int SendNow(snd_seq_event_t& event, int port) noexcept;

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
  // The serving thread. Notes an announcement that one of our sending ports lost its link, or
  // that one went (its number, handed out again, starts linked).
  void NoteSendingLink(const snd_seq_event_t& event);

  AlsaDevice device_;
  snd_seq_t* seq_ = nullptr;
  int port_ = -1;
  int wakeFd_ = -1;
  int client_ = -1;  // ours, listed among the program's own clients while open
  MMRESULT result_ = MMSYSERR_NOERROR;
  std::atomic<bool> gone_{false};
  std::size_t overruns_ = 0;  // the serving thread's
  // By port number (Unlinked): set and cleared by the serving thread as the announcements come,
  // cleared by OpenSendingPort as well, in case an overrun took a port's exit away.
  std::array<std::atomic<bool>, 256> unlinked_{};
};

}  // namespace platform
