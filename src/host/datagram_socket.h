// The module's own UDP socket on port KX_NETPORT: opened and drained by the
// frame cycle, and opened early by a master query that finds it closed;
// the master link sends its datagrams from it.
#pragma once

#include "host/module.h"

namespace kx {

enum class SocketOpening { not_created, bind_failed, bound };

// Creates the socket (m.datagram_socket), makes it non-blocking and binds it
// to KX_NETPORT on all local addresses with address reuse. On a bind failure
// it prints the message, clears KX_NETPORT and leaves the socket open.
SocketOpening open_datagram_socket(Module& m);

// Datagrams taken from the socket in one pass; the rest wait for the next
// pass (or are dropped by the system when they keep coming), so that a
// flood from anyone on the network cannot hold the game's frame.
inline constexpr int kMaxDatagramsPerPass = 256;

// Receives up to kMaxDatagramsPerPass waiting datagrams into work_buffer
// and routes them: a leading 0xFF 0xFF 0xFF 0xFF is removed; only master
// frames are taken from senders other than the connected game server.
void drain_datagram_socket(Module& m, HostInterface* host);

// Sends data to "address:port" (dotted IPv4; no port reads as 0). Returns
// the bytes sent or -1, or 0 when the destination text is empty.
int send_datagram(Module& m, int socket, const void* data, int length, const char* destination);

// Switches address reuse on and binds the socket to port on the local
// address (all local addresses when the text is empty). 0 on success.
int bind_udp_socket(Module& m, int socket, uint16_t port, const char* local_address);

}  // namespace kx
