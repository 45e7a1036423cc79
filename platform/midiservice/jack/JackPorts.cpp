#include "platform/midiservice/jack/JackPorts.h"

#include <cerrno>

namespace platform {
namespace {

// JACK refuses port names longer than this (with the client name and the colon).
std::string FittingPortName(const std::string& name, jack_client_t* client) {
  const std::size_t room = static_cast<std::size_t>(jack_port_name_size()) -
                           std::char_traits<char>::length(jack_get_client_name(client)) - 2;
  return name.size() <= room ? name : name.substr(0, room);
}

}  // namespace

JackLink::JackLink(std::shared_ptr<JackClient> client, const JackDevice& device, const char* prefix,
                   unsigned long flags)
    : client_(std::move(client)),
      peerName_(device.fullName),
      weSend_((flags & JackPortIsOutput) != 0),
      peer_(client_->Alive() ? jack_port_by_name(client_->Handle(), device.fullName.c_str())
                             : nullptr) {
  if (peer_ == nullptr) gone_.store(true, std::memory_order_relaxed);
  if (!client_->Alive()) return;
  const std::string base = std::string(prefix) + " " + device.name;
  for (int copy = 1; port_ == nullptr && copy <= 16; ++copy) {
    const std::string suffix = copy == 1 ? std::string() : " #" + std::to_string(copy);
    const std::string name = FittingPortName(base, client_->Handle()) + suffix;
    port_ = jack_port_register(client_->Handle(), name.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
  }
}

JackLink::~JackLink() {
  if (port_ != nullptr && client_->Alive()) {
    // Unlinked first: PipeWire's JACK keeps something of a port unregistered while linked, and
    // a port that this client links later to a peer of that name, once the peer has restarted,
    // then carries nothing at all.
    jack_port_disconnect(client_->Handle(), port_);
    jack_port_unregister(client_->Handle(), port_);
  }
}

MMRESULT JackLink::Registration() const {
  if (!client_->Alive()) return MMSYSERR_NODRIVER;
  return port_ == nullptr ? MMSYSERR_NOMEM : MMSYSERR_NOERROR;
}

MMRESULT JackLink::Connect() {
  if (const MMRESULT failure = Registration()) return failure;
  // The peer may have gone between the enumeration and the watch that the owner set up.
  if (peer_ == nullptr || jack_port_by_name(client_->Handle(), peerName_.c_str()) != peer_) {
    return MMSYSERR_NODRIVER;
  }
  const char* ours = jack_port_name(port_);
  const int result = weSend_ ? jack_connect(client_->Handle(), ours, peerName_.c_str())
                             : jack_connect(client_->Handle(), peerName_.c_str(), ours);
  return result == 0 || result == EEXIST ? MMSYSERR_NOERROR : MMSYSERR_NODRIVER;
}

}  // namespace platform
