/*
 * Provides the host's library loading, game socket, console input and clock through POSIX calls.
 * The socket and the saved terminal settings are shared by the whole process, so udp_open must
 * come before udp_send and udp_receive, and console_start before console_stop. Neither udp_receive
 * nor console_read waits for input, which lets a caller poll both from one loop.
 */
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "host_os.h"

namespace kxhost::os {

namespace {
int game_socket = -1;
bool raw_console = false;
termios saved_terminal{};
}  // namespace

void* load_library(const std::string& path, std::string& error) {
    // RTLD_NOW makes an unresolved function fail here, with a reason, instead of at its first
    // call; RTLD_LOCAL keeps the library's symbols from libraries loaded later.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) error = dlerror();
    return library;
}

void* find_symbol(void* library, const char* name) { return dlsym(library, name); }

bool udp_open() {
    game_socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (game_socket < 0) return false;
    return fcntl(game_socket, F_SETFL, fcntl(game_socket, F_GETFL, 0) | O_NONBLOCK) == 0;
}

bool udp_send(const char* address, int port, const void* data, int length) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address, &to.sin_addr) != 1) return false;
    return ::sendto(game_socket, data, size_t(length), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == length;
}

int udp_receive(void* buffer, int size, std::string& address, int& port) {
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    const ssize_t got = ::recvfrom(game_socket, buffer, size_t(size), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    // An empty socket, an error and an empty datagram all give 0, and address and port keep their
    // old values.
    if (got <= 0) return 0;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    address = text;
    port = ntohs(from.sin_port);
    return int(got);
}

bool resolve(const std::string& text, std::string& address, int& port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    // Text that is not a number gives 0, which the range check at the end rejects.
    port = std::atoi(text.c_str() + colon + 1);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(text.substr(0, colon).c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, dotted, sizeof dotted);
    freeaddrinfo(found);
    address = dotted;
    return port > 0 && port < 65536;
}

bool console_is_terminal() { return isatty(STDIN_FILENO) == 1; }

void console_start() {
    if (!console_is_terminal()) return;
    tcgetattr(STDIN_FILENO, &saved_terminal);
    termios raw = saved_terminal;
    // Clearing ICANON delivers keys without waiting for Enter, and clearing ECHO stops the
    // terminal from printing them. Ctrl+C still raises its signal, as ISIG is kept.
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    raw_console = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

void console_stop() {
    // Settings are restored only if console_start changed them; otherwise saved_terminal holds
    // nothing usable.
    if (raw_console) tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    raw_console = false;
}

int console_read() {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    // This check must come first: with VMIN and VTIME at 0, read also returns 0 when no key waits,
    // which would be taken for the end of input.
    if (poll(&in, 1, 0) <= 0) return -1;
    unsigned char c = 0;
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got == 1) return c;
    return got == 0 ? -2 : -1;
}

uint64_t now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
}

void sleep_ms(int ms) {
    // Nanoseconds must stay below one second, so 1500 ms is split into 1 s and 500000000 ns.
    timespec wait{ms / 1000, long(ms % 1000) * 1000000L};
    nanosleep(&wait, nullptr);
}

}  // namespace kxhost::os
