#include "host/datagram_socket.h"

#include <cstring>

#include "host/console.h"
#include "kestrix/shared_values.h"
#include "util/text.h"

namespace kx {

namespace {

bool from_game_server(const Module& m, const UdpSender& from) {
    return m.server_connected && m.server_address[0] != '\0' && from.port == m.server_port &&
           std::strcmp(from.address, m.server_address) == 0;
}

// Directory data and master datagrams: the frame kinds the master link takes.
bool is_master_frame(const uint8_t* frame, int length) {
    return length >= 4 && (frame[3] == shared::kDirectoryFrameKind || frame[3] == shared::kMasterFrameKind);
}

}  // namespace

SocketOpening open_datagram_socket(Module& m) {
    Platform& p = m.platform;
    const int s = p.udp_open();
    if (s < 0) return SocketOpening::not_created;
    m.datagram_socket = s;
    p.udp_set_nonblocking(s);
    const uint16_t port = static_cast<uint16_t>(m.settings.net_port);
    if (bind_udp_socket(m, s, port, "") != 0) {
        console_print(m, 1, "Network Socket error: cannot bind to port %lu", static_cast<unsigned long>(port));
        m.settings.net_port = 0;
        return SocketOpening::bind_failed;
    }
    return SocketOpening::bound;
}

void drain_datagram_socket(Module& m, HostInterface* host) {
    auto* bytes = reinterpret_cast<uint8_t*>(m.work_buffer);
    for (int taken = 0; taken < kMaxDatagramsPerPass; ++taken) {
        UdpSender from;
        int got = m.platform.udp_receive(m.datagram_socket, bytes, kWorkBufferSize, &from);
        if (got <= 0) break;
        const uint8_t* frame = bytes;
        if (got >= 4 && bytes[0] == 0xFF && bytes[1] == 0xFF && bytes[2] == 0xFF && bytes[3] == 0xFF) {
            frame += 4;
            got -= 4;
            if (got == 0) continue;
        }
        // Anyone on the network can reach this socket: only the game server
        // the host is connected to may speak the server link through it.
        if (!from_game_server(m, from) && !is_master_frame(frame, got)) continue;
        m.datagram_sender = from;
        m.datagram_from_socket = true;
        m.inbound_router(m, host, got, frame);
        m.datagram_from_socket = false;
    }
}

int send_datagram(Module& m, int socket, const void* data, int length, const char* destination) {
    if (destination == nullptr || destination[0] == '\0') return 0;
    char address[64];
    copy_bounded(address, destination, sizeof address - 1);
    uint16_t port = 0;
    if (char* colon = std::strchr(address, ':')) {
        port = static_cast<uint16_t>(parse_decimal(colon + 1));
        *colon = '\0';
    }
    return m.platform.udp_send_to(socket, address, port, data, length);
}

int bind_udp_socket(Module& m, int socket, uint16_t port, const char* local_address) {
    m.platform.udp_set_reuse(socket);
    return m.platform.udp_bind_address(socket, local_address, port) ? 0 : -1;
}

}  // namespace kx
