// The one file transfer from the game server that may be open.
#pragma once

#include <cstdint>
#include <memory>

namespace kx {

struct ServerTransfer {
    std::unique_ptr<uint8_t[]> data;   // receives the file
    char name[256] = {};               // "htm\" and the announced name; empty = no transfer
    char digest[33] = {};
    uint32_t size = 0;
    int32_t last_piece = -1;
    uint32_t activity = 0;             // announcement or last piece
    uint32_t request_time = 0;         // last piece request; 0 = never
};

}  // namespace kx
