// Everything the module needs from the operating system, behind one narrow
// interface: posix/ for Linux, fake/ for tests. Protocol code never includes
// a system header for these services.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace kx {

struct LocalTime {
    int year = 1970;   // four digits
    int month = 1;     // 1..12
    int day = 1;       // 1..31
    int hour = 0;      // 0..23
    int minute = 0;
    int second = 0;
    int weekday = 4;   // 0 = Sunday
};

struct MemoryInfo {
    uint32_t page_size = 0;
    uintptr_t lowest_address = 0;
    uintptr_t highest_address = 0;
};

// The sender of a received datagram: dotted IPv4 text and port.
struct UdpSender {
    char address[16] = {};
    uint16_t port = 0;
};

// Result of Platform::guarded_call.
enum class GuardOutcome { completed, fault };

class Platform {
public:
    virtual ~Platform() = default;

    // Time. The tick is a 32-bit millisecond counter that wraps.
    virtual uint32_t tick() = 0;
    virtual int64_t calendar_time() = 0;  // seconds since 1970
    virtual LocalTime local_time() = 0;

    // Files. Paths use '\' as the module writes them; implementations map it.
    virtual std::string current_directory() = 0;
    virtual bool make_directory(const char* path) = 0;  // true also when it exists
    virtual bool remove_file(const char* path) = 0;
    virtual bool make_writable(const char* path) = 0;
    virtual std::FILE* open_file(const char* path, const char* mode) = 0;
    // Flushes the stream and asks the system to put it on the disk now.
    virtual void flush_to_disk(std::FILE* file) = 0;

    // Process.
    virtual uint32_t process_id() = 0;
    virtual MemoryInfo memory_info() = 0;

    // Dynamic libraries; handles are opaque, null on failure.
    virtual void* load_library(const char* path) = 0;
    virtual void* find_routine(void* library, const char* name) = 0;
    virtual void free_library(void* library) = 0;

    // UDP. A socket is a small non-negative number, -1 for none.
    virtual int udp_open() = 0;
    virtual bool udp_set_nonblocking(int socket) = 0;
    virtual bool udp_set_reuse(int socket) = 0;
    virtual bool udp_bind(int socket, uint16_t port) = 0;  // all local addresses
    // Binds to one local address (dotted IPv4); an empty or null text means
    // all local addresses.
    virtual bool udp_bind_address(int socket, const char* local_address, uint16_t port) {
        if (local_address == nullptr || local_address[0] == '\0') return udp_bind(socket, port);
        return false;
    }
    // Bytes received (> 0), or 0 when nothing is waiting or on error. When
    // from is not null it receives the sender of the datagram.
    virtual int udp_receive(int socket, void* buffer, int size, UdpSender* from) = 0;
    // Address is a dotted IPv4 text. Returns bytes sent or -1.
    virtual int udp_send_to(int socket, const char* address, uint16_t port, const void* data, int length) = 0;
    virtual void udp_close(int socket) = 0;
    // Host-name lookup: the first IPv4 address, bytes in network order.
    virtual bool lookup_host(const char* name, uint8_t address[4]) = 0;

    // Runs fn(context) and reports whether an operating-system fault (access
    // violation, bus error, illegal instruction, arithmetic trap) was raised
    // in it. The host's own fault handlers are in place again on return.
    virtual GuardOutcome guarded_call(void (*fn)(void*), void* context) = 0;

    // The library file extension, ".so" or ".dll", and the platform letter.
    virtual const char* library_extension() const = 0;
    virtual char platform_letter() const = 0;
};

// The platform the exported module runs on.
Platform& system_platform();

}  // namespace kx
