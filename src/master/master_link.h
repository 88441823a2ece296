// The master-server datagram link: the 30-minute query and the files that
// master servers send back in blocks.
#pragma once

#include <cstdint>

#include "host/module.h"

namespace kx {

inline constexpr uint32_t kMasterQueryIntervalMs = 1800000;
inline constexpr uint32_t kRestartIntervalMs = 5000;
inline constexpr int kMaxRestarts = 6;

// The periodic master-server query, with the work pass's start tick.
void run_master_query(Module& m, HostInterface* host, uint32_t now);

// Body of an inbound packet of frame kind 'C': a master-server datagram.
void receive_master_datagram(Module& m, int length, const uint8_t* data);

// Sends data to "address:port" (dotted IPv4; no port reads as 0). Returns
// the bytes sent or -1, or 0 when the destination text is empty.
int send_datagram(Module& m, int socket, const void* data, int length, const char* destination);

// Switches address reuse on and binds the socket to port on the local
// address (all local addresses when the text is empty). 0 on success.
int bind_udp_socket(Module& m, int socket, uint16_t port, const char* local_address);

}  // namespace kx
