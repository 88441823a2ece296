// A non-blocking UDP socket bound on a local port, for the reference
// servers: receive with the sender, send to an address and port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxtools {

struct Datagram {
    std::string address;  // dotted
    int port = 0;
    std::vector<uint8_t> bytes;
};

class UdpEndpoint {
public:
    UdpEndpoint() = default;
    ~UdpEndpoint();
    UdpEndpoint(const UdpEndpoint&) = delete;
    UdpEndpoint& operator=(const UdpEndpoint&) = delete;

    // Binds on bind_address (dotted) and port; port 0 takes a free one.
    bool open(const std::string& bind_address, int port);
    int port() const { return port_; }
    // Waits at most wait_ms for a datagram; false when none came.
    bool receive(Datagram& datagram, int wait_ms);
    bool send(const std::string& address, int port, const void* data, size_t length);
    bool send(const std::string& address, int port, const std::vector<uint8_t>& bytes) {
        return send(address, port, bytes.data(), bytes.size());
    }

private:
    int socket_ = -1;
    int port_ = 0;
};

uint64_t now_ms();

}  // namespace kxtools
