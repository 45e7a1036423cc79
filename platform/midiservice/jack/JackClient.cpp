#include "platform/midiservice/jack/JackClient.h"

#include <jack/midiport.h>

#include <algorithm>
#include <cstdlib>

#include "platform/midiservice/driver/DeviceSetSignal.h"

namespace platform {
namespace {

void Silent(const char*) {}

// The client that JackClient::Current hands out. Main thread only.
std::shared_ptr<JackClient>& CurrentClient() {
  static std::shared_ptr<JackClient> current;
  return current;
}

// Counts the changes of the other clients' ports, over every client the process opens.
std::atomic<std::uint64_t>& Generation() {
  static std::atomic<std::uint64_t> generation{0};
  return generation;
}

// Any thread.
void DeviceSetChanged() {
  Generation().fetch_add(1, std::memory_order_release);
  device_set_signal::Raise();
}

}  // namespace

void ForbidJackServerStart() {
  setenv("JACK_NO_START_SERVER", "1", 0);
}

std::shared_ptr<JackClient> JackClient::Current(const std::string& name) {
  std::shared_ptr<JackClient>& current = CurrentClient();
  if (current != nullptr && current->Alive()) return current;
  // A live client is kept rather than opened anew: one closed and opened again at once may
  // find its name still taken and become "Morvane-01". A dead one is closed before the next
  // opens (see Close).
  if (current != nullptr) current->Close();
  current = Open(name);
  // The ports of a server that was not there are new: the first server, or one that is back.
  if (current != nullptr) DeviceSetChanged();
  return current;
}

std::uint64_t JackClient::DeviceSetGeneration() {
  return Generation().load(std::memory_order_acquire);
}

std::shared_ptr<JackClient> JackClient::Open(const std::string& name) {
  ForbidJackServerStart();
  // With no server, libjack prints its attempts to connect; a program that looks for a server
  // at each enumeration has nothing to report there.
  jack_set_error_function(Silent);
  jack_set_info_function(Silent);
  jack_status_t status{};
  jack_client_t* handle = jack_client_open(name.c_str(), JackNoStartServer, &status);
  jack_set_error_function(nullptr);
  jack_set_info_function(nullptr);
  if (handle == nullptr) return nullptr;
  std::shared_ptr<JackClient> client(new JackClient(handle));
  jack_set_process_callback(handle, &JackClient::ProcessCallback, client.get());
  jack_set_port_registration_callback(handle, &JackClient::PortRegistrationCallback, client.get());
  jack_set_port_rename_callback(handle, &JackClient::PortRenameCallback, client.get());
  jack_on_shutdown(handle, &JackClient::ShutdownCallback, client.get());
  if (jack_activate(handle) != 0) return nullptr;  // the destructor closes the client
  return client;
}

JackClient::~JackClient() {
  Close();
}

void JackClient::Close() {
  if (Closed()) return;
  if (Alive()) jack_deactivate(client_);
  alive_.store(false, std::memory_order_release);
  jack_client_close(client_);
  client_ = nullptr;
}

bool JackClient::Attach(JackEndpoint* endpoint) {
  for (Slot& slot : slots_) {
    if (slot.endpoint.load(std::memory_order_relaxed) != nullptr) continue;
    {
      std::lock_guard<std::mutex> lock(watchersMutex_);
      watchers_.push_back(endpoint);
    }
    slot.endpoint.store(endpoint, std::memory_order_relaxed);
    slot.gate.Open();  // publishes the endpoint to the process callback
    return true;
  }
  return false;
}

void JackClient::Detach(JackEndpoint* endpoint) {
  {
    std::lock_guard<std::mutex> lock(watchersMutex_);
    std::erase(watchers_, endpoint);
  }
  for (Slot& slot : slots_) {
    if (slot.endpoint.load(std::memory_order_relaxed) != endpoint) continue;
    slot.gate.Close();
    slot.gate.WaitOutside([this] { return Closed(); });
    slot.endpoint.store(nullptr, std::memory_order_relaxed);  // the slot is free again
  }
}

std::vector<JackClient::PortInfo> JackClient::ForeignMidiPorts(unsigned long direction) const {
  std::vector<PortInfo> ports;
  if (!Alive()) return ports;
  const char** names = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, direction);
  if (names == nullptr) return ports;
  const int nameSize = jack_port_name_size();
  std::vector<char> alias1(nameSize), alias2(nameSize);
  std::lock_guard<std::mutex> lock(goneMutex_);
  for (const char** name = names; *name != nullptr; ++name) {
    jack_port_t* port = jack_port_by_name(client_, *name);
    if (port == nullptr || jack_port_is_mine(client_, port)) continue;
    if (std::find(gone_.begin(), gone_.end(), port) != gone_.end()) continue;
    PortInfo info{*name, {}};
    char* aliases[2] = {alias1.data(), alias2.data()};
    const int count = jack_port_get_aliases(port, aliases);
    for (int i = 0; i < count; ++i) info.aliases.emplace_back(aliases[i]);
    ports.push_back(std::move(info));
  }
  jack_free(names);
  return ports;
}

