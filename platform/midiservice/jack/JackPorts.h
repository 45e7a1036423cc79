#pragma once
// What an open JACK input and output share: our own port, named after the device it connects
// to, and the peer port it is connected to, watched for going away.
#include <jack/jack.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/midiservice/driver/MidiTypes.h"
#include "platform/midiservice/jack/JackClient.h"

namespace platform {

// A device as an enumeration found it.
struct JackDevice {
  std::string name;      // the device name a user sees
  std::string fullName;  // the peer port's full JACK name
  // The JACK client before the first ':' of the full name, or for a bridged ALSA port the ALSA
  // client that the naming groups it by.
  std::string client;
};

class JackLink {
 public:
  // Main thread. Registers our port "<prefix> <device name>" (made unique when the device is
  // open twice) with `flags` (JackPortIsInput or JackPortIsOutput); nothing on a client that
  // is not alive.
  JackLink(std::shared_ptr<JackClient> client, const JackDevice& device, const char* prefix,
           unsigned long flags);
  // Main thread. Unregisters our port; the owner has detached from the client before.
  ~JackLink();
  JackLink(const JackLink&) = delete;
  JackLink& operator=(const JackLink&) = delete;

  // Main thread. 0 when our port is registered; MMSYSERR_NODRIVER when the server no longer
  // runs the client (the code of a device that has gone), MMSYSERR_NOMEM when JACK refused.
  MMRESULT Registration() const;
  // Main thread, after the owner attached to the client (so that a peer going away from now on
  // is heard of). Connects our port to the peer in the direction of the data; 0 or a code.
  MMRESULT Connect();
  // JACK's notification thread.
  void PortGone(jack_port_t* port) noexcept {
    if (port == peer_) gone_.store(true, std::memory_order_release);
  }
  // Any thread.
  bool Connected() const { return client_->Alive() && !gone_.load(std::memory_order_acquire); }

  JackClient& Client() const { return *client_; }
  jack_port_t* Port() const { return port_; }

 private:
  const std::shared_ptr<JackClient> client_;
  const std::string peerName_;
  const bool weSend_;
  jack_port_t* const peer_;
  jack_port_t* port_ = nullptr;
  std::atomic<bool> gone_{false};
};

}  // namespace platform
