// The one file transfer from the game server that may be open.
#pragma once

#include <cstdint>
#include <memory>

namespace kx {

// What one game server may make the module take in, from its first message
// to the next server: two packages of the largest size.
inline constexpr uint64_t kMaxServerFileBytesPerServer = 2ull * 32768u * 1024u;

struct ServerTransfer {
    std::unique_ptr<uint8_t[]> data;   // receives the file
    char name[256] = {};               // "htm\" and the announced name; empty = no transfer
    char digest[33] = {};
    uint32_t size = 0;
    int32_t last_piece = -1;
    uint32_t activity = 0;             // announcement or last piece
    uint32_t request_time = 0;         // last piece request; 0 = never

    // A server sends only the packages the module asked it for: the versions
    // of the last requests (0 = none open), each taken once. Announced bytes
    // count against the server's allowance whether or not they arrive.
    int32_t asked_agent_version = 0;
    int32_t asked_client_version = 0;
    uint64_t announced_bytes = 0;      // since the game server changed
};

}  // namespace kx
