/*
 * Wraps an ALSA sequencer client for MIDI. The static helpers check whether the sequencer can be
 * opened at all and list other clients' MIDI ports that are readable or writable. An instance
 * creates one port of its own, connects it to one peer port, and subscribes to the system
 * announcements. A driver thread blocks in Wait on the sequencer's poll descriptors plus an
 * eventfd that Wake signals from another thread. It then drains events through NextEvent, which
 * returns ordinary events and turns news of the peer's client or port leaving into the gone_ flag.
 * Constructor failures are recorded in result_ rather than thrown.
 */
#include "platform/alsa/AlsaSequencer.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdarg>

#include "platform/PortNaming.h"

namespace platform {
namespace {

// Has alsa-lib's error-handler signature and discards every message.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

// Opens a sequencer handle without alsa-lib printing why it cannot.
snd_seq_t* OpenQuietly(int mode) {
  snd_lib_error_set_handler(&Quiet);
  snd_seq_t* seq = nullptr;
  // A failed open leaves nothing to close, so the handle is forced to null.
  if (snd_seq_open(&seq, "default", mode, 0) < 0) seq = nullptr;
  // Null puts alsa-lib's default handler back, so errors from later calls are printed again.
  snd_lib_error_set_handler(nullptr);
  return seq;
}

bool IsMidiPort(unsigned type) {
  return (type & (SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTH |
                  SND_SEQ_PORT_TYPE_APPLICATION)) != 0;
}

}  // namespace

bool AlsaSequencer::Usable() {
  // Without the device file there is nothing to open; asking alsa-lib would only print so.
  if (access("/dev/snd/seq", R_OK | W_OK) != 0) return false;
  snd_seq_t* seq = OpenQuietly(SND_SEQ_OPEN_DUPLEX);
  if (seq == nullptr) return false;
  snd_seq_close(seq);
  return true;
}

std::vector<AlsaDevice> AlsaSequencer::Devices(bool readable) {
  std::vector<AlsaDevice> devices;
  if (access("/dev/snd/seq", R_OK | W_OK) != 0) return devices;
  snd_seq_t* seq = OpenQuietly(SND_SEQ_OPEN_DUPLEX);
  if (seq == nullptr) return devices;
  // Both bits of the chosen pair are required: the port must allow the transfer and also allow
  // subscribing to it.
  const unsigned wanted = readable ? SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ
                                   : SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
  snd_seq_client_info_t* client;
  snd_seq_port_info_t* port;
  snd_seq_client_info_alloca(&client);
  snd_seq_port_info_alloca(&port);
  std::vector<AlsaPortReport> reports;
  // Starting at -1 makes the first query return the lowest client; the port query below starts the
  // same way.
  snd_seq_client_info_set_client(client, -1);
  while (snd_seq_query_next_client(seq, client) >= 0) {
    const int number = snd_seq_client_info_get_client(client);
    // The system client's timer and announcements are no devices; nor are our own ports.
    if (number == SND_SEQ_CLIENT_SYSTEM || number == snd_seq_client_id(seq)) continue;
    snd_seq_port_info_set_client(port, number);
    snd_seq_port_info_set_port(port, -1);
    while (snd_seq_query_next_port(seq, port) >= 0) {
      const unsigned caps = snd_seq_port_info_get_capability(port);
      if ((caps & wanted) != wanted || (caps & SND_SEQ_PORT_CAP_NO_EXPORT) != 0) continue;
      if (!IsMidiPort(snd_seq_port_info_get_type(port))) continue;
      reports.push_back({snd_seq_client_info_get_name(client), snd_seq_port_info_get_name(port),
                         number, snd_seq_port_info_get_port(port)});
    }
  }
  snd_seq_close(seq);
  // Each named entry points back into reports by index, which supplies the client and port to
  // connect to.
  for (const NamedPort& named : NameAlsaPorts(reports)) {
    devices.push_back({named.name, reports[named.report].client, reports[named.report].port});
  }
  return devices;
}

AlsaSequencer::AlsaSequencer(const AlsaDevice& device, bool weRead)
    : peerClient_(device.client), peerPort_(device.port) {
  seq_ = OpenQuietly(SND_SEQ_OPEN_DUPLEX);
  // Non-blocking, so the drain read in Wait never stalls when only the sequencer descriptors woke
  // poll.
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (seq_ == nullptr || wakeFd_ < 0) {
    // Whatever did open is still released by the destructor.
    result_ = MMSYSERR_NODRIVER;
    return;
  }
  // Non-blocking input makes snd_seq_event_input fail on an empty queue, which ends NextEvent's
  // loop.
  snd_seq_nonblock(seq_, 1);
  snd_seq_set_client_name(seq_, "Morvane");
  const std::string name = std::string(weRead ? "in " : "out ") + device.name;
  const unsigned caps =
      SND_SEQ_PORT_CAP_WRITE |  // every port takes the announcements
      (weRead ? SND_SEQ_PORT_CAP_SUBS_WRITE : SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
  port_ = snd_seq_create_simple_port(
      seq_, name.c_str(), caps, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  if (port_ < 0) {
    result_ = MMSYSERR_NOMEM;
    return;
  }
  // A long message goes out as one event: let the client's pool hold the largest.
  snd_seq_set_client_pool_output(seq_, 2000);
  // Brings client-exit and port-exit events to our port; this is why the port always has the write
  // capability.
  snd_seq_connect_from(seq_, port_, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
  // Reading means the peer feeds our port; writing means our port feeds the peer.
  const int connected = weRead ? snd_seq_connect_from(seq_, port_, peerClient_, peerPort_)
                               : snd_seq_connect_to(seq_, port_, peerClient_, peerPort_);
  if (connected < 0) result_ = MMSYSERR_NODRIVER;
}

AlsaSequencer::~AlsaSequencer() {
  if (seq_ != nullptr) snd_seq_close(seq_);
  if (wakeFd_ >= 0) close(wakeFd_);
}

void AlsaSequencer::Wait(std::vector<pollfd>& fds) const {
  const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
  // One slot past the sequencer's descriptors holds the eventfd.
  fds.resize(static_cast<std::size_t>(count) + 1);
  snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(count), POLLIN);
  fds[static_cast<std::size_t>(count)] = {wakeFd_, POLLIN, 0};
  // No timeout: it returns only on sequencer input or after Wake.
  poll(fds.data(), fds.size(), -1);
  std::uint64_t drained = 0;
  // The read resets the eventfd counter so the next Wait blocks again; on a zero counter it fails
  // with EAGAIN, which is ignored.
  if (read(wakeFd_, &drained, sizeof drained) < 0) drained = 0;
}

void AlsaSequencer::Wake() const {
  const std::uint64_t one = 1;
  if (write(wakeFd_, &one, sizeof one) < 0) return;  // already signalled past its limit
}

snd_seq_event_t* AlsaSequencer::NextEvent() {
  snd_seq_event_t* event = nullptr;
  while (snd_seq_event_input(seq_, &event) >= 0 && event != nullptr) {
    if (event->source.client != SND_SEQ_CLIENT_SYSTEM) return event;
    const snd_seq_addr_t& addr = event->data.addr;
    // A client exit needs only the client to match; a port exit needs both the client and the
    // port.
    const bool ours = addr.client == peerClient_;
    if ((event->type == SND_SEQ_EVENT_CLIENT_EXIT && ours) ||
        (event->type == SND_SEQ_EVENT_PORT_EXIT && ours && addr.port == peerPort_)) {
      gone_.store(true, std::memory_order_release);
    }
  }
  // Reached once the input queue is empty or reading fails.
  return nullptr;
}

}  // namespace platform
