/*
 * Exchanges IPv4 UDP datagrams through one socket, which the object owns and closes when
 * destroyed. A successful open must come before receive and send. Waiting is done by poll in
 * receive, so the timeout is chosen per call.
 */
#include "udp_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace kxtools {

UdpEndpoint::~UdpEndpoint() {
    if (socket_ >= 0) ::close(socket_);
}

bool UdpEndpoint::open(const std::string& bind_address, int port) {
    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (socket_ < 0) return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, bind_address.c_str(), &local.sin_addr) != 1) return false;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
    socklen_t length = sizeof local;
    // Port 0 lets the system choose, so the real port is read back for port() to report.
    getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    return true;
}

bool UdpEndpoint::receive(Datagram& datagram, int wait_ms) {
    pollfd in{socket_, POLLIN, 0};
    // A timeout gives 0 and an error -1; both count as no datagram. A negative wait_ms waits
    // without a time limit.
    if (poll(&in, 1, wait_ms) <= 0) return false;
    // Larger than any UDP payload over IPv4, so no datagram is cut.
    uint8_t buffer[65536];
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    const ssize_t got = ::recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    // Zero is a valid empty datagram and returns true with no bytes.
    if (got < 0) return false;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    datagram.address = text;
    datagram.port = ntohs(from.sin_port);
    datagram.bytes.assign(buffer, buffer + got);
    return true;
}

bool UdpEndpoint::send(const std::string& address, int port, const void* data, size_t length) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return false;
    return ::sendto(socket_, data, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == ssize_t(length);
}

uint64_t now_ms() {
    timespec now{};
    // The monotonic clock ignores changes to the system time, so differences between two readings
    // stay meaningful.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
}

}  // namespace kxtools
