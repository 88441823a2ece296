#include "support/os_seam.h"

#include "platform/win32/windows_headers.h"

namespace kx::test {
namespace {

// Marks the access violations that receives_faults raises itself.
constexpr ULONG_PTR kProbeMark = 0x4B58u;
volatile LONG g_host_handler_calls = 0;

// The host's handler comes last, after every other vectored handler, as a
// crash reporter's would; it takes only the probe and lets real faults go.
LONG CALLBACK host_handler(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record->NumberParameters != 2 ||
        record->ExceptionInformation[1] != kProbeMark) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    InterlockedIncrement(&g_host_handler_calls);
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

void cause_access_violation() {
    static void* const page = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
    *static_cast<volatile int*>(page) = 1;
    __builtin_unreachable();
}

struct HostFaultHandler::Saved {
    void* handler = nullptr;
};

HostFaultHandler::HostFaultHandler() : saved_(new Saved) {
    saved_->handler = AddVectoredExceptionHandler(0, host_handler);
}

HostFaultHandler::~HostFaultHandler() {
    if (saved_->handler != nullptr) RemoveVectoredExceptionHandler(saved_->handler);
    delete saved_;
}

bool HostFaultHandler::receives_faults() {
    const LONG calls = g_host_handler_calls;
    const ULONG_PTR arguments[2] = {1, kProbeMark};
    RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 2, arguments);
    return g_host_handler_calls == calls + 1;
}

void* open_library(const char* path) { return reinterpret_cast<void*>(LoadLibraryA(path)); }

void* library_symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(
        reinterpret_cast<uintptr_t>(GetProcAddress(static_cast<HMODULE>(library), name)));
}

void close_library(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

std::string library_error() { return "error " + std::to_string(GetLastError()); }

uint16_t free_udp_port() {
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
    const SOCKET probe = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    uint16_t port = 0;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    closesocket(probe);
    WSACleanup();
    return port;
}

// The platform has started Winsock for its sockets.
uint16_t udp_bound_port(int socket) {
    sockaddr_in local{};
    int length = sizeof local;
    if (getsockname(SOCKET(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
}

bool udp_wait_readable(int socket) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(SOCKET(socket), &readable);
    timeval limit{5, 0};
    return select(0, &readable, nullptr, nullptr, &limit) == 1;
}

// The test's own socket needs Winsock before the platform starts it.
HeldUdpPort::HeldUdpPort() {
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
    const SOCKET holder = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (holder == INVALID_SOCKET) {
        WSACleanup();
        return;
    }
    socket_ = intptr_t(holder);
    const BOOL on = TRUE;
    setsockopt(holder, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0) port_ = udp_bound_port(int(holder));
}

HeldUdpPort::~HeldUdpPort() {
    if (socket_ == -1) return;
    closesocket(SOCKET(socket_));
    WSACleanup();
}

void set_environment(const char* name, const char* value) { SetEnvironmentVariableA(name, value); }

}  // namespace kx::test
