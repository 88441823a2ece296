// The link with the game server's anti-cheat side: key, counters, queue.
#pragma once

#include <cstdint>
#include <memory>

#include "kestrix/shared_values.h"
#include "server/send_queue.h"
#include "util/record_list.h"

namespace kx {

inline constexpr int kLinkKeyBufferSize = 1000;
inline constexpr int kStatusReplySize = 100;

struct LinkState {
    LinkState() { send_queue.set_growth_step(kSendQueueGrowth); }

    int32_t link_count = 0;          // 'E', 'P' and kind-3 packets since the server changed
    bool enciphered_seen = false;    // an 'E' packet was accepted since the server changed
    int32_t envelope_count = 0;      // outbound messages still to wrap in the envelope
    uint32_t envelope_modulus = 0;   // copied from the module constants at load
    uint32_t envelope_exponent = 0;
    uint32_t first_traffic_time = 0; // 0 = no traffic since the last reset
    uint32_t bytes_in = 0;
    uint32_t bytes_out = 0;
    uint32_t packets_out = 0;        // packets handed to the host in this event pass

    // The key text lives at a random offset of a buffer of random bytes;
    // absent until first needed.
    std::unique_ptr<uint8_t[]> key_buffer;
    int32_t key_offset = 0;
    char key_query[shared::kLinkKeyLength + 1] = {};  // result of the host's key query

    char last_status[kStatusReplySize] = {};  // the last status reply sent

    // While an inbound packet is routed: the messages it may still send or
    // queue (-1 outside routing, no limit), and the addressed messages open
    // around the one being handled.
    int32_t replies_left = -1;
    int32_t addressed_depth = 0;
    RecordList send_queue{static_cast<int32_t>(sizeof(QueuedMessage)), "send queue"};
};

// Takes one message from the routed packet's allowance; false when it is
// used up. Outside routing there is no allowance to use up.
inline bool take_reply(LinkState& link) {
    if (link.replies_left < 0) return true;
    if (link.replies_left == 0) return false;
    link.replies_left -= 1;
    return true;
}

// Counts one packet handed to the host.
inline void count_outbound(LinkState& link, uint32_t now, uint32_t bytes) {
    if (link.first_traffic_time == 0) link.first_traffic_time = now;
    link.bytes_out += bytes;
    link.packets_out += 1;
}

}  // namespace kx
