// The benchmarks' host: its services cost next to nothing (the address
// service only copies its text), so the figures are the module's. It is on a
// game server and has cl_kestrix at 1.
#pragma once

#include <cstdio>
#include <cstring>

#include "kestrix/host.h"

namespace kx::bench {

inline kx_word KX_CDECL lean_service(int code, char* buffer) {
    if (code == KX_SVC_SERVER_ADDRESS) {
        std::strcpy(buffer, "10.0.0.5:960");
        return 0;
    }
    if (code == KX_SVC_CVAR && std::strcmp(buffer, "cl_kestrix") == 0) {
        std::strcpy(buffer, "1");
        return 0;
    }
    buffer[0] = '\0';
    return 1;
}
// A second kind of host: its service is a switch, and the address is a text
// kept with its length and copied with memcpy, as a game keeps its values.
inline char g_switch_address[64] = "10.0.0.5:960";
inline std::size_t g_switch_address_length = std::strlen(g_switch_address);

inline kx_word KX_CDECL switch_service(int code, char* buffer) {
    switch (code) {
        case KX_SVC_SERVER_ADDRESS:
            std::memcpy(buffer, g_switch_address, g_switch_address_length + 1);
            return 0;
        case KX_SVC_CVAR:
            if (std::strcmp(buffer, "cl_kestrix") != 0) break;
            std::memcpy(buffer, "1", 2);
            return 0;
        default:
            break;
    }
    buffer[0] = '\0';
    return 1;
}

inline void KX_CDECL lean_action(const char*, const char*) {}
inline void KX_CDECL lean_print(const char*, int) {}
inline void KX_CDECL lean_send(int, const void*) {}
inline void KX_CDECL lean_send_to(const char*, int, int, const void*) {}

// A host record with the lean callbacks; home_dir ends in its separator.
// The module stays local: a home without a kxcl.cfg gets one that turns on
// LAN mode, so that its start looks up no master server name.
inline void make_lean_host(HostInterface& host, const char* home_dir, kx_host_send_fn send = lean_send) {
    char config[sizeof host.home_dir + 16];
    std::snprintf(config, sizeof config, "%skxcl.cfg", home_dir);
    if (std::FILE* existing = std::fopen(config, "rb")) {
        std::fclose(existing);
    } else if (std::FILE* made = std::fopen(config, "wb")) {
        std::fputs("KX_LAN 1\r\n", made);
        std::fclose(made);
    }
    host.magic = KX_HOST_MAGIC;
    host.host_service = lean_service;
    host.host_action = lean_action;
    host.host_print = lean_print;
    host.host_send = send;
    host.host_send_to = lean_send_to;
    std::snprintf(host.home_dir, sizeof host.home_dir, "%s", home_dir);
}

}  // namespace kx::bench
