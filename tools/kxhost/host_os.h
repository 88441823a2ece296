// The few operating-system calls of the reference host, one file per system,
// so that the rest reads the same everywhere.
#pragma once

#include <cstdint>
#include <string>

namespace kxhost::os {

// The module library; null with a reason in error on failure.
void* load_library(const std::string& path, std::string& error);
void* find_symbol(void* library, const char* name);

// One non-blocking UDP socket on an ephemeral port, the game connection.
bool udp_open();
bool udp_send(const char* address, int port, const void* data, int length);
// Bytes received (0 when nothing waits); address and port of the sender.
int udp_receive(void* buffer, int size, std::string& address, int& port);
// "name:port" or "a.b.c.d:port" to a dotted address and a port.
bool resolve(const std::string& text, std::string& address, int& port);

// Console input: raw (key by key) when standard input is a terminal.
bool console_is_terminal();
void console_start();
void console_stop();
// Next input character, -1 when none waits now, -2 at end of input.
int console_read();

uint64_t now_ms();
void sleep_ms(int ms);

}  // namespace kxhost::os
