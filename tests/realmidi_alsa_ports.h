#pragma once
// Sequencer addresses for the tests against the ALSA sequencer: where a client's port is, as
// aconnect and the kernel know it.
#include <alsa/asoundlib.h>

#include <string>

namespace realmidi {

namespace detail {
// Into `found`: the address of the port named `portName` of the sequencer client numbered
// `client`, when it has one.
inline void FindPortOfClient(snd_seq_t* seq, int client, const std::string& portName,
                             snd_seq_addr_t& found) {
  snd_seq_port_info_t* port;
  snd_seq_port_info_alloca(&port);
  snd_seq_port_info_set_client(port, client);
  snd_seq_port_info_set_port(port, -1);
  while (snd_seq_query_next_port(seq, port) >= 0) {
    if (portName == snd_seq_port_info_get_name(port)) found = *snd_seq_port_info_get_addr(port);
  }
}
}  // namespace detail

// The sequencer address of a port, found by client and port name; {-1, -1} when none has them.
inline snd_seq_addr_t FindPort(const std::string& clientName, const std::string& portName) {
  snd_seq_addr_t found{static_cast<unsigned char>(-1), static_cast<unsigned char>(-1)};
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) return found;
  snd_seq_client_info_t* client;
  snd_seq_client_info_alloca(&client);
  snd_seq_client_info_set_client(client, -1);
  while (snd_seq_query_next_client(seq, client) >= 0) {
    if (clientName != snd_seq_client_info_get_name(client)) continue;
    detail::FindPortOfClient(seq, snd_seq_client_info_get_client(client), portName, found);
  }
  snd_seq_close(seq);
  return found;
}

// The address of the port named `portName` of the sequencer client numbered `client`;
// {-1, -1} when it has none.
inline snd_seq_addr_t PortOfClient(int client, const std::string& portName) {
  snd_seq_addr_t found{static_cast<unsigned char>(-1), static_cast<unsigned char>(-1)};
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) return found;
  detail::FindPortOfClient(seq, client, portName, found);
  snd_seq_close(seq);
  return found;
}

inline std::string Address(const snd_seq_addr_t& addr) {
  return std::to_string(addr.client) + ":" + std::to_string(addr.port);
}

}  // namespace realmidi
