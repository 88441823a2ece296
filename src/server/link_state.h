// The link with the game server's anti-cheat side: key, counters, queue.
#pragma once

#include <cstdint>

namespace kx {

struct LinkState {
    int32_t link_count = 0;          // 'E', 'P' and kind-3 packets since the server changed
    int32_t envelope_count = 0;      // outbound messages still to wrap in the envelope
    uint32_t envelope_modulus = 0;   // copied from the module constants at load
    uint32_t envelope_exponent = 0;
    uint32_t first_traffic_time = 0; // 0 = no traffic since the last reset
    uint32_t bytes_in = 0;
    uint32_t bytes_out = 0;
    uint32_t packets_out = 0;        // packets handed to the host in this event pass
};

// Counts one packet handed to the host.
inline void count_outbound(LinkState& link, uint32_t now, uint32_t bytes) {
    if (link.first_traffic_time == 0) link.first_traffic_time = now;
    link.bytes_out += bytes;
    link.packets_out += 1;
}

}  // namespace kx
