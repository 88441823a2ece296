// The host that the reference game server plays its script with: one slot
// of the server SDK's engine (kestrix/server.h), which runs the whole
// anti-cheat session, over the game connection's UDP address. This side
// carries the engine's payloads in datagrams, prints its log lines and
// keeps what the script checks: the module's messages, the screenshots
// saved, the updates delivered.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "kestrix/server.h"
#include "kxpeer/wire.h"
#include "readable.h"
#include "udp_endpoint.h"

namespace kxserver {

using kx::peer::Bytes;

struct Saved {
    int number = 0;
    bool ok = false;
    std::string path, md5;
    size_t size = 0;
};

class Session {
public:
    static constexpr int kSlot = 0;

    Session(kx_server* server, kxtools::UdpEndpoint& socket, std::string address, int port);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::string& address() const { return address_; }
    int port() const { return port_; }
    kx_server* server() { return server_; }

    // A datagram of the module from this host.
    void take(const Bytes& datagram) { kx_server_client_payload(server_, kSlot, datagram.data(), datagram.size()); }
    // The engine's payloads for the host go out; its events are read.
    void flush();
    // Takes the event of the engine (flush() calls it for each).
    void note(const kx_server_event& event);

    bool handshaken() const;
    kx_server_client_state state() const;

    // Sends bytes as they are, unframed.
    void send_raw(const Bytes& datagram) { socket_.send(address_, port_, datagram); }
    // The frame of a console line as the engine would send it now (not sent).
    Bytes framed_console_line(const std::string& text);

    // The module's messages received since the last call, oldest first.
    std::deque<Bytes> take_received();
    const std::vector<Saved>& screenshots() const { return screenshots_; }
    const std::string& delivered_package() const { return delivered_; }
    // The reason of the engine's kick ("" none): the server then drops the host.
    const std::string& kick_reason() const { return kick_reason_; }
    int piece_requests() const { return piece_requests_; }

private:
    kx_server* server_;
    kxtools::UdpEndpoint& socket_;
    std::string address_;
    int port_;
    std::deque<Bytes> received_;
    std::vector<Saved> screenshots_;
    std::string delivered_;
    std::string kick_reason_;
    int piece_requests_ = 0;
};

// Prints one line of the server's log: "[server] TEXT".
void log_line(const std::string& text);

using kxtools::readable;

}  // namespace kxserver
