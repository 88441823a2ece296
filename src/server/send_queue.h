// The send queue: messages to the game server that leave after a delay the
// sending part chooses. queue_message stores one; the work pass drains the
// due ones through the framing (server/framing.h).
#pragma once

#include <cstdint>

#include "kestrix/host.h"
#include "kestrix/shared_values.h"

namespace kx {

struct Module;

inline constexpr int kSendQueueGrowth = 64;

// One message waiting in the send queue; length 0 marks a free entry.
struct QueuedMessage {
    uint32_t queued_at;
    int32_t delay_ms;
    int32_t length;
    uint32_t sent_record;  // its number in the sent log (host/sent_log.h)
    uint8_t bytes[shared::kMaxMessageLength];
};

// Stores a message in the send queue; it leaves after delay_ms. The secure
// envelope is applied here, not when the entry falls due. While an inbound
// packet is routed, what goes beyond its allowance is dropped.
void queue_message(Module& m, HostInterface* host, const void* message, int length, int delay_ms);

// Sends the queued messages whose delay has passed.
void drain_send_queue(Module& m, HostInterface* host, uint32_t now);

}  // namespace kx