int JackClient::ProcessCallback(jack_nframes_t frames, void* self) noexcept {
  auto* client = static_cast<JackClient*>(self);
  ++client->periods_;
  for (Slot& slot : client->slots_) {
    const GatePass pass(slot.gate);
    if (pass) slot.endpoint.load(std::memory_order_relaxed)->Process(frames);
  }
  return 0;
}

void JackClient::PortRegistrationCallback(jack_port_id_t id, int registered, void* self) noexcept {
  auto* client = static_cast<JackClient*>(self);
  jack_port_t* port = jack_port_by_id(client->client_, id);
  if (!client->OwnPortNoted(id, registered != 0)) {
    client->NoteForeignPort(port, registered != 0);
    DeviceSetChanged();
  }
  if (registered != 0) return;
  std::lock_guard<std::mutex> lock(client->watchersMutex_);
  for (JackEndpoint* endpoint : client->watchers_) endpoint->PortGone(port);
}

void JackClient::PortRenameCallback(jack_port_id_t id, const char*, const char*,
                                    void* self) noexcept {
  auto* client = static_cast<JackClient*>(self);
  const auto own = client->ownPorts_.begin() + client->ownPortCount_;
  if (std::find(client->ownPorts_.begin(), own, id) == own) DeviceSetChanged();
}

void JackClient::NoteForeignPort(jack_port_t* port, bool registered) noexcept {
  if (port == nullptr) return;
  std::lock_guard<std::mutex> lock(goneMutex_);
  const auto found = std::find(gone_.begin(), gone_.end(), port);
  if (registered && found != gone_.end()) gone_.erase(found);
  if (registered || found != gone_.end()) return;
  try {
    gone_.push_back(port);
  } catch (const std::bad_alloc&) {
    // Unlisted only once the server lists it no more: no worse than without the note.
  }
}

bool JackClient::OwnPortNoted(jack_port_id_t id, bool registered) noexcept {
  const auto begin = ownPorts_.begin();
  const auto end = begin + ownPortCount_;
  if (!registered) {
    const auto found = std::find(begin, end, id);
    if (found == end) return false;
    *found = *(end - 1);  // the order does not matter
    --ownPortCount_;
    return true;
  }
  jack_port_t* port = jack_port_by_id(client_, id);
  if (port == nullptr || !jack_port_is_mine(client_, port)) return false;
  if (ownPortCount_ == ownPorts_.size()) return false;
  ownPorts_[ownPortCount_++] = id;
  return true;
}

void JackClient::ShutdownCallback(void* self) noexcept {
  static_cast<JackClient*>(self)->alive_.store(false, std::memory_order_release);
  DeviceSetChanged();  // no server, no devices
}

}  // namespace platform
