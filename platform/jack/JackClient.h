#pragma once
// The program's one JACK client, shared by every open input and output of a JACK driver. Its
// process callback serves each attached endpoint once per period; its notification callbacks
// tell the endpoints when the port they are connected to goes away, or the server does.
#include <jack/jack.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
  // Main thread. Opens and activates a client named `name` on the server that
  // JACK_DEFAULT_SERVER names, never starting one; null when no server answers.
  static std::shared_ptr<JackClient> Open(const std::string& name);
  ~JackClient();
  JackClient(const JackClient&) = delete;
  JackClient& operator=(const JackClient&) = delete;

  jack_client_t* Handle() const { return client_; }
  // Any thread. False once the server has shut down or thrown the client out.
  bool Alive() const { return alive_.load(std::memory_order_acquire); }

  // Main thread. The process callback serves `endpoint` from its next period on, and the
  // notification callbacks report gone ports to it. False when every slot is taken.
  bool Attach(JackEndpoint* endpoint);
  // Main thread. When this returns, the process callback is not inside the endpoint's Process
  // and never enters it again, and no notification reaches it.
  void Detach(JackEndpoint* endpoint);
  // Main thread. Waits until the process callback is not inside the endpoint's Process (it may
  // enter it again afterwards). Returns at once when the server no longer runs the client.
  void WaitOutsideProcess(const JackEndpoint* endpoint) const;

  // Main thread. The ports of other clients of MIDI type and the given direction
  // (JackPortIsOutput or JackPortIsInput), in the order JACK reports them.
  struct PortInfo {
    std::string fullName;
    std::vector<std::string> aliases;
  };
  std::vector<PortInfo> ForeignMidiPorts(unsigned long direction) const;

 private:
  explicit JackClient(jack_client_t* client) : client_(client) {}
  static int ProcessCallback(jack_nframes_t frames, void* self) noexcept;
  static void PortRegistrationCallback(jack_port_id_t id, int registered, void* self) noexcept;
  static void ShutdownCallback(void* self) noexcept;

  struct Slot {
    std::atomic<JackEndpoint*> endpoint{nullptr};
    std::atomic<bool> inProcess{false};
  };
  static constexpr std::size_t kSlots = 64;

  jack_client_t* const client_;
  std::atomic<bool> alive_{true};
  std::array<Slot, kSlots> slots_;
  // The endpoints that hear about gone ports: shared with JACK's notification thread, never
  // with the process thread.
  std::mutex watchersMutex_;
  std::vector<JackEndpoint*> watchers_;
};

// Main thread. Makes sure that no JACK client of this process ever starts a server.
void ForbidJackServerStart();

}  // namespace platform
