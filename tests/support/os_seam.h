// The few operating-system calls that tests make themselves, behind one
// header with a file per system (posix/, win32/), so that the tests above
// read the same on Linux and on Windows.
#pragma once

#include <cstdint>
#include <string>

namespace kx::test {

// Raises a real access violation: a write to a page that allows no access.
[[noreturn]] void cause_access_violation();

// Stands in for the host's own crash handler for access violations while the
// object lives, and puts back what was there before.
class HostFaultHandler {
public:
    HostFaultHandler();
    ~HostFaultHandler();
    HostFaultHandler(const HostFaultHandler&) = delete;
    HostFaultHandler& operator=(const HostFaultHandler&) = delete;

    // Raises an access-violation signal or exception outside any guard and
    // reports whether this handler received it.
    bool receives_faults();

private:
    struct Saved;
    Saved* saved_;
};

// Loads a library as a host does; null on failure, with the system's reason
// in library_error().
void* open_library(const char* path);
void* library_symbol(void* library, const char* name);
void close_library(void* library);
std::string library_error();

// A UDP port of the loopback address that nobody holds at the moment.
uint16_t free_udp_port();

// Of a socket of the system's platform (its socket ids are the system's):
// the local port it is bound to (0 when none), and whether a datagram waits
// on it within 5 seconds. The wait ends as soon as one is there.
uint16_t udp_bound_port(int socket);
bool udp_wait_readable(int socket);

// A UDP port on all local addresses held by a socket of the test's own, so
// that no other socket may share it, even one that asks for address reuse
// (POSIX: bound without reuse; Windows: bound for exclusive use). Released
// with the object; port() is 0 when the socket could not be bound.
class HeldUdpPort {
public:
    HeldUdpPort();
    ~HeldUdpPort();
    HeldUdpPort(const HeldUdpPort&) = delete;
    HeldUdpPort& operator=(const HeldUdpPort&) = delete;
    uint16_t port() const { return port_; }

private:
    intptr_t socket_ = -1;
    uint16_t port_ = 0;
};

// Sets a variable of the process's environment, as the libraries it loads
// read it; a null value removes it.
void set_environment(const char* name, const char* value);

}  // namespace kx::test
