#include "support/os_seam.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kx::test {
namespace {

volatile sig_atomic_t g_host_handler_calls = 0;
void host_handler(int) { g_host_handler_calls = g_host_handler_calls + 1; }

}  // namespace

void cause_access_violation() {
    static void* const page = mmap(nullptr, size_t(sysconf(_SC_PAGESIZE)), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
    __builtin_unreachable();
}

struct HostFaultHandler::Saved {
    struct sigaction before {};
};

HostFaultHandler::HostFaultHandler() : saved_(new Saved) {
    struct sigaction mine {};
    mine.sa_handler = host_handler;
    sigemptyset(&mine.sa_mask);
    sigaction(SIGSEGV, &mine, &saved_->before);
}

HostFaultHandler::~HostFaultHandler() {
    sigaction(SIGSEGV, &saved_->before, nullptr);
    delete saved_;
}

bool HostFaultHandler::receives_faults() {
    const int calls = g_host_handler_calls;
    raise(SIGSEGV);
    return g_host_handler_calls == calls + 1;
}

void* open_library(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void* library_symbol(void* library, const char* name) { return dlsym(library, name); }
void close_library(void* library) { dlclose(library); }
std::string library_error() {
    const char* reason = dlerror();
    return reason != nullptr ? reason : "";
}

uint16_t free_udp_port() {
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(probe);
    return port;
}

uint16_t udp_bound_port(int socket) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
}

bool udp_wait_readable(int socket) {
    pollfd entry{socket, POLLIN, 0};
    return poll(&entry, 1, 5000) == 1;
}

HeldUdpPort::HeldUdpPort() {
    const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (holder < 0) return;
    socket_ = holder;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0) port_ = udp_bound_port(holder);
}

HeldUdpPort::~HeldUdpPort() {
    if (socket_ >= 0) ::close(int(socket_));
}

void set_environment(const char* name, const char* value) {
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

}  // namespace kx::test
