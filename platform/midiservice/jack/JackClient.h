#pragma once
// The program's one JACK client, shared by every open input and output of a JACK driver. Its
// process callback serves each attached endpoint once per period; its notification callbacks
// tell the endpoints when the port they are connected to goes away, or the server does, and
// count the changes of the set of other clients' ports (DeviceSetGeneration).
#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/midiservice/driver/Gate.h"

namespace platform {

// Something the process callback serves: an open input or output.
class JackEndpoint {
 public:
  // JACK's process thread, once per period while attached. Real time: no lock, no allocation.
  virtual void Process(jack_nframes_t frames) noexcept = 0;
  // JACK's notification thread: `port` (of any client) has gone away.
  virtual void PortGone(jack_port_t* port) noexcept = 0;

 protected:
  ~JackEndpoint() = default;
};

class JackClient {
 public:
  // Main thread. The process's one client, named `name`: the one already open while its server
  // still runs it, else a new one, opened and activated on the server that JACK_DEFAULT_SERVER
  // names (never starting one); null when no server answers. A client whose server has gone is
  // closed before a new one opens (see Close); those who still hold it find it dead.
  static std::shared_ptr<JackClient> Current(const std::string& name);
  // Any thread. Changes each time the ports of other clients may have changed: one was
  // registered, unregistered or renamed, the server went away, or a client opened on a server
  // (the first, or one that came back). The program's own ports coming and going leave it.
  static std::uint64_t DeviceSetGeneration();
  ~JackClient();
  JackClient(const JackClient&) = delete;
  JackClient& operator=(const JackClient&) = delete;

  // Main thread. The libjack handle, for calls while Alive(); null once closed.
  jack_client_t* Handle() const { return client_; }
  // Any thread. False once the server has shut down or thrown the client out, and once the
  // client is closed. A client that is not alive takes no more calls: the caller checks first.
  bool Alive() const { return alive_.load(std::memory_order_acquire); }

  // Main thread. The process callback serves `endpoint` from its next period on, and the
  // notification callbacks report gone ports to it. False when every slot is taken.
  bool Attach(JackEndpoint* endpoint);
  // Main thread. When this returns, the process callback is not inside the endpoint's Process
  // and never enters it again, and no notification reaches it.
  void Detach(JackEndpoint* endpoint);
  // Main thread. True once Close has stopped the client's threads: no callback runs any more.
  bool Closed() const { return client_ == nullptr; }
  // JACK's process thread, inside the process callback. Counts the periods the callback has
  // served, this one included: endpoints that share a port buffer within a period tell the
  // periods apart by it.
  std::uint64_t Period() const noexcept { return periods_; }

  // Main thread. The ports of other clients of MIDI type and the given direction
  // (JackPortIsOutput or JackPortIsInput), in the order JACK reports them; none once the
  // client is not alive (libjack would still list the ports of the server that has gone).
  struct PortInfo {
    std::string fullName;
    std::vector<std::string> aliases;
  };
  std::vector<PortInfo> ForeignMidiPorts(unsigned long direction) const;

 private:
  explicit JackClient(jack_client_t* client) : client_(client) {}
  // Main thread. Opens and activates a client; null when no server answers.
  static std::shared_ptr<JackClient> Open(const std::string& name);
  // Main thread. Closes the libjack handle, once. Calls on a client whose server has gone fail
  // cleanly, and closing it is safe, but only until the process opens its next client: libjack
  // then frees every client left over from a server that has gone, and a handle closed after
  // that is closed twice. So a dead client is closed before any client opens.
  void Close();
  static int ProcessCallback(jack_nframes_t frames, void* self) noexcept;
  static void PortRegistrationCallback(jack_port_id_t id, int registered, void* self) noexcept;
  static void PortRenameCallback(jack_port_id_t id, const char* oldName, const char* newName,
                                 void* self) noexcept;
  static void ShutdownCallback(void* self) noexcept;
  // JACK's notification thread. Notes another client's port as registered or gone. jackd2
  // tells of the ports of a client killed outright as gone about 100 ms before it stops
  // listing them: a list read meanwhile would show a device that is no longer there, and one
  // who opens it then fails. A port told of as gone is not listed until one is registered
  // under its id again (jackd2 hands ids out anew).
  void NoteForeignPort(jack_port_t* port, bool registered) noexcept;
  // JACK's notification thread. Notes our own port `id` as registered or gone; true when it is
  // ours, so that our ports coming and going do not count as a change of the devices. JACK no
  // longer tells whose a port was once it is unregistered: the ids of ours are kept for that.
  bool OwnPortNoted(jack_port_id_t id, bool registered) noexcept;

  // One endpoint that the process callback serves. The main thread keeps the callback out of
  // it without a lock (Gate.h): the gate is open while `endpoint` is attached.
  struct Slot {
    std::atomic<JackEndpoint*> endpoint{nullptr};
    Gate gate{false};
  };
  static constexpr std::size_t kSlots = 64;

  // Set to null by Close on the main thread, after libjack has stopped the threads that run
  // the callbacks; only the main thread and those callbacks read it.
  jack_client_t* client_;
  std::atomic<bool> alive_{true};
  // Only the process thread touches it.
  std::uint64_t periods_ = 0;
  std::array<Slot, kSlots> slots_;
  // The endpoints that hear about gone ports: shared with JACK's notification thread, never
  // with the process thread.
  std::mutex watchersMutex_;
  std::vector<JackEndpoint*> watchers_;
  // The ids of our registered ports; JACK's notification thread alone uses them. Room for a
  // port per slot, twice over; one beyond that counts as another client's.
  std::array<jack_port_id_t, 2 * kSlots> ownPorts_{};
  std::size_t ownPortCount_ = 0;
  // Other clients' ports told of as gone and not registered again since (NoteForeignPort):
  // written by JACK's notification thread, read by the main thread as it lists the ports.
  mutable std::mutex goneMutex_;
  std::vector<jack_port_t*> gone_;
};

// Main thread. Makes sure that no JACK client of this process ever starts a server.
void ForbidJackServerStart();

}  // namespace platform
