// UDP and name lookup of the Win32 platform, on Winsock 2.
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/win32/win32_platform.h"
#include "platform/win32/windows_headers.h"
#include "util/address.h"

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace kx {
namespace {

// Started once, on first use, and kept for the life of the process: the
// module is never told when it is unloaded, and WSACleanup may not be
// called from the unload notification.
bool winsock_ready() {
    static const bool ready = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

SOCKET to_socket(int socket) { return static_cast<SOCKET>(socket); }

}  // namespace

int Win32Platform::udp_open() {
    if (!winsock_ready()) return -1;
    const SOCKET opened = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (opened == INVALID_SOCKET) return -1;
    // Socket handles are small in practice; one that is not cannot be named
    // by the module's int.
    if (opened > SOCKET(INT_MAX)) {
        closesocket(opened);
        return -1;
    }
    // Without this, an ICMP "port unreachable" for an earlier send makes the
    // next receive fail, which would end the draining of datagrams that did
    // arrive.
    BOOL report_resets = FALSE;
    DWORD returned = 0;
    WSAIoctl(opened, SIO_UDP_CONNRESET, &report_resets, sizeof report_resets, nullptr, 0, &returned, nullptr,
             nullptr);
    return int(opened);
}

bool Win32Platform::udp_set_nonblocking(int socket) {
    u_long on = 1;
    return ioctlsocket(to_socket(socket), FIONBIO, &on) == 0;
}

bool Win32Platform::udp_set_reuse(int socket) {
    const BOOL on = TRUE;
    return setsockopt(to_socket(socket), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on) ==
           0;
}

bool Win32Platform::udp_bind(int socket, uint16_t port) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    return ::bind(to_socket(socket), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

bool Win32Platform::udp_bind_address(int socket, const char* local_address, uint16_t port) {
    if (local_address == nullptr || local_address[0] == '\0') return udp_bind(socket, port);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (inet_pton(AF_INET, local_address, &local.sin_addr) != 1) return false;
    return ::bind(to_socket(socket), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

int Win32Platform::udp_receive(int socket, void* buffer, int size, UdpSender* from) {
    if (size <= 0) return 0;
    sockaddr_in remote{};
    int remote_length = sizeof remote;
    int got = ::recvfrom(to_socket(socket), static_cast<char*>(buffer), size, 0, reinterpret_cast<sockaddr*>(&remote),
                         &remote_length);
    if (got == SOCKET_ERROR) {
        // A datagram longer than the buffer arrives cut to the buffer, as it
        // does on other systems; every other error means "nothing now".
        if (WSAGetLastError() != WSAEMSGSIZE) return 0;
        got = size;
    }
    if (got <= 0) return 0;
    if (from != nullptr) {
        *from = UdpSender{};
        if (remote.sin_family == AF_INET) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(&remote.sin_addr);
            std::snprintf(from->address, sizeof from->address, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
            from->port = ntohs(remote.sin_port);
        }
    }
    return got;
}

int Win32Platform::udp_send_to(int socket, const char* address, uint16_t port, const void* data, int length) {
    // inet_addr also takes shortened and octal forms; only a plain dotted
    // quad names an address here, as on other systems.
    if (address == nullptr || length < 0 || !is_dotted_quad(address)) return -1;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = inet_addr(address);
    const int sent = ::sendto(to_socket(socket), static_cast<const char*>(data), length, 0,
                              reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
    return sent == SOCKET_ERROR ? -1 : sent;
}

void Win32Platform::udp_close(int socket) {
    if (socket >= 0) closesocket(to_socket(socket));
}

bool Win32Platform::lookup_host(const char* name, uint8_t address[4]) {
    if (name == nullptr || *name == '\0' || !winsock_ready()) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return false;
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    std::memcpy(address, &ipv4->sin_addr, 4);
    freeaddrinfo(found);
    return true;
}

}  // namespace kx
