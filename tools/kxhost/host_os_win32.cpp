// The reference host's system calls on Windows: LoadLibrary, Winsock, the
// console or a piped script as input, and the tick.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601  // Windows 7: inet_pton, GetTickCount64
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <conio.h>
#include <mswsock.h>

#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "host_os.h"

namespace kxhost::os {

namespace {
SOCKET game_socket = INVALID_SOCKET;
DWORD saved_console_mode = 0;
bool raw_console = false;
std::mutex input_lock;
std::deque<int> pending_input;  // from a pipe or a file; -2 marks its end
}  // namespace

void* load_library(const std::string& path, std::string& error) {
    HMODULE library = LoadLibraryA(path.c_str());
    if (library == nullptr) {
        char text[256] = {};
        const DWORD code = GetLastError();
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                       nullptr);
        error = "error " + std::to_string(code) + " " + text;
    }
    return reinterpret_cast<void*>(library);
}

void* find_symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

bool udp_open() {
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    game_socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (game_socket == INVALID_SOCKET) return false;
    // Windows reports an ICMP "port unreachable" as an error on the next
    // receive; a game connection shrugs it off.
    BOOL report = FALSE;
    DWORD returned = 0;
    WSAIoctl(game_socket, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
    u_long nonblocking = 1;
    return ioctlsocket(game_socket, FIONBIO, &nonblocking) == 0;
}

bool udp_send(const char* address, int port, const void* data, int length) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(port));
    if (inet_pton(AF_INET, address, &to.sin_addr) != 1) return false;
    return ::sendto(game_socket, static_cast<const char*>(data), length, 0, reinterpret_cast<sockaddr*>(&to),
                    sizeof to) == length;
}

int udp_receive(void* buffer, int size, std::string& address, int& port) {
    sockaddr_in from{};
    int from_length = sizeof from;
    const int got =
        ::recvfrom(game_socket, static_cast<char*>(buffer), size, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (got <= 0) return 0;  // nothing waits, or a datagram too long for the buffer (dropped)
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    address = text;
    port = ntohs(from.sin_port);
    return got;
}

bool resolve(const std::string& text, std::string& address, int& port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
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

bool console_is_terminal() { return GetFileType(GetStdHandle(STD_INPUT_HANDLE)) == FILE_TYPE_CHAR; }

void console_start() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (!console_is_terminal()) {
        // A pipe or a script file: a thread reads it, so that a frame never
        // waits for input (Wine cannot peek into a pipe from Linux).
        std::thread([input] {
            unsigned char c = 0;
            DWORD got = 0;
            while (ReadFile(input, &c, 1, &got, nullptr) && got == 1) {
                const std::lock_guard<std::mutex> hold(input_lock);
                pending_input.push_back(c);
            }
            const std::lock_guard<std::mutex> hold(input_lock);
            pending_input.push_back(-2);
        }).detach();
        return;
    }
    if (!GetConsoleMode(input, &saved_console_mode)) return;
    // Key by key, no echo: the host draws the line itself.
    raw_console = SetConsoleMode(input, saved_console_mode & ~DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) != 0;
    // The prompt is redrawn with ANSI sequences (honoured since Windows 10).
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(output, &mode)) SetConsoleMode(output, mode | 0x0004 /* ENABLE_VIRTUAL_TERMINAL_PROCESSING */);
}

void console_stop() {
    if (raw_console) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), saved_console_mode);
    raw_console = false;
}

int console_read() {
    if (console_is_terminal()) return _kbhit() ? _getch() : -1;
    const std::lock_guard<std::mutex> hold(input_lock);
    if (pending_input.empty()) return -1;
    const int c = pending_input.front();
    if (c != -2) pending_input.pop_front();  // the end stays
    return c;
}

uint64_t now_ms() { return GetTickCount64(); }

void sleep_ms(int ms) { Sleep(DWORD(ms)); }

}  // namespace kxhost::os
