#include "platform/midiservice/alsa/AlsaDeviceWatch.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/midiservice/alsa/AlsaSequencer.h"
#include "platform/midiservice/driver/DeviceSetSignal.h"

namespace platform {

AlsaDeviceWatch::AlsaDeviceWatch(std::atomic<std::uint64_t>& generation) : generation_(generation) {
  seq_ = OpenSequencerQuietly();
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (seq_ == nullptr || wakeFd_ < 0 || !Subscribe()) return;
  // After subscribing: a client that starts from now on is announced, the others are found
  // here (one may be both).
  NoteOwnClients();
  thread_ = std::thread(&AlsaDeviceWatch::Run, this);
}

AlsaDeviceWatch::~AlsaDeviceWatch() {
  if (thread_.joinable()) {
    stopping_.store(true, std::memory_order_release);
    WakeSequencerWaiter(wakeFd_);
    thread_.join();
  }
  if (seq_ != nullptr) snd_seq_close(seq_);
  if (wakeFd_ >= 0) close(wakeFd_);
}

bool AlsaDeviceWatch::Subscribe() {
  snd_seq_nonblock(seq_, 1);
  snd_seq_set_client_name(seq_, "Morvane");
  // Takes the announcements and nothing else: no patchbay lists or connects it.
  const int port = snd_seq_create_simple_port(seq_, "device watch",
                                              SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                              SND_SEQ_PORT_TYPE_APPLICATION);
  return port >= 0 &&
         snd_seq_connect_from(seq_, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) >= 0;
}

void AlsaDeviceWatch::NoteOwnClients() noexcept {
  snd_seq_client_info_t* client;
  snd_seq_client_info_alloca(&client);
  snd_seq_client_info_set_client(client, -1);
  while (snd_seq_query_next_client(seq_, client) >= 0) {
    const int number = snd_seq_client_info_get_client(client);
    if (snd_seq_client_info_get_pid(client) == getpid()) own_.set(number);
  }
}

bool AlsaDeviceWatch::OfThisProcess(int client) const noexcept {
  snd_seq_client_info_t* info;
  snd_seq_client_info_alloca(&info);
  return snd_seq_get_any_client_info(seq_, client, info) >= 0 &&
         snd_seq_client_info_get_pid(info) == getpid();
}

void AlsaDeviceWatch::Run() noexcept {
  std::vector<pollfd> fds;
  fds.reserve(8);
  while (!stopping_.load(std::memory_order_acquire)) {
    for (;;) {
      snd_seq_event_t* event = nullptr;
      const int result = snd_seq_event_input(seq_, &event);
      if (result == -ENOSPC) {
        // Announcements were lost: any change may have been among them.
        Changed();
        continue;
      }
      if (result < 0 || event == nullptr) break;
      Note(*event);
    }
    WaitForSequencer(seq_, wakeFd_, fds);
  }
}

void AlsaDeviceWatch::Note(const snd_seq_event_t& event) noexcept {
  if (event.source.client != SND_SEQ_CLIENT_SYSTEM) return;
  const int client = event.data.addr.client;
  if (client == SND_SEQ_CLIENT_SYSTEM || client < 0 ||
      static_cast<std::size_t>(client) >= own_.size()) {
    return;  // the system's own ports are no devices
  }
  switch (event.type) {
    case SND_SEQ_EVENT_CLIENT_START:
      // Asked while the client is there; one that has gone again by now counts as a change,
      // which at worst costs an enumeration.
      if (OfThisProcess(client)) {
        own_.set(client);
        return;
      }
      own_.reset(client);  // its number was ours once
      break;
    case SND_SEQ_EVENT_CLIENT_EXIT:
      if (own_.test(client)) {
        own_.reset(client);
        return;
      }
      break;
    case SND_SEQ_EVENT_CLIENT_CHANGE:
    case SND_SEQ_EVENT_PORT_START:
    case SND_SEQ_EVENT_PORT_EXIT:
    case SND_SEQ_EVENT_PORT_CHANGE:
      if (own_.test(client)) return;
      break;
    default:
      return;  // subscriptions: no device comes or goes
  }
  Changed();
}

void AlsaDeviceWatch::Changed() noexcept {
  generation_.fetch_add(1, std::memory_order_release);
  device_set_signal::Raise();
}

}  // namespace platform
