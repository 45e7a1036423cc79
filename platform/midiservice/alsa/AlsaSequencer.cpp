#include "platform/midiservice/alsa/AlsaSequencer.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>

#include "platform/midiservice/driver/DeviceSetSignal.h"
#include "platform/midiservice/driver/PortNaming.h"

namespace platform {
namespace {

// The most events a client's pool may hold (the kernel's limit).
constexpr int kPoolCells = 2000;
// The largest event a client can send: a whole pool of cells, plus its own header.
constexpr std::size_t kLargestEventBytes = (kPoolCells + 1) * sizeof(snd_seq_event_t);

void Quiet(const char*, int, const char*, int, const char*, ...) {}

// The sequencer clients of the open devices. Main thread only, like opening and closing.
std::vector<int>& OwnClients() {
  static std::vector<int> clients;
  return clients;
}

bool IsOwnClient(int client) {
  const std::vector<int>& own = OwnClients();
  return std::find(own.begin(), own.end(), client) != own.end();
}

// True when `client`:`port` is still the port that an enumeration found there.
bool StillThere(snd_seq_t* seq, const AlsaDevice& device) {
  snd_seq_client_info_t* client;
  snd_seq_port_info_t* port;
  snd_seq_client_info_alloca(&client);
  snd_seq_port_info_alloca(&port);
  return snd_seq_get_any_client_info(seq, device.client, client) >= 0 &&
         snd_seq_get_any_port_info(seq, device.client, device.port, port) >= 0 &&
         device.clientName == snd_seq_client_info_get_name(client) &&
         device.portName == snd_seq_port_info_get_name(port);
}

bool IsMidiPort(unsigned type) {
  return (type & (SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTH |
                  SND_SEQ_PORT_TYPE_APPLICATION)) != 0;
}

// A port of ours, named "<prefix> <device name>" as a patchbay shows it.
int CreatePort(snd_seq_t* seq, const char* prefix, const AlsaDevice& device, unsigned caps) {
  const std::string name = std::string(prefix) + device.name;
  return snd_seq_create_simple_port(seq, name.c_str(), caps,
                                    SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
}

constexpr const char* kOutputPrefix = "out ";
// Others read from a port that we write from, as from a device's output port.
constexpr unsigned kSendingCaps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;

}  // namespace

bool EncodeShort(snd_midi_event_t* encoder, const BYTE* bytes, std::size_t count,
                 snd_seq_event_t& event) noexcept {
  snd_seq_ev_clear(&event);
  snd_midi_event_reset_encode(encoder);
  return snd_midi_event_encode(encoder, bytes, static_cast<long>(count), &event) > 0 &&
         event.type != SND_SEQ_EVENT_NONE;
}

snd_seq_t* OpenSequencerQuietly() {
  snd_lib_error_set_handler(&Quiet);
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) seq = nullptr;
  snd_lib_error_set_handler(nullptr);
  return seq;
}

void WaitForSequencer(snd_seq_t* seq, int wakeFd, std::vector<pollfd>& fds) {
  const int count = snd_seq_poll_descriptors_count(seq, POLLIN);
  fds.resize(static_cast<std::size_t>(count) + 1);
  snd_seq_poll_descriptors(seq, fds.data(), static_cast<unsigned>(count), POLLIN);
  fds[static_cast<std::size_t>(count)] = {wakeFd, POLLIN, 0};
  poll(fds.data(), fds.size(), -1);
  std::uint64_t drained = 0;
  if (read(wakeFd, &drained, sizeof drained) < 0) drained = 0;
}

void WakeSequencerWaiter(int wakeFd) {
  const std::uint64_t one = 1;
  if (write(wakeFd, &one, sizeof one) < 0) return;  // already signalled past its limit
}

bool AlsaSequencer::Usable() {
  // Without the device file there is nothing to open; asking alsa-lib would only print so.
  if (access("/dev/snd/seq", R_OK | W_OK) != 0) return false;
  snd_seq_t* seq = OpenSequencerQuietly();
  if (seq == nullptr) return false;
  snd_seq_close(seq);
  return true;
}

DeviceLists<AlsaDevice> AlsaSequencer::Devices(snd_seq_t* seq) {
  constexpr unsigned kReadable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
  constexpr unsigned kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
  snd_seq_client_info_t* client;
  snd_seq_port_info_t* port;
  snd_seq_client_info_alloca(&client);
  snd_seq_port_info_alloca(&port);
  std::vector<AlsaPortReport> readable;
  std::vector<AlsaPortReport> writable;
  snd_seq_client_info_set_client(client, -1);
  while (snd_seq_query_next_client(seq, client) >= 0) {
    const int number = snd_seq_client_info_get_client(client);
    // The system client's timer and announcements are no devices; nor are the program's own
    // ports: listed, each open device would move every device that sorts after it.
    if (number == SND_SEQ_CLIENT_SYSTEM || number == snd_seq_client_id(seq) ||
        IsOwnClient(number)) {
      continue;
    }
    snd_seq_port_info_set_client(port, number);
    snd_seq_port_info_set_port(port, -1);
    while (snd_seq_query_next_port(seq, port) >= 0) {
      const unsigned caps = snd_seq_port_info_get_capability(port);
      if ((caps & SND_SEQ_PORT_CAP_NO_EXPORT) != 0) continue;
      if (!IsMidiPort(snd_seq_port_info_get_type(port))) continue;
      const AlsaPortReport report{snd_seq_client_info_get_name(client),
                                  snd_seq_port_info_get_name(port), number,
                                  snd_seq_port_info_get_port(port)};
      if ((caps & kReadable) == kReadable) readable.push_back(report);
      if ((caps & kWritable) == kWritable) writable.push_back(report);
    }
  }
  const auto named = [](const std::vector<AlsaPortReport>& reports) {
    std::vector<AlsaDevice> devices;
    for (const NamedPort& port : NameAlsaPorts(reports)) {
      const AlsaPortReport& report = reports[port.report];
      devices.push_back(
          {port.name, report.client, report.port, report.clientName, report.portName});
    }
    return devices;
  };
  return {named(readable), named(writable)};
}

AlsaSequencer::AlsaSequencer(const AlsaDevice& device, bool weRead) : device_(device) {
  seq_ = OpenSequencerQuietly();
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (seq_ == nullptr || wakeFd_ < 0) {
    result_ = MMSYSERR_NODRIVER;
    return;
  }
  client_ = snd_seq_client_id(seq_);
  OwnClients().push_back(client_);
  snd_seq_nonblock(seq_, 1);
  snd_seq_set_client_name(seq_, "Morvane");
  if (!StillThere(seq_, device)) {
    result_ = MMSYSERR_NODRIVER;
    return;
  }
  const unsigned caps = SND_SEQ_PORT_CAP_WRITE |  // every port takes the announcements
                        (weRead ? SND_SEQ_PORT_CAP_SUBS_WRITE : kSendingCaps);
  port_ = CreatePort(seq_, weRead ? "in " : kOutputPrefix, device, caps);
  if (port_ < 0) {
    result_ = MMSYSERR_NOMEM;
    return;
  }
  // A long message goes out in pieces back to back, and what arrives waits in the input pool
  // until our thread takes it (the sequencer drops what finds a pool full): the largest pools,
  // for long messages and bursts.
  snd_seq_set_client_pool_output(seq_, kPoolCells);
  snd_seq_set_client_pool_input(seq_, kPoolCells);
  // An event that does not fit the read buffer is never handed out and blocks every event
  // behind it: room for the largest that a sender's pool can hold.
  snd_seq_set_input_buffer_size(seq_, kLargestEventBytes);
  snd_seq_connect_from(seq_, port_, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
  const int connected = weRead ? snd_seq_connect_from(seq_, port_, device.client, device.port)
                               : snd_seq_connect_to(seq_, port_, device.client, device.port);
  if (connected < 0) result_ = MMSYSERR_NODRIVER;
}

int AlsaSequencer::OpenSendingPort(const AlsaDevice& device) {
  // Nothing is written to it: what came in on an input's client would reach its sink.
  const int port = CreatePort(seq_, kOutputPrefix, device, kSendingCaps);
  if (port < 0) return port;
  // The route that sends from it is published after this (AlsaInput::ServeRoute).
  if (static_cast<std::size_t>(port) < unlinked_.size()) {
    unlinked_[static_cast<std::size_t>(port)].store(false, std::memory_order_relaxed);
  }
  const int connected = snd_seq_connect_to(seq_, port, device.client, device.port);
  if (connected < 0) {
    ClosePort(port);
    return connected;
  }
  return port;
}

void AlsaSequencer::ClosePort(int port) {
  snd_seq_delete_port(seq_, port);  // its subscriptions go with it
}

int AlsaSequencer::SendNow(snd_seq_event_t& event, int port) noexcept {
  snd_seq_ev_set_source(&event, port);
  snd_seq_ev_set_subs(&event);
  snd_seq_ev_set_direct(&event);
  int result = snd_seq_event_output_buffer(seq_, &event);
  // The handle does not block: the kernel takes the event whole, or refuses it at once.
  if (result >= 0) result = snd_seq_drain_output(seq_);
  if (result == 0) return 0;
  snd_seq_drop_output_buffer(seq_);
  return result < 0 ? result : -EAGAIN;  // a part still in the buffer: refused as a whole
}

AlsaSequencer::~AlsaSequencer() {
  if (seq_ != nullptr) snd_seq_close(seq_);
  std::vector<int>& own = OwnClients();
  own.erase(std::remove(own.begin(), own.end(), client_), own.end());
  if (wakeFd_ >= 0) close(wakeFd_);
}

void AlsaSequencer::Wait(std::vector<pollfd>& fds) const {
  WaitForSequencer(seq_, wakeFd_, fds);
}

void AlsaSequencer::Wake() const {
  WakeSequencerWaiter(wakeFd_);
}

bool AlsaSequencer::EndsOurLink(const snd_seq_event_t& event) const {
  const snd_seq_addr_t& addr = event.data.addr;
  switch (event.type) {
    case SND_SEQ_EVENT_CLIENT_EXIT:
      return addr.client == device_.client;
    case SND_SEQ_EVENT_PORT_EXIT:
      return addr.client == device_.client && addr.port == device_.port;
    case SND_SEQ_EVENT_PORT_UNSUBSCRIBED: {
      // Someone else (aconnect -d, a patchbay) took our subscription away: nothing flows any
      // more, as if the device had gone, until the device is opened again.
      const snd_seq_connect_t& link = event.data.connect;
      const auto is = [](const snd_seq_addr_t& a, int client, int port) {
        return a.client == client && a.port == port;
      };
      return (is(link.sender, device_.client, device_.port) && is(link.dest, client_, port_)) ||
             (is(link.sender, client_, port_) && is(link.dest, device_.client, device_.port));
    }
    default:
      return false;
  }
}

// Deleting a port announces the loss of each of its subscriptions before the port's exit, in
// the order that this thread reads them: a port number handed out again is linked by the time
// that anything is sent from it.
void AlsaSequencer::NoteSendingLink(const snd_seq_event_t& event) {
  if (event.type == SND_SEQ_EVENT_PORT_UNSUBSCRIBED) {
    const snd_seq_addr_t& sender = event.data.connect.sender;
    if (sender.client == client_ && sender.port != port_) {
      unlinked_[sender.port].store(true, std::memory_order_relaxed);
    }
  } else if (event.type == SND_SEQ_EVENT_PORT_EXIT && event.data.addr.client == client_) {
    unlinked_[event.data.addr.port].store(false, std::memory_order_relaxed);
  }
}

snd_seq_event_t* AlsaSequencer::NextEvent() {
  for (;;) {
    snd_seq_event_t* event = nullptr;
    const int result = snd_seq_event_input(seq_, &event);
    if (result == -ENOSPC) {
      // The kernel has emptied our queue and goes on queueing what comes next.
      ++overruns_;
      continue;
    }
    if (result < 0 || event == nullptr) return nullptr;
    if (event->source.client != SND_SEQ_CLIENT_SYSTEM) return event;
    if (EndsOurLink(*event)) {
      gone_.store(true, std::memory_order_release);
      // Not every such end changes the device set (a subscription taken away from outside
      // leaves the device listed): the main thread is woken to look all the same.
      device_set_signal::Raise();
    }
    NoteSendingLink(*event);
  }
}

}  // namespace platform
